// The FM output of a running instance, captured where the collect thread
// hands it to the FM output group (`CollectThread::secondSink`): the
// instance's model sets the FM items, the settings reach the composite
// through the settings derivation, and the test measures the result with
// its own receiver (Goertzel sums in double, the RDS test decoder).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/fft.h"
#include "fm/rds/rds_control.h"
#include "fm/rds/rds_encoder.h"
#include "fm/rds/rds_remote_server.h"
#include "fm/rds/uecp_settings.h"
#include "params/instance_model.h"
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"
#include "processing/block_entry.h"
#include "processing/collect_thread.h"
#include "processing/processing_instance.h"
#include "processing/session.h"
#include "rds_test_decoder.h"
#include "runtime/instance.h"
#include "support/missing_tool.h"

namespace quillon {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInputRate = 48000.0;
constexpr double kCompositeRate = 192000.0;
constexpr double kLeft1k = 8000.0, kLeft10k = 4000.0;  // processing scale (full 32,768)
constexpr double kPilotPercent = 9.0, kRdsPercent = 4.0;
// A first start pre-emphasises the composite at 50 us: the 1 kHz tone
// leaves |1 + j w tau| higher (+0.41 dB).
const double kEmphasis1k = std::hypot(1.0, 2.0 * kPi * 1000.0 * 50e-6);

struct FmSettings {
  bool stereo = true;
  bool rds = true;
  float scaPercent = 0.0f;  // SCA 1 at 76 kHz (0: off)
  // An ASCII line an automation system sends to the first RDS remote input
  // (TCP, `port`) once `sendAt` seconds of audio have run (empty: none).
  std::string asciiLine;
  int port = 0;
  double sendAt = 0.0;
};

// A TCP port free on the loopback now.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}
constexpr double kScaHz = 76000.0;

// Channel 0 of every block the collect thread delivers to the FM group.
struct Capture {
  std::vector<float> mpx;
  static void write(void* context, int32_t, const float* buffer, int32_t m, int32_t, int32_t) {
    auto* c = static_cast<Capture*>(context);
    c->mpx.insert(c->mpx.end(), buffer, buffer + m);
  }
};

// The RDS data the stored settings carry.
void configureRds(RdsControl& rds) {
  rds.setPi(0xC2F1);
  rds.setPs("QUILLON");
  rds.setRt("Composite from the running path");
  rds.setPty(5);
  rds.setTp(true);
  rds.setTa(false);
  rds.setMusic(true);
  rds.setAf(0, 16);                         // 89.1 MHz
  rds.setAf(1, 152);                        // 102.7 MHz
  rds.setPin((18 << 11) | (13 << 6) | 45);  // day 18, 13:45
  rds.setGroupSequenceEnabled(true);
  rds.setGroupSequence("0A 2A 0A 2A 1A");
}

// Runs `seconds` of left-only tones (1 kHz and 10 kHz) through an instance
// with two processing threads whose model switches the FM items as asked
// and bypasses the processing, and keeps the FM output.
std::vector<float> runFmOutput(const FmSettings& fm, double seconds) {
  Capture capture;
  createFftSetups();
  {
    InstanceRuntime rt;
    ProcessingInstance p("/tmp", "/tmp/ql-fm-output-test/");
    p.processingThreads = 2;
    p.order = 12;
    p.startProcessing(false);
    InstanceModel instance = createInstanceModel(&p, 0);
    Model& m = *instance.model;
    auto set = [&](int32_t id, float value) {
      Parameter* param = m.getParam(id);
      if (auto* b = dynamic_cast<PBool*>(param)) b->setValue(value != 0.0f ? 1 : 0);
      if (auto* f = dynamic_cast<PFloat*>(param)) f->setValue(value);
    };
    set(PARAM_Bypass, 1.0f);
    set(PARAM_FM_Enabled, 1.0f);
    // The MPX power limit off: the tones, about 1 dB over it once
    // pre-emphasised, are read at their own level (its gain, cutting within
    // the first seconds, has tests of its own).
    set(PARAM_bs412_on, 0.0f);
    set(PARAM_FM_StereoEncoder, fm.stereo ? 1.0f : 0.0f);
    set(PARAM_FM_PilotVolume, static_cast<float>(kPilotPercent));
    set(PARAM_FM_RdsEncoder, fm.rds ? 1.0f : 0.0f);
    set(PARAM_FM_RdsVolume, static_cast<float>(kRdsPercent));
    set(PARAM_FM_Sca1On, fm.scaPercent > 0.0f ? 1.0f : 0.0f);
    set(PARAM_FM_Sca1Frequency, static_cast<float>(kScaHz));
    set(PARAM_FM_Sca1Volume, fm.scaPercent);
    set(PARAM_FM_ScaLowpass, 7500.0f);
    m.passes.copyValuesToProcessing(m);
    configureRds(*p.rds);
    CollectThread& path = *p.normalCollect;
    path.routing.groups[1].enabled.store(1);  // the FM output group is in use
    path.routing.routingFlag.store(1);
    path.secondSink = OutputSink{&Capture::write, &capture};
    rt.common = &p;
    int port = fm.port;
    if (!fm.asciiLine.empty()) {
      UecpSettings::Input& input = p.uecp->inputs[0];
      input.mode.store(UecpSettings::kModeAscii);
      input.transport.store(UecpSettings::kTcp);
      input.enable.store(1);
      // A port found free can be taken by another program (a test beside
      // this one) before the server binds it: then another is tried.
      for (int attempt = 0; attempt < 10; ++attempt, port = freePort()) {
        input.port.store(port);
        ensureRdsServers(rt);
        if (rt.rdsServers[0] != nullptr && rt.rdsServers[0]->boundPort() == port) break;
      }
    }
    bool sent = fm.asciiLine.empty();
    const int frames = static_cast<int>(seconds * kInputRate);
    const int chunk = 1000;
    std::vector<float> in(2 * chunk), out(2 * chunk);
    const int channels[4] = {2, 0, 0, 0};
    for (int at = 0; at < frames; at += chunk) {
      const int n = std::min(chunk, frames - at);
      for (int i = 0; i < n; ++i) {
        const double t = (at + i) / kInputRate;
        in[2 * i] = static_cast<float>(kLeft1k * std::sin(2 * kPi * 1000.0 * t) +
                                       kLeft10k * std::sin(2 * kPi * 10000.0 * t));
        in[2 * i + 1] = 0.0f;
      }
      // The path runs many times faster than real time here: the test keeps
      // the group builder ahead of it, as its thread does at real time.
      if (!sent && at >= fm.sendAt * kInputRate) {
        // The line goes in as nc sends it; the audio waits until it is taken.
        const std::string command =
            "printf '" + fm.asciiLine + "\\r\\n' | nc -N 127.0.0.1 " + std::to_string(port);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        for (int i = 0; i < 500 && p.uecp->inputs[0].packetCounter.load() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(p.uecp->inputs[0].packetCounter.load(), 1);
        sent = true;
      }
      p.rds->encoder->buildAhead(8);
      float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
      Modify_samples(rt, sources, out.data(), n, channels, static_cast<int>(kInputRate));
    }
    path.stop();
    stopRdsServers(rt);
    EXPECT_EQ(p.rds->encoder->underruns.load(), 0u);
    rt.common = nullptr;
    destroyInstanceModel(instance);
  }
  releaseFftSetups();
  return capture.mpx;
}

// e^(-i w k) for k in [0, n): the tests measure many windows of one length
// at a few frequencies, so the phasors of a window are computed once per
// frequency and length (a sine and a cosine per sample and window were most
// of these tests' time under the emulator). Long spans are not kept.
constexpr size_t kMostKeptPhasors = 1 << 16;
const std::vector<std::complex<double>>& windowPhasors(double w, size_t n) {
  thread_local std::map<std::pair<double, size_t>, std::vector<std::complex<double>>> kept;
  if (kept.size() > 16) kept.clear();
  std::vector<std::complex<double>>& p = kept[{w, n}];
  if (p.size() != n) {
    p.resize(n);
    for (size_t k = 0; k < n; ++k) p[k] = std::polar(1.0, -w * static_cast<double>(k));
  }
  return p;
}

// Complex amplitude of a tone of `hz` in x[from, to): x = A cos(w n + phi)
// gives A e^(i phi). (Sample n = from + k turns by e^(-i w from) e^(-i w k).)
std::complex<double> component(const std::vector<float>& x, double hz, size_t from, size_t to) {
  std::complex<double> sum = 0;
  const double w = 2 * kPi * hz / kCompositeRate;
  const size_t n = to - from;
  if (n > kMostKeptPhasors) {
    for (size_t k = from; k < to; ++k)
      sum += static_cast<double>(x[k]) * std::polar(1.0, -w * static_cast<double>(k));
    return 2.0 * sum / static_cast<double>(n);
  }
  const std::vector<std::complex<double>>& p = windowPhasors(w, n);
  for (size_t k = 0; k < n; ++k) sum += static_cast<double>(x[from + k]) * p[k];
  return 2.0 * std::polar(1.0, -w * static_cast<double>(from)) * sum / static_cast<double>(n);
}

// RMS of the complex envelope of the band around `hz`: mixed down, then
// three running means over one pilot period (nulls at multiples of 19.2
// kHz away).
double bandRms(const std::vector<float>& x, double hz, size_t from, size_t to) {
  const double w = 2 * kPi * hz / kCompositeRate;
  const size_t box = 10;  // 192,000 / 19,000, rounded
  std::vector<std::complex<double>> v(to - from);
  for (size_t n = from; n < to; ++n)
    v[n - from] = 2.0 * static_cast<double>(x[n]) * std::polar(1.0, -w * static_cast<double>(n));
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::complex<double>> out(v.size());
    std::complex<double> sum = 0;
    for (size_t n = 0; n < v.size(); ++n) {
      sum += v[n];
      if (n >= box) sum -= v[n - box];
      out[n] = sum / static_cast<double>(box);
    }
    v.swap(out);
  }
  double power = 0;
  for (size_t n = 3 * box; n < v.size(); ++n) power += std::norm(v[n]);
  return std::sqrt(power / static_cast<double>(v.size() - 3 * box));
}

// Power of the component at `hz` in x[from, to) under a Hann window (the
// window's start phase, of modulus 1, leaves the power as it is).
double hannPower(const std::vector<float>& x, double hz, size_t from, size_t to) {
  const size_t n = to - from;
  thread_local std::vector<double> hann;
  if (hann.size() != n) {
    hann.resize(n);
    for (size_t k = 0; k < n; ++k)
      hann[k] = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(k) / static_cast<double>(n));
  }
  const std::vector<std::complex<double>>& p = windowPhasors(2 * kPi * hz / kCompositeRate, n);
  std::complex<double> sum = 0;
  for (size_t k = 0; k < n; ++k) sum += hann[k] * static_cast<double>(x[from + k]) * p[k];
  return std::norm(sum);
}

double degrees(double radians) { return radians * 180.0 / kPi; }

// Wraps an angle in degrees into (-180, 180].
double wrap(double d) {
  while (d > 180.0) d -= 360.0;
  while (d <= -180.0) d += 360.0;
  return d;
}

// Half a second of start-up (fade-in, first blocks) is left out; windows of
// 0.1 s hold whole cycles of every tone and carrier measured.
constexpr size_t kSkip = 96000;
constexpr size_t kWindow = 19200;
// The stereo run: 200 RDS groups (17.5 s) and 100 windows after the
// start-up; under the emulator 80 groups (every group of the sequence 16
// times, the RadioText whole twice over) and 50 windows, the same carriers,
// encoders and measurements over a shorter stretch.
#ifdef QL_EMULATED
constexpr double kStereoSeconds = 8.5;
constexpr size_t kStereoGroups = 80, kWindows = 50;
#else
constexpr double kStereoSeconds = 18.5;
constexpr size_t kStereoGroups = 200, kWindows = 100;
#endif

class Composite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 200 RDS groups take 17.5 s.
    stereoRun =
        new std::vector<float>(runFmOutput(FmSettings{true, true, 0.0f, {}}, kStereoSeconds));
  }
  static void TearDownTestSuite() {
    delete stereoRun;
    stereoRun = nullptr;
  }
  static std::vector<float>* stereoRun;
};
std::vector<float>* Composite::stereoRun = nullptr;

// The pilot holds 19,000 Hz (its phase over the windows' 10 s, 5 s
// emulated) at its injection: the share of full deviation, a composite
// sample of 32,768, which a mono signal at full scale gives (so the 1 kHz
// left-only tone leaves at half its level).
TEST_F(Composite, PilotAt19kHzAtItsInjectionLevel) {
  const std::vector<float>& x = *stereoRun;
  ASSERT_GT(x.size(), kSkip + kWindows * kWindow);
  std::vector<double> phase;
  for (size_t w = 0; w < kWindows; ++w) {
    const size_t from = kSkip + w * kWindow;
    double p = std::arg(component(x, 19000.0, from, from + kWindow));
    if (!phase.empty()) {
      while (p - phase.back() > kPi) p -= 2 * kPi;
      while (p - phase.back() < -kPi) p += 2 * kPi;
    }
    phase.push_back(p);
  }
  // Least-squares slope of the phase over the windows' times.
  double st = 0, sp = 0, stt = 0, stp = 0;
  for (size_t w = 0; w < phase.size(); ++w) {
    const double t = 0.1 * static_cast<double>(w);
    st += t;
    sp += phase[w];
    stt += t * t;
    stp += t * phase[w];
  }
  const double n = static_cast<double>(phase.size());
  const double slope = (n * stp - st * sp) / (n * stt - st * st);
  EXPECT_NEAR(slope / (2 * kPi), 0.0, 0.1) << "Hz off 19,000";

  const size_t to = kSkip + kWindows * kWindow;
  EXPECT_NEAR(std::abs(component(x, 1000.0, kSkip, to)) / kLeft1k, 0.5 * kEmphasis1k, 0.001);
  const double fullDeviation = 32768.0;
  const double pilot = std::abs(component(x, 19000.0, kSkip, to));
  EXPECT_NEAR(20 * std::log10(pilot / fullDeviation / (kPilotPercent / 100)), 0.0, 0.1);
}

// The stereo subcarrier is sin(2a) of the pilot angle a: the sidebands of
// each left tone (38 kHz -+ f) have phases that add up to 4 x the pilot's
// plus 180 degrees in every window; and the RDS carrier stays on 3a.
TEST_F(Composite, SubcarrierAndRdsCarrierLockedToThePilot) {
  const std::vector<float>& x = *stereoRun;
  for (double f : {1000.0, 10000.0}) {
    SCOPED_TRACE(f);
    // The mean of each half of the windows.
    double first = 0, half[2] = {0, 0};
    for (size_t w = 0; w < kWindows; ++w) {
      const size_t from = kSkip + w * kWindow, to = from + kWindow;
      const double pilot = std::arg(component(x, 19000.0, from, to));
      const double lower = std::arg(component(x, 38000.0 - f, from, to));
      const double upper = std::arg(component(x, 38000.0 + f, from, to));
      const double d = wrap(degrees(lower + upper - 4 * pilot));
      if (w == 0) first = d;
      half[w / (kWindows / 2)] += wrap(d - first) / (kWindows / 2);
    }
    EXPECT_NEAR(std::fabs(first), 180.0, 0.1);
    EXPECT_NEAR(half[1] - half[0], 0.0, 0.1) << "drift in degrees";
  }
  const std::vector<float> tail(x.begin() + kSkip, x.end());
  const rds_test::Demodulated d = rds_test::demodulate(tail, kCompositeRate);
  EXPECT_NEAR(d.carrierAngle[0], 0.0, 0.5);
  EXPECT_NEAR(d.carrierAngle[1] - d.carrierAngle[0], 0.0, 0.1);
}

// Left-only tones, decoded in the test: mono = the composite, stereo
// difference = the composite times 2 sin(2a) from the measured pilot.
TEST_F(Composite, LeftOnlyTonesSeparateByAtLeast50dB) {
  const std::vector<float>& x = *stereoRun;
  const size_t from = kSkip, to = kSkip + 50 * kWindow;
  const double theta = std::arg(component(x, 19000.0, from, to)) + kPi / 2;  // P sin(wn + theta)
  const double w = 2 * kPi * 19000.0 / kCompositeRate;
  std::vector<float> difference(x.size(), 0.0f);
  for (size_t n = from; n < to; ++n) {
    const double a = w * static_cast<double>(n) + theta;
    difference[n] = static_cast<float>(2.0 * x[n] * std::sin(2 * a));
  }
  for (double f : {1000.0, 10000.0}) {
    const std::complex<double> mono = component(x, f, from, to);
    const std::complex<double> diff = component(difference, f, from, to);
    const double left = std::abs(mono + diff) / 2, right = std::abs(mono - diff) / 2;
    EXPECT_GE(20 * std::log10(left / right), 50.0) << f << " Hz";
  }
}

// The RDS the stored settings set, from the programme's composite: no
// checkword error in 200 groups (80 emulated).
TEST_F(Composite, RdsDecodesToTheSettings) {
  const std::vector<float> tail(stereoRun->begin() + kSkip, stereoRun->end());
  const rds_test::Demodulated d = rds_test::demodulate(tail, kCompositeRate);
  int errors = 0;
  const std::vector<rds_test::ReceivedGroup> groups = rds_test::findGroups(d.bits, &errors);
  ASSERT_GE(groups.size(), kStereoGroups);
  EXPECT_EQ(errors, 0);
  const rds_test::ProgrammeData p = rds_test::interpret(groups);
  EXPECT_EQ(p.pi, 0xC2F1);
  EXPECT_EQ(p.ps, "QUILLON ");
  EXPECT_EQ(p.rt.substr(0, 32), std::string("Composite from the running path\r"));
  EXPECT_EQ(p.pty, 5);
  EXPECT_TRUE(p.tp);
  EXPECT_FALSE(p.ta);
  EXPECT_TRUE(p.music);
  EXPECT_EQ(p.afCount, 2);
  std::vector<int> af = p.af;
  std::sort(af.begin(), af.end());
  EXPECT_EQ(af, (std::vector<int>{16, 152}));
  EXPECT_EQ(p.pin, (18 << 11) | (13 << 6) | 45);
  // Group codes (type x 2 + version) in the sequence's order, a clock-time
  // group (code 8) allowed at the minute.
  const std::vector<int> cycle = {0, 4, 0, 4, 2};
  bool fits = false;
  for (size_t start = 0; start < cycle.size() && !fits; ++start) {
    size_t at = start;
    fits = true;
    for (int code : p.sequence) {
      if (code == 8) continue;
      fits = fits && code == cycle[at++ % cycle.size()];
    }
  }
  EXPECT_TRUE(fits);
}

// An automation system's ASCII line reaches the FM output: after
// `printf 'PS=NEWS\r\n' | nc` to the first remote input, the composite
// decodes to the new PS (the programme's other data as set), without a
// checkword error.
TEST(CompositeRemote, AsciiPsReachesTheFmOutput) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "no peers under an emulator";
#else
  if (std::system("command -v nc >/dev/null 2>&1") != 0) QL_SKIP_WITHOUT("nc missing");
  FmSettings fm;
  fm.asciiLine = "PS=NEWS";
  fm.port = freePort();
  fm.sendAt = 1.0;
  const std::vector<float> mpx = runFmOutput(fm, 8.0);
  // From 3 s on: the groups built ahead before the line are gone.
  const std::vector<float> tail(mpx.begin() + 3 * static_cast<size_t>(kCompositeRate), mpx.end());
  int errors = 0;
  const std::vector<rds_test::ReceivedGroup> groups =
      rds_test::findGroups(rds_test::demodulate(tail, kCompositeRate).bits, &errors);
  ASSERT_GE(groups.size(), 40u);
  EXPECT_EQ(errors, 0);
  const rds_test::ProgrammeData p = rds_test::interpret(groups);
  EXPECT_EQ(p.ps, "NEWS    ");
  EXPECT_EQ(p.pi, 0xC2F1);
  EXPECT_EQ(p.pty, 5);
#endif
}

// The RDS data spectrum keeps to 57 kHz +- 2.4 kHz: the band from 3 to 6
// kHz above the carrier against the data's own band (mean power per 100
// Hz, Hann-windowed 0.1 s windows). Unshaped symbols (one sine period per
// bit, random signs) leave it 24.5 dB down (their spectrum, integrated);
// the envelope filters take it below 32 dB.
TEST_F(Composite, RdsKeepsToItsBand) {
  const std::vector<float>& x = *stereoRun;
  auto meanPower = [&](double lo, double hi) {
    double sum = 0;
    int count = 0;
    for (double f = lo; f <= hi; f += 100.0) {
      for (size_t w = 0; w < 20; ++w) {
        const size_t from = kSkip + w * kWindow;
        sum += hannPower(x, f, from, from + kWindow);
        ++count;
      }
    }
    return sum / count;
  };
  const double inBand = meanPower(55000.0, 59000.0);
  const double outside = meanPower(60000.0, 63000.0);
  EXPECT_LT(10 * std::log10(outside / inBand), -32.0);
}

// Settings that change the carriers: without the stereo encoder the
// composite is mono with RDS (no pilot, no subcarrier sidebands); an SCA
// subcarrier joins at its injection.
TEST(CompositeSwitches, StereoEncoderOffLeavesPilotAndSubcarrierOut) {
  const std::vector<float> x = runFmOutput(FmSettings{false, true, 10.0f, {}}, 4.0);
  ASSERT_GT(x.size(), kSkip + 20 * kWindow);
  const size_t to = kSkip + 20 * kWindow;
  const double mono = std::abs(component(x, 1000.0, kSkip, to));
  EXPECT_NEAR(mono / kLeft1k, 0.5 * kEmphasis1k, 0.001);  // (L + R) / 2 of full scale
  for (double hz : {19000.0, 37000.0, 39000.0})
    EXPECT_LT(std::abs(component(x, hz, kSkip, to)), 1e-3 * mono) << hz;
  // The receiver needs the pilot for its 57 kHz reference; here the data
  // carrier is measured as the level of the band around 57 kHz: mixed down,
  // averaged over one pilot period, the RMS of the complex envelope.
  const double rdsRms = bandRms(x, 57000.0, kSkip, to);
  const double fullDeviation = 32768.0;
  const double share = rdsRms / fullDeviation / (kRdsPercent / 100);
  EXPECT_GT(share, 0.5);
  EXPECT_LT(share, 1.0);
  // The SCA carrier (silent programme on its input: unmodulated).
  const double sca = std::abs(component(x, kScaHz, kSkip, to));
  EXPECT_NEAR(20 * std::log10(sca / fullDeviation / 0.10), 0.0, 0.1);
}

}  // namespace
}  // namespace quillon
