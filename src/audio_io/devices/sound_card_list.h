#pragma once

#include <cstdint>

namespace quillon {

// One sound card as PortAudio lists it, kept by PortAudio device index.
struct SoundCardInfo {
  int32_t hostApiType = 0;              // PortAudio host API type; 0: none, entry not filled
  double defaultLowInputLatency = 0.0;  // seconds, as the driver reports them
  double defaultLowOutputLatency = 0.0;
  double defaultHighInputLatency = 0.0;
  double defaultHighOutputLatency = 0.0;
  int32_t maxInputChannels = 0;
  int32_t maxOutputChannels = 0;
  char displayName[257] = {};  // driver name with the host API in brackets
  char deviceName[257] = {};   // the driver's name, unchanged: finds the card after a rescan
  char label[257] = {};        // cleaned name, host API and the standard rates it accepts
  bool valid = false;          // at least one standard rate is accepted
};

inline constexpr int32_t kSoundCardListSize = 1024;
inline constexpr int32_t kSoundCardErrorTextSize = 128;

// The process-wide list, indexed by PortAudio device index. Entries are
// rewritten in place by enumerateSoundCards; a reader on another thread
// takes a consistent copy with soundCardEntry.
extern SoundCardInfo soundCardList[kSoundCardListSize];

// A copy of entry `index` taken under the list's lock (an empty entry for an
// index outside the list).
SoundCardInfo soundCardEntry(int32_t index);

// Fills entry `index` from PortAudio (initialised by the caller). Errors never
// stop a listing: the entry carries the error text in all three names and is
// not valid, and `errorText` (kSoundCardErrorTextSize bytes, or null)
// receives it; it is empty on success. Indexes above 1023 are ignored.
void enumerateSoundCards(int32_t index, char* errorText);

// Empties every entry (after the library was restarted, indexes mean
// nothing any more).
void clearSoundCardList();

// Copies a driver name of at most 255 bytes: the pairs 0xC5 0x2C and
// 0xC5 0x3E become 'l' and 's', any other byte after 0xC5 is kept without
// the 0xC5. Always terminates `destination` (256 bytes).
void transliterateDeviceName(char* destination, const char* source);

// What enumerateSoundCards asks of PortAudio, so that the listing rules can
// run on a scripted set of cards.
struct SoundCardFacts {
  const char* name = "";
  int32_t hostApiType = 0;
  const char* hostApiName = "";
  int32_t maxInputChannels = 0;
  int32_t maxOutputChannels = 0;
  double defaultLowInputLatency = 0.0;
  double defaultLowOutputLatency = 0.0;
  double defaultHighInputLatency = 0.0;
  double defaultHighOutputLatency = 0.0;
};

class SoundCardSource {
 public:
  virtual ~SoundCardSource() = default;
  virtual int32_t deviceCount() const = 0;
  // False when the device or its host API cannot be read.
  virtual bool facts(int32_t index, SoundCardFacts& out) const = 0;
  // Whether one direction alone (input when `input`) opens at `rate` with
  // the driver's maximum channels, 32-bit float and the default high latency.
  virtual bool formatSupported(int32_t index, bool input, double rate) const = 0;
};

// The listing rules on any source; enumerateSoundCards runs them on
// PortAudio.
void describeSoundCard(const SoundCardSource& source, int32_t index, SoundCardInfo& entry,
                       char* errorText);

}  // namespace quillon
