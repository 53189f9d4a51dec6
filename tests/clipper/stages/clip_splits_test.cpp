// The clip splits of the composite clip stages: the fourfold and hard-clip
// drivers, the half-frame seams, the worker's job codes, and threaded
// against unthreaded runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../clip_runner.h"
#include "../clip_signals.h"
#include "blocks/composite_filter.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft.h"
#include "runtime/process_flags.h"

namespace quillon {
namespace clip_test {
namespace {

constexpr int32_t kSplitsOrder = 12;
constexpr int32_t kSplitsN = 1 << kSplitsOrder;

struct SplitsFixture {
  SplitsFixture() {
    createFftSetups();
    runner = std::make_unique<ClipStageRunner>();
    composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(kSplitsOrder + 2);
    for (int32_t set = 0; set < 2; ++set) {
      float* s = composite->subcarrier(set);
      for (int32_t i = 0; i < 4 * kSplitsN; ++i)
        s[i] = float(std::sin(2.0 * kPi * 38000.0 * i / (4.0 * kRate)));
    }
    runner->composite = composite.get();
    runner->clip.setGeometry(kSplitsOrder, float(kRate));
    const std::vector<double> a = pinkProgramme(kSplitsN, 15000.0, 31);
    const std::vector<double> b = pinkProgramme(kSplitsN, 15000.0, 32);
    l.resize(kSplitsN);
    r.resize(kSplitsN);
    for (int32_t i = 0; i < kSplitsN; ++i) {
      l[i] = float(3.0 * kFullScale * a[i]);
      r[i] = float(3.0 * kFullScale * b[i]);
    }
    levels.assign(kSplitsN, 1.0f);
  }
  ~SplitsFixture() {
    runner.reset();
    composite.reset();
    releaseFftSetups();
  }
  std::unique_ptr<ClipStageRunner> runner;
  std::unique_ptr<CompositeFilter> composite;
  std::vector<float> l, r, levels;
};

// One split of each clip job on a fixture's programme, as the stages call
// them.
void runSplit(SplitsFixture& f, int32_t code) {
  float* pair[2] = {f.l.data(), f.r.data()};
  std::copy(f.levels.begin(), f.levels.end(), f.runner->clipLevels);
  ClipStageRunner& s = *f.runner;
  switch (code) {
    case ClipStageRunner::kHardX4:
      s.splitHardX4(pair, f.levels.data(), f.levels.data(), 16384.0f, false);
      break;
    case ClipStageRunner::kHardX16:
      s.splitHardX16(pair, f.levels.data());
      break;
    case ClipStageRunner::kX4:
      for (int32_t p = 1; p <= 3; ++p)
        s.splitX4(pair, f.levels.data(), f.levels.data(), 16384.0f, 0.25f, 1.0f, p, false);
      break;
    case ClipStageRunner::kX8:
      for (int32_t p = 1; p <= 3; ++p)
        s.splitX8(pair, f.levels.data(), p, 16384.0f, 0.25f, 1.0f, false, false);
      break;
    default:
      for (int32_t p = 1; p <= 3; ++p)
        s.splitX16(pair, f.levels.data(), p, 8192.0f, 0.25f, 1.0f, 0, 0, false, false, false);
      break;
  }
}

// Every clip job with half 2 on a worker thread gives the same bits as both
// halves in turn on the calling thread, and as a worker record that is not
// running (its half then runs on the caller).
TEST(ClipSplits, ThreadedJobsGiveTheSameBits) {
  for (int32_t code : {17, 20, 33, 34, 36}) {
    std::vector<float> results[3];
    int32_t workerJobs = 0;
    for (int32_t way = 0; way < 3; ++way) {
      SplitsFixture f;
      ChannelRecord records[2];
      f.runner->records = records;
      f.runner->threaded = way > 0 ? 1 : 0;
      if (way == 1) {
        Worker worker(records[1]);
        runSplit(f, code);
        workerJobs = worker.jobs.load();
      } else {
        runSplit(f, code);  // way 2: the record says its worker is not running
      }
      results[way] = f.l;
      results[way].insert(results[way].end(), f.r.begin(), f.r.end());
    }
    EXPECT_GT(workerJobs, 0) << code;
    EXPECT_EQ(results[0], results[1]) << code;
    EXPECT_EQ(results[0], results[2]) << code;
  }
}

// The composite stage with its Kelvo-mask passes: half 2 on a worker gives
// the same bits (the analyser, the legacy window and the step table are set
// up before the halves run; each half has its own excess record, lane
// state and level cache), for the full and the legacy analysis.
TEST(ClipSplits, KelvoMaskPassesThreadedGiveTheSameBits) {
  for (uint8_t legacy : {0, 1}) {
    std::vector<float> results[2];
    for (int32_t threaded = 0; threaded < 2; ++threaded) {
      SplitsFixture f;
      ChannelRecord records[2];
      f.runner->records = records;
      f.runner->threaded = uint8_t(threaded);
      f.runner->kelvoMask = 1;
      f.runner->maskOffsetSwitch = legacy;
      std::unique_ptr<Worker> worker;
      if (threaded) worker = std::make_unique<Worker>(records[1]);
      ASSERT_TRUE(f.runner->runCompositeStage(f.l.data(), f.r.data(), kSplitsOrder, float(kRate),
                                              nullptr, 1.0f, 8));
      if (threaded) {
        EXPECT_GT(worker->jobs.load(), 0);
      }
      results[threaded] = f.l;
      results[threaded].insert(results[threaded].end(), f.r.begin(), f.r.end());
    }
    EXPECT_EQ(results[0], results[1]) << int(legacy);
  }
}

// Codes that are no clip job leave the frame alone on the worker's side;
// the engine codes find no engine parts behind them in this runner (no
// drive parts, no step contexts, no stage), and a spectral job without its
// signal does nothing.
TEST(ClipSplits, UnknownCodesDoNothing) {
  SplitsFixture f;
  const std::vector<float> l = f.l, r = f.r;
  float* pair[2] = {f.l.data(), f.r.data()};
  for (int32_t code : {0, 18, 41, 81, 48, 64, 80, 96, 112, 128, -1}) {
    f.runner->job.code = code;
    f.runner->job.channels = pair;
    f.runner->runWorkerPart();
    f.runner->runJob(kJobFinalClipperPart, 0);
  }
  EXPECT_EQ(f.l, l);
  EXPECT_EQ(f.r, r);
}

// The spectral split on two channels of tones and a DC offset, at 1,024
// points: each channel's bins are held to its own limit spectrum (tone
// amplitudes and DC measured in double by the test), bins past count/2 and
// bins under their limit keep their level, bin 0 comes back with keepDc.
// With a worker the bits equal the unthreaded run; the vector bin limit
// stays within its estimates' accuracy.
TEST(ClipSplits, SpectralStepHoldsEachChannelToItsLimit) {
  constexpr int32_t n = 1024;
  constexpr double kA = 8000.0, kB = 5000.0, kDc[2] = {3000.0, -2000.0};
  // Per channel: the limited tone's bin and what is left of it, the free
  // tone's bin, and DC's level under its limit.
  constexpr int32_t kLimitedBin[2] = {64, 300}, kFreeBin[2] = {200, 100};
  constexpr double kLimitedTo[2] = {0.5, 0.25}, kDcTo[2] = {0.25, 0.0};
  // toneAmplitude reads DC at twice its level.
  auto amplitude = [](const std::vector<float>& x, int32_t k) {
    return (k == 0 ? 0.5 : 1.0) * toneAmplitude(x.data(), 0, n, double(k) / n);
  };
  struct Case {
    int32_t count;
    uint8_t keepDc, fast;
    double tolerance;  // relative
  };
  const Case cases[] = {
      {n, 0, 0, 1e-4}, {n, 1, 0, 1e-4}, {n / 2, 0, 0, 1e-4}, {n, 0, 1, 0.02}, {n, 1, 1, 0.02},
  };
  createFftSetups();
  const uint8_t savedFast = vectorCopyEnabled.load();
  for (const Case& c : cases) {
    vectorCopyEnabled.store(c.fast);
    std::vector<float> results[2];
    for (int32_t threaded = 0; threaded < 2; ++threaded) {
      auto runner = std::make_unique<ClipStageRunner>();
      runner->clip.setGeometry(10, float(kRate));
      ChannelRecord records[2];
      runner->records = records;
      runner->threaded = uint8_t(threaded);
      std::vector<float> x[2], limit[2], reference[2];
      for (int32_t ch = 0; ch < 2; ++ch) {
        x[ch].assign(n + 4, 0.0f);
        for (int32_t i = 0; i < n; ++i)
          x[ch][i] = float(kDc[ch] + kA * std::sin(2.0 * kPi * kLimitedBin[ch] * i / n + 0.3) +
                           kB * std::cos(2.0 * kPi * kFreeBin[ch] * i / n));
        limit[ch].assign(n + 4, 1e30f);
        const float toneLimit = float(kLimitedTo[ch] * kA * n / 2);
        limit[ch][2 * kLimitedBin[ch]] = limit[ch][2 * kLimitedBin[ch] + 1] = toneLimit;
        limit[ch][0] = limit[ch][1] = float(kDcTo[ch] * std::fabs(kDc[ch]) * n);
        reference[ch].assign(n + 4, 1.0f);
      }
      float* signals[2] = {x[0].data(), x[1].data()};
      float* limits[2] = {limit[0].data(), limit[1].data()};
      float* references[2] = {reference[0].data(), reference[1].data()};
      std::unique_ptr<Worker> worker;
      if (threaded) worker = std::make_unique<Worker>(records[1]);
      runner->splitSpectralStep(signals, limits, references, c.count, c.keepDc);
      if (threaded) {
        EXPECT_EQ(worker->jobs.load(), 1);
      }
      worker.reset();
      for (int32_t ch = 0; ch < 2; ++ch) {
        x[ch].resize(n);
        const bool limited = 2 * kLimitedBin[ch] <= c.count;
        const double tone = limited ? kLimitedTo[ch] * kA : kA;
        const double dc = c.keepDc ? std::fabs(kDc[ch]) : kDcTo[ch] * std::fabs(kDc[ch]);
        const std::string at = "count " + std::to_string(c.count) + " keepDc " +
                               std::to_string(c.keepDc) + " fast " + std::to_string(c.fast) +
                               " channel " + std::to_string(ch);
        EXPECT_NEAR(amplitude(x[ch], kLimitedBin[ch]), tone, c.tolerance * kA) << at;
        EXPECT_NEAR(amplitude(x[ch], kFreeBin[ch]), kB, c.tolerance * kB) << at;
        EXPECT_NEAR(amplitude(x[ch], 0), dc, c.tolerance * kA) << at;
        results[threaded].insert(results[threaded].end(), x[ch].begin(), x[ch].end());
      }
    }
    EXPECT_EQ(results[0], results[1]) << c.count << " " << int(c.keepDc) << " " << int(c.fast);
  }
  vectorCopyEnabled.store(savedFast);
  releaseFftSetups();
}

// The hard clip of the fourfold and sixteenfold drivers: values inside the
// level stay as they are, zero levels zero the range, and nothing happens
// outside [start, end).
TEST(ClipSplits, HardClipLaw) {
  struct Case {
    float x, level, expected;
  } cases[] = {
      {100.0f, 1.0f, 100.0f},     {-100.0f, 1.0f, -100.0f},   {5000.0f, 1.0f, 4096.0f},
      {-5000.0f, 1.0f, -4096.0f}, {4096.0f, 1.0f, 4096.0f},   {3.0f, 0.0f, 0.0f},
      {-3.0f, 0.0f, 0.0f},        {-5000.0f, 0.5f, -2048.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> x(16 * 4, c.x);
    const float levels[4] = {c.level, c.level, c.level, c.level};
    clip_laws::hard(x.data(), levels, 1, 3, 16, 4096.0f);
    for (int32_t i = 0; i < 64; ++i) {
      const bool inside = i >= 16 && i < 48;
      EXPECT_EQ(x[i], inside ? c.expected : c.x) << c.x << " " << c.level << " at " << i;
    }
  }
}

// With the reflect switch on and factor 1 the fourfold pass is the hard
// fourfold pass.
TEST(ClipSplits, ReflectOfOneIsTheHardFourfoldPass) {
  SplitsFixture a, b;
  float* pa[2] = {a.l.data(), a.r.data()};
  float* pb[2] = {b.l.data(), b.r.data()};
  a.runner->clip.reflectSwitch = 1;
  for (int32_t half : {1, 2}) {
    a.runner->clip.processX4(half, pa, a.levels.data(), 3, false, 16384.0f, 0.0f, 1.0f,
                             *a.composite);
    b.runner->clip.processHardX4(half, pb, b.levels.data(), 16384.0f, *b.composite);
  }
  EXPECT_EQ(a.l, b.l);
  EXPECT_EQ(a.r, b.r);
}

// The seam sizes and windows, and the preparation that hands each frame
// edge its half's true neighbours.
TEST(HalfSeams, SizesWindowsAndPreparation) {
  struct Size {
    int32_t order;
    bool longOverlap;
    int32_t n, m;
  } sizes[] = {{6, false, 16, 4},  {9, false, 16, 4}, {10, false, 24, 6}, {11, false, 32, 8},
               {12, false, 32, 8}, {9, true, 32, 16}, {10, true, 48, 24}, {12, true, 64, 32}};
  for (const Size& s : sizes) {
    int32_t n = 0, m = 0;
    HalfSeams::sizes(s.order, s.longOverlap, &n, &m);
    EXPECT_EQ(n, s.n) << s.order;
    EXPECT_EQ(m, s.m) << s.order;
  }
  const int32_t N = 512, h = N / 2;
  std::vector<float> a(N), b(N);
  for (int32_t i = 0; i < N; ++i) {
    a[i] = float(i + 1);
    b[i] = -float(2 * i + 1);
  }
  const std::vector<float> a0 = a, b0 = b;
  HalfSeams seams;
  seams.prepare(a.data(), b.data(), 9, false, nullptr);
  // The first five entries of the window are 1: exact copies.
  for (int32_t j = 0; j <= 4; ++j) {
    EXPECT_EQ(a[j], a0[h + j]);
    EXPECT_EQ(b[j], b0[h + j]);
    EXPECT_EQ(a[N - 1 - j], a0[h - 1 - j]);
  }
  // Then the raised cosine (double-precision reference), still above 0 at
  // the last entry; untouched beyond the edge.
  for (int32_t j = 5; j < 16; ++j) {
    const double w = 0.5 * (1.0 + std::cos(kPi * (j - 4) / 12.0));
    EXPECT_NEAR(a[j], w * a0[h + j] + (1.0 - w) * a0[j], 1e-3) << j;
    EXPECT_NEAR(b[j], w * b0[h + j] + (1.0 - w) * b0[j], 1e-3) << j;
    EXPECT_NEAR(a[N - 1 - j], w * a0[h - 1 - j] + (1.0 - w) * a0[N - 1 - j], 1e-3) << j;
    EXPECT_NEAR(b[N - 1 - j], w * b0[h - 1 - j] + (1.0 - w) * b0[N - 1 - j], 1e-3) << j;
  }
  EXPECT_GT(seams.prepWindow[15], 0.0f);
  EXPECT_EQ(a[16], a0[16]);
  EXPECT_EQ(a[N - 17], a0[N - 17]);
  // The seam window is 1 at 0 and 0.5 at m.
  std::vector<float> edges(N, 1.0f);
  seams.finish(a.data(), b.data(), edges.data(), 1e9f, nullptr, nullptr, nullptr);
  EXPECT_EQ(seams.seamWindow[0], 1.0f);
  EXPECT_NEAR(seams.seamWindow[4], 0.5f, 1e-7f);
}

// The finish: the two processed copies blend across the half point, the
// edges come back from the kept copies, limited by their composite.
TEST(HalfSeams, FinishBlendsAndRestoresTheEdges) {
  const int32_t N = 512, h = N / 2, m = 4;
  struct Case {
    const char* name;
    float level;  // edge level x scale
    float a, b;   // edge values of the two channels
    float add, diff;
    float expectA, expectB;
  } cases[] = {
      // Composite within the limit: g = 1, only the per-channel limit.
      {"inside", 1000.0f, 300.0f, 200.0f, 0.0f, 0.0f, 300.0f, 200.0f},
      {"channel over", 1000.0f, 1500.0f, -600.0f, 0.0f, 0.0f, 1000.0f, -600.0f},
      // Mono 800 + 800: composite 1600 at each of the four values against
      // 1000: g = 1000/1600.
      {"composite over", 1000.0f, 800.0f, 800.0f, 0.0f, 0.0f, 500.0f, 500.0f},
      // The ancillary carriers count four times: 4 x 100 + 200 = 600
      // against 500: g = 5/6.
      {"carriers", 500.0f, 100.0f, 100.0f, 100.0f, 0.0f, 100.0f * 5.0f / 6.0f,
       100.0f * 5.0f / 6.0f},
      {"zero limit", 0.0f, 300.0f, -200.0f, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> x0(N, c.a), x1(N, c.b);
    HalfSeams seams;
    seams.prepare(x0.data(), x1.data(), 9, false, nullptr);
    // The halves' processing: first half copies marked 1, second half 2.
    for (int32_t i = 0; i < N; ++i) {
      x0[i] = i < h ? 1.0f : 2.0f;
      x1[i] = i < h ? 1.0f : 2.0f;
    }
    std::vector<float> add(4 * N, c.add), diff(4 * N, c.diff);
    std::vector<float> edges(N, 1.0f);
    seams.finish(x0.data(), x1.data(), edges.data(), c.level, add.data(), diff.data(), nullptr);
    for (int32_t j = 0; j < 16; ++j) {
      EXPECT_NEAR(x0[j], c.expectA, 1e-3f * std::fabs(c.expectA) + 1e-6f) << c.name << " " << j;
      EXPECT_NEAR(x1[j], c.expectB, 1e-3f * std::fabs(c.expectB) + 1e-6f) << c.name << " " << j;
      EXPECT_NEAR(x0[N - 1 - j], c.expectA, 1e-3f * std::fabs(c.expectA) + 1e-6f) << c.name;
    }
    // At the half point both processed versions count equally; before it
    // the first half's own version leads, after it the second half's (a
    // zero limit holds the seam at zero too).
    if (c.level == 0.0f) continue;
    for (int32_t i = 0; i < m; ++i) {
      const double t = i == 0 ? 1.0 : 0.5 * (1.0 + std::cos(i * kPi / 8.0));
      EXPECT_NEAR(x0[h - m + i], t * 1.0 + (1.0 - t) * 2.0, 1e-6) << c.name << " " << i;
      const double u = 0.5 * (1.0 + std::cos((m + i) * kPi / 8.0));
      EXPECT_NEAR(x0[h + i], (1.0 - u) * 2.0 + u * 1.0, 1e-6) << c.name << " " << i;
    }
  }
}

// Each edge comes back from its own kept copy, sample by sample, when its
// composite stays within the limit.
TEST(HalfSeams, EdgesComeBackFromTheirCopies) {
  const int32_t N = 1024;
  std::vector<float> x0(N), x1(N), edges(N, 1.0f);
  for (int32_t i = 0; i < N; ++i) {
    x0[i] = float(i + 1);
    x1[i] = -float(3 * i + 2);
  }
  const std::vector<float> a = x0, b = x1;
  HalfSeams seams;
  seams.prepare(x0.data(), x1.data(), 10, false, nullptr);
  EXPECT_NE(x0[N - 1], a[N - 1]);
  seams.finish(x0.data(), x1.data(), edges.data(), 1e7f, nullptr, nullptr, nullptr);
  for (int32_t j = 0; j < 24; ++j) {
    EXPECT_NEAR(x0[j], a[j], 1e-5f * std::fabs(a[j]) + 1e-3f) << j;
    EXPECT_NEAR(x1[j], b[j], 1e-5f * std::fabs(b[j]) + 1e-3f) << j;
    EXPECT_NEAR(x0[N - 1 - j], a[N - 1 - j], 1e-5f * std::fabs(a[N - 1 - j]) + 1e-3f) << j;
    EXPECT_NEAR(x1[N - 1 - j], b[N - 1 - j], 1e-5f * std::fabs(b[N - 1 - j]) + 1e-3f) << j;
  }
}

// The seam blend is held to full modulation (twice the edge limit in the
// composite of both channels) with the carriers at the samples' own
// places: each half's copy of the seam was processed where the carriers
// stand at another phase.
TEST(HalfSeams, SeamHeldToFullModulation) {
  const int32_t N = 512, h = N / 2, m = 4;
  std::vector<float> x0(N, 0.0f), x1(N, 0.0f), edges(N, 1.0f);
  HalfSeams seams;
  seams.prepare(x0.data(), x1.data(), 9, false, nullptr);
  // Processed: L = -R = 900 everywhere; the subcarrier at +-1.
  for (int32_t i = 0; i < N; ++i) {
    x0[i] = 900.0f;
    x1[i] = -900.0f;
  }
  std::vector<float> add(4 * N, 0.0f), diff(4 * N, 1.0f);
  seams.finish(x0.data(), x1.data(), edges.data(), 1000.0f, add.data(), diff.data(), nullptr);
  // Composite 2 x 900 x 1 = 1800 against 2 x 1000: unchanged.
  EXPECT_NEAR(x0[h], 900.0f, 1e-3f);
  for (float& v : diff) v = -1.5f;  // composite 2700 > 2000: scaled by 2000/2700
  for (int32_t i = 0; i < N; ++i) {
    x0[i] = 900.0f;
    x1[i] = -900.0f;
  }
  seams.prepare(x0.data(), x1.data(), 9, false, nullptr);
  seams.finish(x0.data(), x1.data(), edges.data(), 1000.0f, add.data(), diff.data(), nullptr);
  for (int32_t i = h - m; i < h + m; ++i) {
    EXPECT_NEAR(x0[i], 900.0 * 2000.0 / 2700.0, 0.01) << i;
    EXPECT_NEAR(x1[i], -900.0 * 2000.0 / 2700.0, 0.01) << i;
  }
  EXPECT_EQ(x0[h - m - 1], 900.0f);
  EXPECT_EQ(x0[h + m], 900.0f);
}

// For the halves the frame edges hold the half point's neighbours: their
// clip levels and their carriers (four values per sample) are mixed from
// the neighbours' own as the samples are (the raised cosine of the
// preparation, in double here), the middle keeps its own; the carriers
// come back to the bit before the seams are finished.
TEST(HalfSeams, EdgeLevelsAndCarriersFollowTheNeighbours) {
  const int32_t N = 512, h = N / 2, n = 16, m = 4;
  std::vector<float> a(N, 0.0f), b(N, 0.0f), levels(N), halfLevels(N, -1.0f);
  std::vector<float> pilot(4 * N), sub(4 * N);
  for (int32_t i = 0; i < N; ++i) levels[i] = 0.001f * float(i + 1);
  for (int32_t i = 0; i < 4 * N; ++i) {
    pilot[i] = float(i);
    sub[i] = -0.5f * float(i);
  }
  const std::vector<float> pilot0 = pilot, sub0 = sub;
  HalfSeams seams;
  seams.prepare(a.data(), b.data(), 9, false, nullptr);
  seams.halfLevels(levels.data(), halfLevels.data());
  float* tables[HalfSeams::kMaxCarrierTables] = {pilot.data(), sub.data(), nullptr};
  seams.prepareCarriers(tables, HalfSeams::kMaxCarrierTables);
  for (int32_t j = 0; j < n; ++j) {
    const double w = 0.5 * (1.0 + std::cos(kPi * std::clamp(double(j - m) / (n - m), 0.0, 1.0)));
    EXPECT_NEAR(halfLevels[j], w * levels[h + j] + (1.0 - w) * levels[j], 1e-6) << j;
    EXPECT_NEAR(halfLevels[N - 1 - j], w * levels[h - 1 - j] + (1.0 - w) * levels[N - 1 - j], 1e-6)
        << j;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t head = 4 * j + k, tail = 4 * (N - 1 - j) + k;
      EXPECT_NEAR(pilot[head], w * pilot0[4 * (h + j) + k] + (1.0 - w) * pilot0[head], 2e-3)
          << j << " " << k;
      EXPECT_NEAR(sub[tail], w * sub0[4 * (h - 1 - j) + k] + (1.0 - w) * sub0[tail], 2e-3)
          << j << " " << k;
    }
  }
  for (int32_t i = n; i < N - n; ++i) EXPECT_EQ(halfLevels[i], levels[i]) << i;
  EXPECT_EQ(pilot[4 * n], pilot0[4 * n]);
  EXPECT_EQ(sub[4 * (N - n) - 1], sub0[4 * (N - n) - 1]);
  seams.restoreCarriers(tables, HalfSeams::kMaxCarrierTables);
  EXPECT_EQ(pilot, pilot0);
  EXPECT_EQ(sub, sub0);
}

// The carry buffer follows the seams only with the composite flag.
TEST(HalfSeams, CarryBufferOnlyWithTheCompositeFlag) {
  const int32_t N = 512;
  std::vector<float> x0(N, 5.0f), x1(N, 5.0f), carry(4 * N), edges(N, 1.0f);
  for (int32_t i = 0; i < 4 * N; ++i) carry[i] = float(i % 97);
  const std::vector<float> before = carry;
  HalfSeams seams;
  seams.prepare(x0.data(), x1.data(), 9, false, nullptr);
  seams.finish(x0.data(), x1.data(), edges.data(), 100.0f, nullptr, nullptr, carry.data());
  EXPECT_EQ(carry, before);
  seams.prepare(x0.data(), x1.data(), 9, false, carry.data());
  // The carry's edges take its half point's neighbours under the frame's
  // edge fade (n = 16, m = 4), as the samples do.
  for (int32_t j = 0; j < 16; ++j) {
    const double w = 0.5 * (1.0 + std::cos(kPi * std::clamp((j - 4) / 12.0, 0.0, 1.0)));
    EXPECT_NEAR(carry[j], w * before[2 * N + j] + (1.0 - w) * before[j], 1e-4) << j;
    EXPECT_NEAR(carry[4 * N - 1 - j], w * before[2 * N - 1 - j] + (1.0 - w) * before[4 * N - 1 - j],
                1e-4)
        << j;
  }
  EXPECT_EQ(carry[16], before[16]);
  EXPECT_EQ(carry[4 * N - 17], before[4 * N - 17]);
  const std::vector<float> prepared = carry;
  seams.finish(x0.data(), x1.data(), edges.data(), 50.0f, nullptr, nullptr, carry.data());
  // The cross-fades at the carry's half point (m = 4).
  for (int32_t i = 0; i < 4; ++i) {
    const double t = i == 0 ? 1.0 : 0.5 * (1.0 + std::cos(i * kPi / 8.0));
    const double u = 0.5 * (1.0 + std::cos((4 + i) * kPi / 8.0));
    EXPECT_NEAR(carry[2 * N - 4 + i],
                t * prepared[2 * N - 4 + i] + (1 - t) * prepared[4 * N - 4 + i], 1e-4)
        << i;
    EXPECT_NEAR(carry[2 * N + i], (1 - u) * prepared[2 * N + i] + u * prepared[i], 1e-4) << i;
  }
  for (int32_t j = 0; j < 16; ++j) {
    EXPECT_EQ(carry[j], std::min(before[j], 50.0f)) << j;
    EXPECT_EQ(carry[4 * N - 1 - j], std::min(before[4 * N - 1 - j], 50.0f)) << j;
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
