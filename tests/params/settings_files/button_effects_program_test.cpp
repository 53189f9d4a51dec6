// Request buttons of the running program whose effect shows only once the
// part they ask has something to clear: programme through the FFmpeg input,
// the press through "/json", the effect read where a user reads it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../audio_io/aoip/private_network.h"
#include "params/tree/param_ids.h"
#include "running_program.h"

namespace quillon {

namespace {

const char kNoFilterData[] =
    "No filter data, please train based on silence with ONLY the disturbing tones present.";
const char kFiltering[] = "Filtering based on previous training.";

// The settings of a file run: `input` through the FFmpeg device (read at
// its own pace, looping) at 48 kHz, the processed sound into a file;
// `more` adds sections.
std::string fileRunSettings(const TempFolder& home, const std::string& input,
                            const std::string& more = "") {
  return "[Global soundcard settings]\nFFmpeg executable path=ffmpeg\n"
         "[Soundcard - Input]\nDevice ID=Stream or file (via FFmpeg)\nSample rate=48000\n"
         "Stream URI=" +
         input +
         "\n[Soundcard - Normal output]\nDevice ID=Stream or file (via FFmpeg)\n"
         "Enabled=1\nFFmpeg codec=pcm_s16le\nStream URI=" +
         home.file("processed.wav") + "\n" + more;
}

// `seconds` of a signal (an expression of t for FFmpeg's aevalsrc, both
// channels) as a 48 kHz WAV file.
bool makeSignal(const std::string& path, const std::string& signal, int seconds) {
  const std::string make =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'aevalsrc=" + signal + "|" +
      signal + ":s=48000:d=" + std::to_string(seconds) + "' -c:a pcm_s16le '" + path + "'";
  return std::system(make.c_str()) == 0;
}

// A UDP receiver on 127.0.0.1:`port` that keeps the arrival time, the
// size and the first bytes of every datagram of the stream, and the marks
// the test puts between them (mark()).
class UdpReceiver {
 public:
  explicit UdpReceiver(uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    at_.sin_family = AF_INET;
    at_.sin_port = htons(port);
    at_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&at_), sizeof at_) == 0;
    markSocket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof from;
    bound_ = bound_ && markSocket_ >= 0 &&
             bind(markSocket_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
             getsockname(markSocket_, reinterpret_cast<sockaddr*>(&from), &size) == 0;
    markPort_ = from.sin_port;
    if (bound_) thread_ = std::thread([this] { receive(); });
  }
  ~UdpReceiver() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
    if (markSocket_ >= 0) close(markSocket_);
  }
  bool bound() const { return bound_; }
  size_t datagrams() {
    std::lock_guard<std::mutex> hold(lock_);
    return arrivals_.size();
  }
  // A mark: one datagram from this test to the receiver's port, its number.
  // The loopback queues it behind every datagram that reached the socket
  // before the call, so the stream's bytes ahead of it are those sent before
  // the call, however late the receiving thread gets to read them.
  size_t mark() {
    sendto(markSocket_, "m", 1, 0, reinterpret_cast<const sockaddr*>(&at_), sizeof at_);
    return marksSent_++;
  }
  // The stream's bytes between marks `from` and `to`, counted as the sender
  // counts what it sends: each datagram with its 8-byte UDP header. Waits
  // (at most a minute) for the receiving thread to read mark `to`; -1 when
  // it did not.
  double bytesBetween(size_t from, size_t to) {
    const bool read = RunningProgram::waitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(lock_);
          return marks_.size() > to;
        },
        60);
    std::lock_guard<std::mutex> hold(lock_);
    return read ? marks_[to] - marks_[from] : -1;
  }
  // The first kHeadBytes bytes of each datagram that arrived after `from`.
  static constexpr size_t kHeadBytes = 20;
  using Head = std::array<uint8_t, kHeadBytes>;
  std::vector<Head> headsSince(std::chrono::steady_clock::time_point from) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Head> out;
    for (size_t i = 0; i < arrivals_.size(); ++i)
      if (arrivals_[i] >= from) out.push_back(heads_[i]);
    return out;
  }
  // The heads of the first datagram that `test` holds for and of all after
  // it; none when no datagram did.
  template <typename Test>
  std::vector<Head> headsFromFirst(Test test) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto first = std::find_if(heads_.begin(), heads_.end(), test);
    return {first, heads_.end()};
  }

 private:
  void receive() {
    char buffer[65536];
    while (running_) {
      pollfd p{socket_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n =
          recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) continue;
      std::lock_guard<std::mutex> hold(lock_);
      if (from.sin_port == markPort_ && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
        marks_.push_back(bytes_);
        continue;
      }
      Head head{};
      std::memcpy(head.data(), buffer, std::min(static_cast<size_t>(n), kHeadBytes));
      arrivals_.push_back(std::chrono::steady_clock::now());
      heads_.push_back(head);
      bytes_ += static_cast<double>(n + 8);
    }
  }
  int socket_ = -1;
  int markSocket_ = -1;
  sockaddr_in at_{};
  in_port_t markPort_ = 0;
  bool bound_ = false;
  std::atomic<bool> running_{true};
  std::thread thread_;
  size_t marksSent_ = 0;
  std::mutex lock_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::vector<Head> heads_;
  double bytes_ = 0;
  std::vector<double> marks_;  // the stream's bytes ahead of each mark
};

// "%d kbit/s" as a number; -1 for any other text.
int kbits(const std::string& text) {
  int value = -1;
  char unit[16] = "";
  if (std::sscanf(text.c_str(), "%d %15s", &value, unit) != 2 || std::string(unit) != "kbit/s")
    return -1;
  return value;
}

// Each dehummer trained on hum (50 Hz and two odd harmonics over faint
// noise) filters with what it learned; "Clear training data" drops it: the
// page says there is no filter data and the button waits for a new training.
// The main one hears the programme input; the microphone processor's hears
// input 2 in its microphone role, with its first microphone on.
TEST(ButtonEffectsProgram, ClearTrainingDataDropsTheLearnedFilter) {
  SKIP_WITHOUT_PROGRAM();
  const struct {
    const char* name;
    bool microphone;
    int32_t on, train, status, clear;
  } dehummers[] = {
      {"programme", false, PARAM_pnr_on, PARAM_analysis_collect_data, NOSAVEPARAM_dehummer_status,
       PARAM_PNR_RESET},
      {"microphone", true, PARAM_pnr_on_MIC, PARAM_analysis_collect_data_MIC,
       NOSAVEPARAM_dehummer_status_MIC, PARAM_PNR_RESET_MIC},
  };
  for (const auto& d : dehummers) {
    SCOPED_TRACE(d.name);
    TempFolder home;
    const std::string hum = home.file("hum.wav");
    ASSERT_TRUE(makeSignal(
        hum, "0.1*sin(2*PI*50*t)+0.05*sin(2*PI*150*t)+0.03*sin(2*PI*250*t)+0.002*(random(0)-0.5)",
        20));
    const std::string input2 =
        "[Soundcard - Input 2]\nEnabled=1\nInput 2 Mode=The VOXIL\n"
        "Device ID=Stream or file (via FFmpeg)\nStream URI=" +
        hum + "\n";
    writeFile(home.file(".quillon.rc"), fileRunSettings(home, hum, d.microphone ? input2 : ""));

    RunningProgram program(home.path);
    ASSERT_TRUE(program.start());
    auto status = [&] { return program.read(d.status, "value"); };
    if (d.microphone) {
      program.set(PARAM_MIC_Virtual_0_on, "1");
      ASSERT_EQ(program.read(PARAM_MIC_Virtual_0_on, "value"), "1") << "the microphone is on";
    }
    program.set(d.on, "1");
    EXPECT_EQ(status(), kNoFilterData);
    EXPECT_EQ(program.read(d.clear, "enabled"), "0") << "nothing to clear yet";

    // Six seconds of programme trained on, ended by the operator: the
    // statistics of what was collected become the filter. The seconds are
    // the programme's, told by the processed sound written meanwhile (the
    // sanitizer's build on a loaded machine runs slower than the clock).
    const std::string processed = home.file("processed.wav");
    const long startSize = fileSize(processed);
    program.set(d.train, "1");
    EXPECT_EQ(status(), "Training...");
    constexpr long kBytesPerSecond = 48000 * 2 * 2;
    ASSERT_TRUE(RunningProgram::waitUntil(
        [&] { return fileSize(processed) - startSize >= 6 * kBytesPerSecond; }, 300))
        << "the programme did not go on: " << fileSize(processed) - startSize << " bytes written";
    program.set(d.train, "0");
    const bool learned = RunningProgram::waitUntil([&] { return status() == kFiltering; }, 300);
    ASSERT_TRUE(learned) << status() << "\n" << program.errors();
    EXPECT_EQ(program.read(d.clear, "enabled"), "1");

    const std::string reply = program.set(d.clear, "1");
    EXPECT_EQ(RunningProgram::field(reply, d.clear, "enabled"), "1") << reply;
    EXPECT_TRUE(RunningProgram::waitUntil([&] { return status() == kNoFilterData; }, 60))
        << status();
    EXPECT_EQ(program.read(d.clear, "enabled"), "0");
    // The filter stays gone while the programme plays on.
    sleep(2);
    EXPECT_EQ(status(), kNoFilterData);
    ASSERT_TRUE(program.stop());
  }
}

// The FM transmitter with its stereo encoder on an AES67 output, as the
// MPX-over-IP encoder needs its path running.
std::string mpxRunSettings(const TempFolder& home, const std::string& input) {
  return fileRunSettings(home, input,
                         "[FM Transmitter]\nEnabled=1\nStereo encoder enabled=1\n"
                         "[Direct soundcard access]\nDevice ID=Generic AES67\nEnabled=1\n"
                         "AES67 Port=5002\n");
}

// The music the MPX-over-IP tests send: 30 seconds of tones over noise.
std::string makeMpxMusic(const TempFolder& home) {
  const std::string music = home.file("music.wav");
  return makeSignal(music, "0.2*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)+0.05*(random(0)-0.5)", 30)
             ? music
             : "";
}

// Through "/json": one destination, 127.0.0.1:`port`, and the encoder on.
void sendMpxTo(const RunningProgram& program, uint16_t port) {
  program.set(PARAM_TSLX_IP_0, "127.0.0.1");
  program.set(PARAM_TSLX_Port_0, std::to_string(port));
  program.set(PARAM_TSLX_Enabled_0, "1");
  program.set(PARAM_TSLX_Encoder_Enabled, "1");
}

// MPX over IP to a receiver on the loopback: the FM transmitter with its
// stereo encoder and its output on an AES67 stream (the encoder is fed from
// the FM output's path, so that path must run), the encoder on with a key
// and one destination. "RESET MEASUREMENTS" starts the statistics page's
// rates again: both wait for data, and later read what the receiver counted
// since the press (counters kept across the reset read several times
// higher, a time base kept several times lower).
//
// A loaded machine sends the stream in bursts and answers late, so what is
// shown is judged against bounds that hold whatever the timing: the marks
// the test puts into the receiver's queue beside each request tell which
// datagrams the program sent before and after it. With the reset made in
// [t0, t1] and a rate read in [t2, t3], the bytes the program counted lie
// between those that arrived from t1 to t2 and those from t0 to t3.
TEST(ButtonEffectsProgram, ResetMeasurementsStartsTheMpxRatesAgain) {
  SKIP_WITHOUT_PROGRAM();
  QL_RUN_IN_PRIVATE_NETWORK();
  constexpr uint16_t kPort = 9000;
  TempFolder home;
  const std::string music = makeMpxMusic(home);
  ASSERT_FALSE(music.empty());
  writeFile(home.file(".quillon.rc"), mpxRunSettings(home, music));
  UdpReceiver receiver(kPort);
  ASSERT_TRUE(receiver.bound());

  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  program.set(NOSAVEPARAM_TSLX_Hash, "00112233445566778899aabbccddeeff");
  program.set(NOSAVEPARAM_TSLX_Hash_Apply, "1");
  sendMpxTo(program, kPort);
  ASSERT_EQ(program.read(PARAM_TSLX_Encoder_Enabled, "value"), "1");
  ASSERT_TRUE(RunningProgram::waitUntil([&] { return receiver.datagrams() > 0; }, 60))
      << "no MPX-over-IP packet reached the receiver\n"
      << program.errors();
  using Clock = std::chrono::steady_clock;
  const auto streaming = Clock::now();
  auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };

  // Both rates in one reply: they are taken at one instant.
  const int32_t rates[] = {NOSAVEPARAM_TSLX_STATS_AVG_BITRATE, NOSAVEPARAM_TSLX_STATS_TTL_BITRATE};
  const std::string bothRates =
      "{\"" + std::to_string(rates[0]) + "\", \"" + std::to_string(rates[1]) + "\"}";
  struct Reading {
    Clock::time_point asked, answered;
    size_t markAsked, markAnswered;
    std::string reply;
  };
  auto readBoth = [&] {
    Reading r;
    r.asked = Clock::now();
    r.markAsked = receiver.mark();
    r.reply = program.json(bothRates);
    r.answered = Clock::now();
    r.markAnswered = receiver.mark();
    return r;
  };
  auto shown = [&](const Reading& r, int32_t id) {
    return kbits(RunningProgram::field(r.reply, id, "value"));
  };

  // The stream before the reset lasts at least as long as the reading after
  // it may (eight seconds, longer when requests are slow here), so that
  // counters or a time base kept across the reset would read twice what was
  // sent or half of it at the least.
  // (A first request takes longer than those after it: the second tells.)
  Reading before = readBoth();
  before = readBoth();
  const double roundTrip = seconds(before.asked, before.answered);
  const double streamedBefore = std::clamp(40.0 * roundTrip, 8.0, 120.0);
  while (seconds(streaming, Clock::now()) < streamedBefore) usleep(100000);
  before = readBoth();
  ASSERT_GT(shown(before, rates[1]), 0) << before.reply;
  // One destination: everything the stream holds is sent once.
  EXPECT_NEAR(shown(before, rates[0]), shown(before, rates[1]), 2) << before.reply;

  // Both wait for data for two seconds after the press: every reply that
  // came back within them says so. A reply later than that cannot tell, so
  // the press is made again (each press starts the two seconds anew).
  Clock::time_point pressed, pressAnswered;
  size_t markPressed = 0, markPressAnswered = 0;
  bool told = false;
  for (int attempt = 0; attempt < 10 && !told; ++attempt) {
    pressed = Clock::now();
    markPressed = receiver.mark();
    const std::string reply = program.set(NOSAVEPARAM_TSLX_STATS_RESET, "1");
    pressAnswered = Clock::now();
    markPressAnswered = receiver.mark();
    EXPECT_EQ(RunningProgram::field(reply, NOSAVEPARAM_TSLX_STATS_RESET, "enabled"), "1") << reply;
    const Reading waiting = readBoth();
    if (seconds(pressed, waiting.answered) >= 2.0) continue;
    told = true;
    for (int32_t id : rates)
      EXPECT_EQ(RunningProgram::field(waiting.reply, id, "value"), "Waiting for sufficient data")
          << id;
  }
  ASSERT_TRUE(told) << "no reply came back within two seconds of a press";

  // Past the two seconds a measurement needs, both rates are back and tell
  // what arrived since the press. The bounds narrow as the reading moves
  // away from the press: read until they are within a quarter of each other
  // (four seconds after the press at the least), at the latest as long
  // after the press as the stream ran before it.
  double lowest = 0, highest = 0;
  Reading after;
  for (;;) {
    sleep(1);
    after = readBoth();
    const double sent = receiver.bytesBetween(markPressAnswered, after.markAsked);
    const double sentAtMost = receiver.bytesBetween(markPressed, after.markAnswered);
    ASSERT_GE(sent, 0) << "the receiver did not read its marks";
    lowest = sent * 8 / seconds(pressed, after.answered);
    highest = sentAtMost * 8 / seconds(pressAnswered, after.asked);
    const double since = seconds(pressed, after.asked);
    const bool back = shown(after, rates[0]) > 0 && shown(after, rates[1]) > 0;
    if (back && since >= 4.0 && highest <= 1.25 * lowest) break;
    if (since >= streamedBefore) break;
  }
  std::printf("%.1f s after the press: %s; sent %.0f to %.0f bit/s\n",
              seconds(pressed, after.asked), after.reply.c_str(), lowest, highest);
  for (int32_t id : rates) {
    const double rate = shown(after, id) * 1000.0;
    EXPECT_GT(rate, 0.9 * lowest) << id << ": " << after.reply << "; sent since the press "
                                  << lowest << " to " << highest << " bit/s (" << before.reply
                                  << " before it)";
    EXPECT_LT(rate, 1.1 * highest)
        << id << ": " << after.reply << "; sent since the press " << lowest << " to " << highest
        << " bit/s (" << before.reply << " before it)";
  }
  // Bounds wider than this could no longer tell a kept counter or time base.
  EXPECT_LE(highest, 1.5 * lowest) << "the stream since the press came too unevenly to judge";
  ASSERT_TRUE(program.stop());
}

// A destination row given an address through "/json" is taken into use:
// the list of destinations counts it. The list starts with one row, the
// least it holds; each further row given an address adds one.
TEST(ButtonEffectsProgram, ADestinationSetThroughJsonTakesItsRowIntoUse) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string music = home.file("music.wav");
  ASSERT_TRUE(makeSignal(music, "0.2*sin(2*PI*440*t)", 5));
  writeFile(home.file(".quillon.rc"), mpxRunSettings(home, music));
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  program.set(PARAM_TSLX_Encoder_Enabled, "1");
  ASSERT_EQ(program.read(PARAM_TSLX_OUTPUTCOUNT, "value"), "1");
  program.set(PARAM_TSLX_IP_0 + 6, "127.0.0.1");
  EXPECT_EQ(program.read(PARAM_TSLX_OUTPUTCOUNT, "value"), "1");
  program.set(PARAM_TSLX_IP_0 + 3, "127.0.0.2");
  EXPECT_EQ(program.read(PARAM_TSLX_OUTPUTCOUNT, "value"), "2");
  ASSERT_TRUE(program.stop());
}

// A stream-protection key activated through "/json" protects the stream on
// the wire. In the RTP form each packet starts with the 12-byte RTP header
// (time stamp at bytes 4..7), then, in clear, the version byte 4 and the
// same time stamp again (bytes 13..16); protection leaves the first 13
// bytes clear, puts a check byte at 13 and encrypts what follows, so the
// second time stamp no longer matches the first.
TEST(ButtonEffectsProgram, AKeyActivatedThroughJsonProtectsTheStream) {
  SKIP_WITHOUT_PROGRAM();
  QL_RUN_IN_PRIVATE_NETWORK();
  constexpr uint16_t kPort = 9000;
  TempFolder home;
  const std::string music = makeMpxMusic(home);
  ASSERT_FALSE(music.empty());
  writeFile(home.file(".quillon.rc"), mpxRunSettings(home, music));
  UdpReceiver receiver(kPort);
  ASSERT_TRUE(receiver.bound());

  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  program.set(PARAM_TSLX_Version, "5/RTP");
  program.set(PARAM_TSLX_PasswordProtectStream, "1");
  sendMpxTo(program, kPort);
  ASSERT_TRUE(RunningProgram::waitUntil([&] { return receiver.datagrams() > 20; }, 60))
      << "no MPX-over-IP packet reached the receiver\n"
      << program.errors();

  auto inClear = [](const UdpReceiver::Head& h) {
    return h[0] == 0x80 && h[12] == 4 && std::memcmp(&h[13], &h[4], 4) == 0;
  };
  auto clearCount = [&](const std::vector<UdpReceiver::Head>& heads) {
    return std::count_if(heads.begin(), heads.end(), inClear);
  };
  const auto unprotected = receiver.headsSince({});
  ASSERT_EQ(clearCount(unprotected), static_cast<long>(unprotected.size()))
      << "without a key the stream goes in clear";

  program.set(NOSAVEPARAM_TSLX_Hash, "00112233445566778899aabbccddeeff");
  program.set(NOSAVEPARAM_TSLX_Hash_Apply, "1");
  // The key takes over at a packet of its own (however long that takes on
  // a loaded machine): from the first protected one on, none goes in clear.
  auto protectedOnes = [&] {
    return receiver.headsFromFirst([&](const UdpReceiver::Head& h) { return !inClear(h); });
  };
  ASSERT_TRUE(RunningProgram::waitUntil([&] { return protectedOnes().size() > 20; }, 60))
      << "the stream went on in clear or stopped with the key\n"
      << program.errors();
  const auto protectedHeads = protectedOnes();
  EXPECT_EQ(clearCount(protectedHeads), 0)
      << "of " << protectedHeads.size() << " packets after the key went in clear\n"
      << program.errors();
  for (const auto& h : protectedHeads) EXPECT_EQ(h[0], 0x80) << "the RTP header stays clear";
  ASSERT_TRUE(program.stop());
}

}  // namespace

}  // namespace quillon
