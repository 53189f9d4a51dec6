#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::audio_io_test {

// The network-audio parsers as fuzz entries (tests/fuzz): announcements
// (SAP, Livewire), runs of RTP packets, RTCP packets and PTP messages.
void fuzzSap(const uint8_t* data, size_t size);
void fuzzLivewire(const uint8_t* data, size_t size);
// Packets as two-byte big-endian lengths, each followed by its bytes.
void fuzzRtp(const uint8_t* data, size_t size);
void fuzzRtcp(const uint8_t* data, size_t size);
// Messages as one byte (bit 7: the general port; the rest with the next
// byte: the length), four bytes of time since the previous event-port
// arrival in nanoseconds, then the message.
void fuzzPtp(const uint8_t* data, size_t size);
// A network output's send schedule under fuzzed PTP: one byte picks the
// packet size and rate, then messages as fuzzPtp takes them; between two
// messages the sender sends what falls due in the time that passed. Aborts
// when a wait or the packet rate leaves the schedule's bounds.
void fuzzPtpPacing(const uint8_t* data, size_t size);

}  // namespace quillon::audio_io_test
