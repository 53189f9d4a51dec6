// The composite clip passes on stereo programme at +10 dB drive, 48 kHz,
// frames of 4,096 (composite 192 kHz, 16x inside): one pass over one half
// (`processX16` per half), and whole frames of 6 passes with half 2 on the
// calling thread or on a second thread. Reports ns per stereo sample
// against the budget of one sample period (20,833 ns) and, for the
// whole-frame runs, from their own output, the composite peak over that of
// full-scale mono (dB), each half taken as the passes take it (periodic);
// the MPX mask stage alone with the worst window's power over the mask
// (its own analysis of its input, dB); one Kelvo-mask pass over both halves.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "block_frame.h"
#include "blocks/clip/final_clipper.h"
#include "blocks/composite_filter.h"
#include "channel_worker.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/final_clipper_job.h"
#include "clipper/stages/clip2ch.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/iterative_stage.h"
#include "clipper/stages/mpx_mask_stage.h"
#include "clipper/stages/twin_stage.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_batch.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "runtime/channel_jobs.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

// The chain lets its processing thread run a share its worker has not
// begun where its threads and their workers outnumber the processors the
// process may run on (ChainHost::prepareBlock: twice the processing
// threads against the processors); the benches, one processing thread with
// its worker, do the same: pinned to one core, the poster takes back what
// the worker has not woken for.
uint8_t takeBackAsTheChain() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int32_t processors =
      sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(CPU_COUNT(&set), 1) : 1;
  return 2 * 1 > processors ? 1 : 0;
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr float kFullScale = 32768.0f;
constexpr int32_t kN = 4096;

// Band-limited (15 kHz) pink programme, periodic over n, peak `peak`.
std::vector<float> programme(int32_t n, uint32_t seed, float peak) {
  std::vector<float> bins(n + 2, 0.0f), x(n), work(2 * n + 4);
  uint32_t state = seed;
  for (int32_t k = 1; k < n / 2; ++k) {
    state = state * 1664525u + 1013904223u;
    const double hz = k * kRate / n;
    if (hz < 30.0 || hz > 15000.0) continue;
    const double phase = 2 * kPi * double(state >> 8) / double(1u << 24);
    bins[2 * k] = float(std::cos(phase) / std::sqrt(hz));
    bins[2 * k + 1] = float(std::sin(phase) / std::sqrt(hz));
  }
  realFftBackward(fftSetupForSize(n), bins.data(), x.data(), work.data());
  float m = 0.0f;
  for (float v : x) m = std::max(m, std::fabs(v));
  for (float& v : x) v *= peak / m;
  return x;
}

// Both stereo subcarrier sets of a composite filter: 38 kHz at four times
// the rate over one frame.
void fillSubcarriers(CompositeFilter& composite) {
  for (int32_t set = 0; set < 2; ++set) {
    float* sub = composite.subcarrier(set);
    for (int32_t i = 0; i < 4 * kN; ++i)
      sub[i] = float(std::sin(2 * kPi * 38000.0 * i / (4 * kRate)));
  }
}

struct Setup {
  Setup() {
    createFftSetups();
    clip = std::make_unique<Clip2Ch>();
    clip->setGeometry(12, float(kRate));
    composite = std::make_unique<CompositeFilter>();
    fillSubcarriers(*composite);
    const float drive = std::pow(10.0f, 0.5f) * kFullScale;
    in[0] = programme(8 * kN, 5, drive);
    in[1] = programme(8 * kN, 6, drive);
  }
  ~Setup() {
    clip.reset();
    composite.reset();
    releaseFftSetups();
  }
  std::unique_ptr<Clip2Ch> clip;
  std::unique_ptr<CompositeFilter> composite;
  std::vector<float> in[2];
  std::vector<float> levels = std::vector<float>(kN, 1.0f);
};

// Composite peak of a half (periodic), 4x by zero padding, over full-scale
// mono's; only values from `count0` to `count1` (of 4 len) count, at the
// time of `from` samples onwards with the subcarrier's phase periodic over
// `period` samples (0: none).
double compositeOverDb(const float* l, const float* r, int32_t len, int32_t count0 = 0,
                       int32_t count1 = -1, int64_t from = 0, int64_t period = 0) {
  std::vector<float> a(len + 2), b(4 * len + 2, 0.0f), up[2], work(8 * len + 8);
  for (int32_t c = 0; c < 2; ++c) {
    realFftForward(fftSetupForSize(len), c ? r : l, a.data(), work.data());
    std::fill(b.begin(), b.end(), 0.0f);
    std::copy(a.begin(), a.begin() + len, b.begin());
    b[1] = 0.0f;  // the half's Nyquist bin left out
    up[c].resize(4 * len);
    realFftBackward(fftSetupForSize(4 * len), b.data(), up[c].data(), work.data());
  }
  double peak = 0.0;
  if (count1 < 0) count1 = 4 * len;
  for (int32_t i = count0; i < count1; ++i) {
    const double x = up[0][i] / len, y = up[1][i] / len;
    int64_t at = 4 * from + i;
    if (period > 0) at %= 4 * period;
    const double t = double(at) / (4.0 * kRate);
    peak = std::max(peak, std::fabs(x + y + std::sin(2 * kPi * 38000.0 * t) * (x - y)));
  }
  return 20.0 * std::log10(peak / (2.0 * kFullScale));
}

// One half of a 16x pass; forms 0 portable, 1 vector ("CPU NEON").
void BM_ProcessX16Half(benchmark::State& state) {
  Setup s;
  const uint8_t savedNeon = neonEnabled.load();
  neonEnabled.store(uint8_t(state.range(0)));
  std::vector<float> l(s.in[0].begin(), s.in[0].begin() + kN);
  std::vector<float> r(s.in[1].begin(), s.in[1].begin() + kN);
  float* pair[2] = {l.data(), r.data()};
  int32_t pass = 1;
  for (auto _ : state) {
    s.clip->processX16(pass % 2 ? 1 : 2, pair, s.levels.data(), 8192.0f, 0.375f, 1.0f,
                       pass > 2 ? 2 : 1, *s.composite, false, false);
    ++pass;
  }
  state.SetItemsProcessed(state.iterations() * (kN / 2));
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(kN / 2), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
  neonEnabled.store(savedNeon);
}
BENCHMARK(BM_ProcessX16Half)->ArgName("forms")->Arg(0)->Arg(1)->MinTime(0.5);

// Whole frames of `passes` passes; with `threaded` half 2 runs on a second
// thread started and joined by two semaphores, as the chain's worker does.
void BM_CompositePasses(benchmark::State& state) {
  Setup s;
  const int32_t passes = int32_t(state.range(0));
  const bool threaded = state.range(1) != 0;
  std::vector<float> l(kN), r(kN);
  float* pair[2] = {l.data(), r.data()};
  std::atomic<int32_t> pass{1};
  std::atomic<bool> stop{false};
  sem_t start, done;
  sem_init(&start, 0, 0);
  sem_init(&done, 0, 0);
  auto half = [&](int32_t h) {
    s.clip->processX16(h, pair, s.levels.data(), 8192.0f, 0.375f, 1.0f, pass.load(), *s.composite,
                       false, false);
  };
  std::thread worker;
  if (threaded) {
    worker = std::thread([&] {
      for (;;) {
        sem_wait(&start);
        if (stop.load()) return;
        half(2);
        sem_post(&done);
      }
    });
  }
  int32_t frame = 0;
  double over = -100.0;
  auto run = [&](bool measure) {
    std::copy_n(s.in[0].begin() + frame * kN, kN, l.begin());
    std::copy_n(s.in[1].begin() + frame * kN, kN, r.begin());
    for (int32_t p = 1; p <= passes; ++p) {
      pass.store(p);
      if (threaded) {
        sem_post(&start);
        half(1);
        sem_wait(&done);
      } else {
        half(1);
        half(2);
      }
    }
    if (measure)
      for (int32_t h = 0; h < 2; ++h)
        over =
            std::max(over, compositeOverDb(l.data() + h * kN / 2, r.data() + h * kN / 2, kN / 2));
    frame = (frame + 1) % 8;
  };
  for (auto _ : state) run(false);
  for (int32_t f = 0; f < 8; ++f) run(true);
  if (threaded) {
    stop.store(true);
    sem_post(&start);
    worker.join();
  }
  sem_destroy(&start);
  sem_destroy(&done);
  state.SetItemsProcessed(state.iterations() * kN);
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(kN), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
  state.counters["composite_over_db"] = over;
}
BENCHMARK(BM_CompositePasses)
    ->ArgNames({"passes", "threaded"})
    ->ArgsProduct({{1, 6}, {0, 1}})
    ->MinTime(0.5);

// FNV-1a over the bit patterns of `count` floats.
uint64_t foldBits(uint64_t h, const float* x, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, x + i, sizeof bits);
    for (int32_t b = 0; b < 4; ++b) {
      h ^= (bits >> (8 * b)) & 0xffu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// FinalClipper::process as the FM output pass calls it: a composite pass
// with the twin clip stages and the composite stage (frames of 4,096 every 2,048 under a sin^2
// window), CPU limit levels 0, 3 and 5, the chain's worker off and on, the
// Kelvomask off and on. The composite over full-scale mono is measured on
// the frames put back together (middle halves of 8,192-sample stretches),
// the worst window over the mask by the MPX mask stage's analysis of each
// frame of 4,096 (every 2,048) of them.
void BM_FinalClipperCompositePass(benchmark::State& state) {
  Setup s;
  const int32_t level = int32_t(state.range(0));
  const bool threaded = state.range(1) != 0;
  const bool kelvoMask = state.range(2) != 0;
  // Clip-law forms: 0 portable, 1 vector ("CPU NEON"), 2 vector with the
  // Kelvo legacy analysis.
  const int32_t forms = int32_t(state.range(3));
  const uint8_t savedNeon = neonEnabled.load();
  neonEnabled.store(forms == 0 ? 0 : 1);
  bench::OverlapAddFrames frames(12, 8 * kN);
  const int32_t n = frames.n, hop = frames.hop, length = frames.length;
  // The channels clip with their drivers, as in the program.
  installEngineDrivers(true);
  auto clipper = std::make_unique<FinalClipper>(nullptr, kJobFinalClipper, 1, 0, nullptr, 0);
  installEngineDrivers(false);
  clipper->options.cpuLimitLevel = level;
  FinalClipperJob job;
  job.clipper = clipper.get();
  clipper->jobTarget = &job;
  ClipStageRunner stages;
  clipper->workerPart->stages = &stages;
  // The engines' split passes and final pass run as the twin clip stages,
  // as in the program.
  auto twin = std::make_unique<TwinClipStage>();
  clipper->workerPart->twin = twin.get();
  ChannelRecord records[2];
  stages.composite = s.composite.get();
  stages.records = records;
  stages.threaded = threaded ? 1 : 0;
  stages.kelvoMask = kelvoMask ? 1 : 0;
  stages.maskOffsetSwitch = forms == 2 ? 1 : 0;
  s.composite->setSizeLog2(14);
  std::vector<float> carrier(4 * length);
  for (int32_t i = 0; i < 4 * length; ++i)
    carrier[i] = float(std::sin(2 * kPi * 38000.0 * (i / 4.0) / kRate));
  std::unique_ptr<ChannelWorker> worker;
  records[1].takeBack = takeBackAsTheChain();
  if (threaded) worker = std::make_unique<ChannelWorker>(records[1]);
  // With QL_COUNT_FRAMES (a fixed number of frames from the start) and
  // QL_CLIP_DIGEST set, the bits of every processed frame are folded into
  // one digest, printed at the end: a change to the pass that should keep
  // its output is checked on every set-up of this bench.
  const bool digestFrames =
      std::getenv("QL_CLIP_DIGEST") != nullptr && std::getenv("QL_COUNT_FRAMES") != nullptr;
  uint64_t digest = 14695981039346656037ull;
  auto& out = frames.out;
  const int64_t timed = frames.run(state, s.in, [&](int32_t start) {
    for (int32_t set = 0; set < 2; ++set) {
      float* sub = s.composite->subcarrier(set);
      for (int32_t i = 0; i < 4 * n; ++i) sub[i] = carrier[(4 * start + i) % (4 * length)];
    }
    FinalClipperCall call;
    call.records = records;
    call.geometry = &frames.g;
    call.inA = call.inB = frames.rows.data();
    call.out = frames.rows.data();
    call.channelCount = 2;
    call.useWorkers = threaded ? 1 : 0;
    call.compositePass = 1;
    call.composite = s.composite.get();
    clipper->process(call);
    if (digestFrames) digest = foldBits(digest, frames.rows.data(), int32_t(frames.rows.size()));
  });
  if (digestFrames) std::printf("output digest %016llx\n", static_cast<unsigned long long>(digest));
  worker.reset();
  clipper->workerPart->stages = nullptr;
  clipper->workerPart->twin = nullptr;
  double over = -100.0;
  const int32_t stretch = 8192;
  std::vector<float> l(stretch), r(stretch);
  for (int32_t from = 0; from < length; from += stretch / 2) {
    for (int32_t i = 0; i < stretch; ++i) {
      l[i] = out[0][(from + i) % length];
      r[i] = out[1][(from + i) % length];
    }
    over = std::max(
        over, compositeOverDb(l.data(), r.data(), stretch, stretch, 3 * stretch, from, length));
  }
  state.SetItemsProcessed(timed * hop);
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(hop), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
  state.counters["composite_over_db"] = over;
  // The worst window over the mask, as the MPX mask stage's own analysis
  // sees the output (frames of 4,096 every 2,048).
  {
    auto mask = std::make_unique<MpxMaskStage>();
    MpxMaskStage::Frame f;
    f.size = kN;
    f.order = 12;
    f.overlap = 0;
    f.hop = kN;
    f.rate = float(kRate);
    std::vector<float> frame(2 * kChannelRowStride);
    float worst = 0.0f;
    for (int32_t from = 0; from < length; from += kN / 2) {
      for (int32_t set = 0; set < 2; ++set) {
        float* sub = s.composite->subcarrier(set);
        for (int32_t i = 0; i < 4 * n; ++i) sub[i] = carrier[(4 * from + i) % (4 * length)];
      }
      for (int32_t i = 0; i < kN; ++i) {
        frame[i] = out[0][(from + i) % length];
        frame[kChannelRowStride + i] = out[1][(from + i) % length];
      }
      mask->process(f, frame.data(), kChannelRowStride, *s.composite, false);
      worst = std::max(worst, mask->lastWorstExcess);
    }
    state.counters["mask_excess_db"] = 10.0 * std::log10(std::max(worst, 1e-12f));
  }
  neonEnabled.store(savedNeon);
}
BENCHMARK(BM_FinalClipperCompositePass)
    ->ArgNames({"cpu_level", "worker", "kelvomask", "forms"})
    ->ArgsProduct({{0, 3, 5}, {0, 1}, {0, 1}, {0, 1}})
    ->Args({0, 0, 1, 2})
    ->Args({3, 1, 1, 2})
    ->Args({5, 0, 1, 2})
    ->Args({5, 1, 1, 2})
    ->MinTime(0.5);

// The transforms alone: per hop of 2,048 new stereo samples, the forward
// and inverse transforms by size that the composite pass of
// BM_FinalClipperCompositePass runs (counted on its programme; less the
// forward transforms that repeat one of the same frame: 2 at every level
// and 2 more at levels 0 and 3; level 5 without the side analysis, which
// stops at level 4) at CPU limit levels 0, 3 and 5 with the
// Kelvomask off and on, on the same set-ups.
// Their ns per stereo sample against the budget is the floor the pass
// cannot go below with these plans on one thread (the worker can take at
// most half).
struct TransformCount {
  int32_t size, forward, inverse;
};
// By CPU limit level: the transforms with the Kelvomask off, and the
// 256-point RF windows it adds (both halves' windows, counted with callgrind
// over the pass's calls on this programme: 1,441,720, 777,952 and 626,192
// windows in 28 hops at levels 0, 3 and 5; level 5 runs the final dense
// pass as level 3 does), transformed a batch at a time (each pass's last,
// partly filled batch left out).
struct HopTransforms {
  int32_t level;
  TransformCount counts[6];
  int32_t kelvoWindows;
};
constexpr HopTransforms kHopTransforms[] = {
    {0,
     {{256, 1612, 1550},
      {1024, 42, 28},
      {2048, 180, 180},
      {4096, 368, 415},
      {8192, 196, 196},
      {32768, 16, 16}},
     51490},
    {3,
     {{256, 1488, 1426},
      {1024, 42, 28},
      {2048, 96, 96},
      {4096, 352, 399},
      {8192, 104, 104},
      {32768, 8, 8}},
     27784},
    {5,
     {{256, 1240, 1178},
      {1024, 42, 28},
      {2048, 72, 72},
      {4096, 300, 346},
      {8192, 76, 76},
      {32768, 4, 4}},
     22364},
};

void BM_CompositePassTransformFloor(benchmark::State& state) {
  Setup s;
  const HopTransforms* hop = nullptr;
  for (const HopTransforms& h : kHopTransforms)
    if (h.level == state.range(0)) hop = &h;
  if (hop == nullptr) {
    state.SkipWithError("no count for this level");
    return;
  }
  const int32_t kelvoWindows = state.range(1) != 0 ? hop->kelvoWindows : 0;
  std::vector<float> in(32768 + 2), out(32768 + 2), work(kFftWorkBytes / sizeof(float));
  for (size_t i = 0; i < in.size(); ++i) in[i] = s.in[0][i % s.in[0].size()];
  // The RF windows go through the batched transform, as the passes run them.
  const FftBatch batch(256);
  std::vector<float> batchIn(256 * size_t(batch.windows())), batchWork(batch.workFloats());
  for (size_t i = 0; i < batchIn.size(); ++i) batchIn[i] = s.in[0][i % s.in[0].size()];
  for (auto _ : state) {
    for (const TransformCount& t : hop->counts) {
      const FftSetup* setup = fftSetupForSize(t.size);
      for (int32_t k = 0; k < t.forward; ++k)
        realFftForward(setup, in.data(), out.data(), work.data());
      for (int32_t k = 0; k < t.inverse; ++k)
        realFftBackward(setup, in.data(), out.data(), work.data());
    }
    for (int32_t k = 0; k < kelvoWindows; k += batch.windows())
      batch.forward(batchIn.data(), batchIn.data(), batchWork.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (kN / 2));
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(kN / 2), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
}
BENCHMARK(BM_CompositePassTransformFloor)
    ->ArgNames({"cpu_level", "kelvomask"})
    ->ArgsProduct({{0, 3, 5}, {0, 1}})
    ->MinTime(0.5);

// One Kelvo-mask pass over both halves of a frame's 16x composite (the
// sixteenfold pass's own output of this programme) on one thread, as CPU
// limit level 5 runs it (its clip mode's hops, the step table of its run of
// eight from the third pass): the dense final pass (hop 16) or a sparse one
// (hop 32), envelope exponent 0 or 1/2 (the largest that run takes), under
// the frame's window; the vector forms. Per hop of 2,048 new stereo samples,
// as the composite pass counts them.
void BM_KelvoPass(benchmark::State& state) {
  Setup s;
  const uint8_t savedNeon = neonEnabled.load();
  neonEnabled.store(1);
  std::vector<float> l(s.in[0].begin(), s.in[0].begin() + kN);
  std::vector<float> r(s.in[1].begin(), s.in[1].begin() + kN);
  float* pair[2] = {l.data(), r.data()};
  for (int32_t half : {1, 2})
    s.clip->processX16(half, pair, s.levels.data(), 8192.0f, 0.375f, 1.0f, 1, *s.composite, false,
                       false);
  const std::vector<float> x16(s.clip->oversampledSignal, s.clip->oversampledSignal + 16 * kN);
  std::vector<float> work = x16, envelope(kN);
  for (int32_t i = 0; i < kN; ++i)
    envelope[i] = float(0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / kN));
  KelvoPasses kelvo;
  kelvo.prepare(12, float(kRate), 5, 1.0f, false);
  KelvoPlan plan;
  plan.active = 1;
  const bool dense = state.range(0) != 0;
  plan.finalPass = dense ? 1 : 0;
  plan.hop = dense ? 16 : 32;
  plan.exponent = state.range(1) != 0 ? kelvo::kHalf : kelvo::kNone;
  plan.envelope = envelope.data();
  for (auto _ : state) {
    std::copy(x16.begin(), x16.end(), work.begin());
    kelvo.run(1, work.data(), kN, s.levels.data(), plan);
    kelvo.run(2, work.data(), kN, s.levels.data(), plan);
  }
  state.SetItemsProcessed(state.iterations() * (kN / 2));
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(kN / 2), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  neonEnabled.store(savedNeon);
}
BENCHMARK(BM_KelvoPass)
    ->ArgNames({"dense", "exponent"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MinTime(0.5);

// The MPX mask stage alone on frames of 4,096 every 2,048 of the same
// programme (over the mask: the reduction runs).
void BM_MpxMaskStage(benchmark::State& state) {
  Setup s;
  auto stage = std::make_unique<MpxMaskStage>();
  MpxMaskStage::Frame f;
  f.size = kN;
  f.order = 12;
  f.overlap = kN / 2;
  f.hop = kN / 2;
  f.rate = float(kRate);
  std::vector<float> rows(2 * 4224);
  int32_t start = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kN; ++i) {
      rows[i] = s.in[0][(start + i) % (8 * kN)];
      rows[4224 + i] = s.in[1][(start + i) % (8 * kN)];
    }
    stage->process(f, rows.data(), 4224, *s.composite, false);
    start = (start + kN / 2) % (8 * kN);
  }
  state.SetItemsProcessed(state.iterations() * (kN / 2));
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(kN / 2), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
  state.counters["input_over_mask_db"] =
      10.0 * std::log10(std::max(stage->lastWorstExcess, 1e-12f));
}
BENCHMARK(BM_MpxMaskStage)->MinTime(0.5);

// The iterative clip stage on frames of 4,096 (a hop of 2,048 new stereo
// samples each, as the chain runs it), with the engines' or the composite
// clips and channel 1's jobs on the calling thread or on a chain worker;
// the limit spectra are open, the segment curve on. Reports ns per new
// stereo sample and the output's peak over full scale (dB).
void BM_IterativeClipStage(benchmark::State& state) {
  Setup s;
  const bool engineClip = state.range(0) != 0;
  const bool threaded = state.range(1) != 0;
  auto composite = std::make_unique<CompositeFilter>();
  composite->setSizeLog2(14);
  fillSubcarriers(*composite);
  auto runner = std::make_unique<ClipStageRunner>();
  auto stage = std::make_unique<IterativeClipStage>();
  ChannelRecord records[2];
  runner->composite = composite.get();
  runner->iterative = stage.get();
  runner->records = records;
  runner->threaded = threaded ? 1 : 0;
  runner->clip.setGeometry(12, float(kRate));
  runner->bandClip.engineClip = engineClip ? 1 : 0;
  runner->bandClip.envelope = s.levels.data();
  runner->bandClip.levels = s.levels.data();
  std::vector<float> limit(kN + 8, 1e30f);
  for (int32_t c = 0; c < 2; ++c) stage->lanes[c].limitSpectrum = limit.data();
  stage->settings.bassCurve = 3;
  std::unique_ptr<ChannelWorker> worker;
  records[1].takeBack = takeBackAsTheChain();
  if (threaded) worker = std::make_unique<ChannelWorker>(records[1]);
  std::vector<float> l(kN + 4), r(kN + 4);
  float* pair[2] = {l.data(), r.data()};
  int32_t frame = 0;
  float peak = 0.0f;
  for (auto _ : state) {
    std::copy_n(s.in[0].begin() + frame * kN, kN, l.begin());
    std::copy_n(s.in[1].begin() + frame * kN, kN, r.begin());
    stage->run(*runner, pair, 0);
    for (int32_t i = 0; i < kN; ++i)
      peak = std::max(peak, std::max(std::fabs(l[i]), std::fabs(r[i])));
    frame = (frame + 1) % 8;
  }
  worker.reset();
  state.SetItemsProcessed(state.iterations() * (kN / 2));
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(kN / 2), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
  state.counters["peak_over_full_scale_db"] = 20.0 * std::log10(peak / kFullScale);
}
BENCHMARK(BM_IterativeClipStage)
    ->ArgNames({"engine_clip", "threaded"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->MinTime(1.0);

// The twin clip stages' per-channel form as the runner's final stage calls
// it: frames of 4,096 (a hop of 2,048 new stereo samples each) after both
// channel engines' drive parts, eight iterations after four
// pre-iterations through the sixteenfold split, the Kelvomask off and on,
// channel 1's engine steps and half 2 of every split on the calling thread
// or on a chain worker. The drive parts are outside the timing. Reports ns
// per new stereo sample and the output's composite over that of full-scale
// mono (dB, each half periodic).
void BM_TwinClipStages(benchmark::State& state) {
  Setup s;
  const bool mask = state.range(0) != 0;
  const bool threaded = state.range(1) != 0;
  auto composite = std::make_unique<CompositeFilter>();
  composite->setSizeLog2(14);
  fillSubcarriers(*composite);
  auto runner = std::make_unique<ClipStageRunner>();
  auto stage = std::make_unique<TwinClipStage>();
  ChannelRecord records[2];
  runner->composite = composite.get();
  runner->records = records;
  runner->threaded = threaded ? 1 : 0;
  runner->clip.setGeometry(12, float(kRate));
  std::fill(runner->clipLevels, runner->clipLevels + kN, 1.0f);
  std::unique_ptr<clip::ChannelClipDriver> drivers[2];
  std::vector<float> work[2], spectrum[2], out[2], frames[8][2];
  for (int32_t c = 0; c < 2; ++c) {
    drivers[c] = std::make_unique<clip::ChannelClipDriver>();
    work[c].assign(16 * kN, 0.0f);
    spectrum[c].assign(kN + 4, 0.0f);
    out[c].assign(kN, 0.0f);
    drivers[c]->fftWork = work[c].data();
  }
  // The drive parts of the eight frames, once.
  for (int32_t f = 0; f < 8; ++f)
    for (int32_t c = 0; c < 2; ++c) {
      const float* x = s.in[c].data() + f * kN;
      drivers[c]->drivePart(float(kRate), 12, spectrum[c].data(), x, x, out[c].data(), 0, nullptr);
      const float* w = drivers[c]->passEngine().frames[0];
      frames[f][c].assign(w, w + kN);
      stage->engines[c] = &drivers[c]->passEngine();
    }
  std::unique_ptr<ChannelWorker> worker;
  records[1].takeBack = takeBackAsTheChain();
  if (threaded) worker = std::make_unique<ChannelWorker>(records[1]);
  const clip::DriveResults d = drivers[0]->results;
  int32_t frame = 0;
  double over = -100.0;
  for (auto _ : state) {
    for (int32_t c = 0; c < 2; ++c)
      std::copy(frames[frame][c].begin(), frames[frame][c].end(),
                drivers[c]->passEngine().frames[0]);
    const int32_t k =
        stage->clipIterationsPerChannel(*runner, nullptr, true, d.overlapN, 0.0f, 0.0f,
                                        d.overlap1024, 8, 0, 8, mask, false, false, false);
    if (frame == 0) {
      state.PauseTiming();
      const float* l = drivers[0]->passEngine().frames[k];
      const float* r = drivers[1]->passEngine().frames[k];
      over = std::max(over, std::max(compositeOverDb(l, r, kN / 2),
                                     compositeOverDb(l + kN / 2, r + kN / 2, kN / 2)));
      state.ResumeTiming();
    }
    frame = (frame + 1) % 8;
  }
  worker.reset();
  state.SetItemsProcessed(state.iterations() * (kN / 2));
  state.counters["ns_per_sample"] = benchmark::Counter(
      double(kN / 2), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_sample"] = 1e9 / kRate;
  state.counters["composite_over_db"] = over;
}
BENCHMARK(BM_TwinClipStages)
    ->ArgNames({"kelvomask", "threaded"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->MinTime(1.0);

}  // namespace

}  // namespace quillon

BENCHMARK_MAIN();
