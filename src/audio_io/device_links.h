#pragma once
#include <atomic>
#include <cstdint>

namespace quillon {

// Process-wide settings of the device layer that the settings model writes
// and the sound-card devices read. Every field is one relaxed atomic, so a
// device thread never sees a torn value and nobody takes a lock.

// A sound card as the device-list builder last saw it: its id (0: an empty
// record) and its flags (bit 0: outputs can be linked to its input).
struct SoundCardRecord {
  std::atomic<uint32_t> id{0};
  std::atomic<uint32_t> flags{0};
};
constexpr int32_t kSoundCardRecords = 256;
constexpr uint32_t kSoundCardLinkable = 1u;
// Indexed by the card's number in the sound-card list.
extern SoundCardRecord soundCardRecords[kSoundCardRecords];

// The input and output linked on one physical card (one row today): how
// many rows are in use, and the two device numbers (-1 none).
struct DeviceLinkTable {
  std::atomic<int32_t> rows{0};
  std::atomic<int32_t> linkedInput{-1};
  std::atomic<int32_t> linkedOutput{-1};
};
extern DeviceLinkTable deviceLinkTable;

// Per sound-card host-API type: whether the safety buffer is overridden,
// and the buffer as a percentage. The types in use are DirectSound 1,
// MME 2, kernel streaming 11 and WASAPI 13; other types keep no override.
struct HostApiBufferOverride {
  std::atomic<uint8_t> enabled{0};
  std::atomic<float> percent{0.0f};
};
constexpr int32_t kHostApiTypes = 16;
extern HostApiBufferOverride hostApiBufferOverrides[kHostApiTypes];

}  // namespace quillon
