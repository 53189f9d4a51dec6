#include "parser_entries.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "audio_io/aoip/discovery.h"
#include "audio_io/aoip/packet_pacer.h"
#include "audio_io/aoip/ptp_clock.h"
#include "audio_io/aoip/rtp_packet.h"
#include "fuzz/entry_support.h"

namespace quillon::audio_io_test {

using fuzz_support::exactCopy;
using fuzz_support::InputCursor;
using fuzz_support::keep;

namespace {

int32_t length32(size_t size) { return static_cast<int32_t>(size < (1u << 20) ? size : 1u << 20); }

void keepList(Discovery::DiscoveryReceiver& receiver, int32_t selector) {
  static Discovery::DiscoveredStream listed[Discovery::kMaxStreams];
  const int32_t n = receiver.listDiscoveredStreams(listed, selector);
  for (int32_t i = 0; i < n; ++i)
    keep(static_cast<size_t>(listed[i].streamNumber) + listed[i].name[0] + listed[i].group);
}

// One receiver, cleared per input: it is large, and a crash replays alone.
std::unique_ptr<Discovery::DiscoveryReceiver> freshReceiver() {
  return std::make_unique<Discovery::DiscoveryReceiver>();
}

// One PTP message of the fuzz input (fuzzPtp's layout) handed to `clock`:
// event-port messages move `arrival` on by their time.
void deliverPtpRecord(InputCursor& in, PtpClock& clock, int64_t& arrival,
                      const std::function<void(int64_t)>& before) {
  const uint8_t head = in.byte();
  const bool general = (head & 0x80) != 0;
  const size_t length = (static_cast<size_t>(head & 0x7F) << 8 | in.byte()) % 1025;
  const uint32_t elapsed = in.word();
  size_t got = 0;
  const uint8_t* p = in.take(length, &got);
  auto message = exactCopy(p, got);
  if (!general) arrival += elapsed;
  if (before) before(arrival);
  // The listener gives Follow_Ups (general port) no arrival time.
  clock.handleMessage(message.get(), static_cast<int32_t>(got), general ? 0 : arrival, !general);
}

}  // namespace

void fuzzSap(const uint8_t* data, size_t size) {
  auto bytes = exactCopy(data, size);
  const int32_t n = length32(size);
  auto receiver = freshReceiver();
  receiver->handleSap(bytes.get(), n, 1000);
  // Twice: the second refreshes the entry the first made.
  receiver->handleSap(bytes.get(), n, 1001);
  keepList(*receiver, 3);
  char name[17];
  int32_t number = 0;
  uint32_t group = 0;
  Discovery::scanSapText(bytes.get(), n, name, &number, &group);
  keep(static_cast<size_t>(number) + group + name[16]);
  keep(receiver->announcedGroupOf(number & 0xFFFF));
}

void fuzzLivewire(const uint8_t* data, size_t size) {
  auto bytes = exactCopy(data, size);
  auto receiver = freshReceiver();
  receiver->handleLivewire(bytes.get(), length32(size), 1000);
  keepList(*receiver, 1);
}

void fuzzRtp(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  RtpSequenceState sequence;
  RtpJitter jitter;
  bool started = false;
  int64_t arrival = 0;
  while (!in.done()) {
    size_t length = static_cast<size_t>(in.byte()) << 8;
    length |= in.byte();
    size_t got = 0;
    const uint8_t* p = in.take(length, &got);
    auto packet = exactCopy(p, got);
    RtpHeader header;
    if (!parseRtpPacket(packet.get(), static_cast<int32_t>(got), &header)) continue;
    // Every payload byte lies inside the packet.
    for (int32_t i = 0; i + 3 <= header.payloadBytes; i += 3)
      keep(static_cast<uint32_t>(readL24(header.payload + i)));
    if (!started) {
      sequence.start(header.sequence);
      started = true;
    } else {
      keep(sequence.update(header.sequence));
    }
    arrival += 48;
    jitter.update(header.timestamp, arrival);
  }
  keep(sequence.extendedMax() + sequence.expected() + jitter.value());
  keep(static_cast<uint32_t>(sequence.cumulativeLost()) + sequence.takeFractionLost());
}

void fuzzRtcp(const uint8_t* data, size_t size) {
  auto bytes = exactCopy(data, size);
  const int32_t n = length32(size);
  // The source of the first part (a sender report's own SSRC) and a fixed
  // one.
  uint32_t first = 0;
  for (size_t i = 4; i < 8 && i < size; ++i) first = (first << 8) | data[i];
  for (uint32_t ssrc : {first, 0xa1b2c3d4u}) {
    const RtcpFromSource said = readRtcpFromSource(bytes.get(), n, ssrc);
    keep(said.senderReport + said.srMiddle + said.bye);
  }
}

void fuzzPtp(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  PtpClock clock;
  PtpJumpTracker tracker;
  // A monotonic clock well after boot, as the listener reads it.
  int64_t arrival = int64_t{1000} * 1000000000;
  while (!in.done()) {
    deliverPtpRecord(in, clock, arrival, nullptr);
    keep(static_cast<uint64_t>(getPtpTime(clock, tracker)) + tracker.jumped);
  }
  keep(static_cast<uint64_t>(clock.offsetNs.load()) + clock.rejected.load());
}

void fuzzPtpPacing(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  const uint8_t choice = in.byte();
  static constexpr int64_t kFrames[4] = {48, 1, 480, 12};
  static constexpr int64_t kRates[4] = {48000, 44100, 96000, 32000};
  const int64_t period = kFrames[choice & 3] * 1000000000 / kRates[(choice >> 2) & 3];
  PtpClock clock;
  PtpJumpTracker tracker;
  PacketPacer pacer(period);
  const int64_t slack = std::max<int64_t>(period / PacketPacer::kCorrectionShare, 1);
  int64_t arrival = int64_t{1000} * 1000000000;
  // The sender's own monotonic time: it sleeps what the pacer says and
  // sends in no time.
  int64_t t = arrival;
  int64_t firstSend = 0;
  int64_t packets = 0;
  int64_t restarts = 0;
  auto sendDue = [&](int64_t until) {
    // At most a few hundred packets per message keeps an input quick.
    for (int32_t n = 0; n < 300 && t <= until; ++n) {
      const PtpReading r = readPtpClock(clock, tracker, t);
      const int64_t wait = pacer.nextWait(r.monotonicNs, r.offsetNs, tracker.jumped);
      // No wait beyond a period and its correction, whatever PTP said.
      QL_FUZZ_REQUIRE(wait >= 0 && wait <= period + slack);
      if (packets > 0 && tracker.jumped) ++restarts;
      t += wait;
      if (packets == 0) firstSend = t;
      ++packets;
      // The sends keep the rate: N packets span (N - 1) periods, each off
      // by at most the correction; a jump may only delay the schedule
      // (never send a packet early), so only the upper bound allows for
      // restarts.
      const int64_t span = t - firstSend;
      const int64_t nominal = (packets - 1) * period;
      QL_FUZZ_REQUIRE(span <= nominal + (packets - 1) * slack + restarts * period);
      QL_FUZZ_REQUIRE(span >= nominal - (packets - 1) * slack);
    }
    // A sender left behind by a flood of messages stays behind: time it
    // did not simulate must not count as time it had to send in.
  };
  while (!in.done()) deliverPtpRecord(in, clock, arrival, sendDue);
  sendDue(t + 20 * period);
  keep(static_cast<uint64_t>(packets + restarts + pacer.owedNs()));
}

}  // namespace quillon::audio_io_test
