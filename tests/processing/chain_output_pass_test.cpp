#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain_path.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/scratch.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_run.h"
#include "processing/chain/chain_worker.h"
#include "processing/chain/emphasis_filter.h"
#include "processing/chain/main_chain.h"
#include "processing/frame_work.h"
#include "processing/path_layout.h"

namespace quillon {

namespace {

using namespace chain_test;

}  // namespace

namespace {

// One call a recorder saw: the method, the marks of its binding and the
// low-pass cut-off it was asked for.
struct RecordedCall {
  std::string method;
  int32_t wait, set;
  float cutoff;
  bool operator==(const RecordedCall&) const = default;
};

// Passes the signal through (without the clipper's own block order) and
// records each call; it stands in for clippers, filters, the AGC and
// plain stages alike.
template <class Kind>
class RecorderOf : public Kind {
 public:
  RecorderOf() { this->enable = 1; }
  void process(StageCall& call) override { record("process", call); }
  void record(const char* method, StageCall& call, float cutoff = 0.0f) {
    ChainStage::process(call);
    calls.push_back({method, call.binding.waitMark, call.binding.setMark, cutoff});
  }
  std::vector<RecordedCall> calls;
};

class CallRecorder : public RecorderOf<ClipperStage> {
 public:
  using Call = RecordedCall;
  void processMpx(StageCall& call) override { record("mpx", call); }
};

class FilterRecorder : public RecorderOf<FramedFilterStage> {
 public:
  void filter(StageCall& call, const FilterRequest& request) override {
    record("filter", call, request.lowpassHz);
  }
};

class AgcRecorder : public RecorderOf<AgcStage> {
 public:
  void processGain(StageCall& call) override { record("gain", call); }
};

template <class Recorder = CallRecorder, bool LowLatency>
Recorder* recordLocal(Path<LowLatency>& p, ChainLocal k) {
  auto* r = new Recorder();
  p.chains[0]->installLocal(k, r);
  return r;
}

// A pass row made safe: every sample against the plain rule (outside
// +-4e27 or NaN to 0, else held within +-3.9e27), bit for bit, for the
// values at and beside both bounds, subnormals, signed zeros, NaNs and
// infinities, at row lengths off the blocks of four.
TEST(ChainOutputPass, CleanedRowsKeepTheBitsOfThePlainRule) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f,
                          -0.0f,
                          1e-40f,
                          -1e-42f,
                          std::numeric_limits<float>::min(),
                          0.5f,
                          -32768.0f,
                          3.9e27f,
                          std::nextafter(3.9e27f, inf),
                          -std::nextafter(3.9e27f, inf),
                          std::nextafter(4.0e27f, 0.0f),
                          4.0e27f,
                          -4.0e27f,
                          -std::nextafter(4.0e27f, 0.0f),
                          1e30f,
                          inf,
                          -inf,
                          std::bit_cast<float>(0x7fc01234u),
                          std::bit_cast<float>(0xff800001u)};
  constexpr int32_t kValues = sizeof values / sizeof values[0];
  for (int32_t n = 0; n <= 3 * kValues; ++n) {
    std::vector<float> row(n + 1, 7.0f), want(n);
    for (int32_t i = 0; i < n; ++i) {
      row[i] = values[(i * 7) % kValues];
      const float v = row[i];
      want[i] = v > -4.0e27f && v < 4.0e27f ? std::clamp(v, -3.9e27f, 3.9e27f) : 0.0f;
    }
    chain_run::cleanPassRow(row.data(), n);
    for (int32_t i = 0; i < n; ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(row[i]), std::bit_cast<uint32_t>(want[i]))
          << "n " << n << " at " << i << " value " << values[(i * 7) % kValues];
    EXPECT_EQ(row[n], 7.0f) << "wrote past the row, n " << n;
  }
}

TEST(ChainOutputPass, EnginesMarksAndGainsFollowThePass) {
  using Calls = std::vector<CallRecorder::Call>;
  const int32_t n = 1024;
  struct Case {
    const char* what;
    uint8_t fm, secondPass, amStereo, shared, bs412;
    int32_t mode;
    Calls f, f5, sharedCalls;
    float mainGain;
  };
  const Calls none;
  const Case cases[] = {
      {"one streaming pass on engine F",
       0,
       0,
       0,
       0,
       0,
       0,
       {{"process", 34, 35, 0}},
       none,
       none,
       1.0f},
      {"two passes: F, then F5",
       1,
       0,
       0,
       0,
       0,
       6,
       {{"process", 34, 35, 0}},
       {{"process", 37, 38, 0}},
       none,
       1.0f},
      {"mid/side form: two calls of F",
       0,
       0,
       1,
       0,
       0,
       0,
       {{"process", 34, 33, 0}, {"process", 34, 35, 0}},
       none,
       none,
       1.0f},
      {"shared clipper on the streaming route",
       0,
       0,
       0,
       1,
       0,
       0,
       none,
       none,
       {{"process", 40, 41, 0}},
       1.0f},
      {"BS.412 pass gain", 0, 0, 0, 0, 1, 0, {{"process", 34, 35, 0}}, none, none, 1.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path<false> p(n, 1);
    ChainStages& s = *p.stages;
    s.controls.fmOn = c.fm;
    s.controls.secondPass = c.secondPass;
    s.controls.processingMode = c.mode;
    s.controls.bs412Final = c.bs412;
    s.controls.bs412Location = 1;
    s.enables[kEnAmStereo] = c.amStereo;
    s.useSharedClipper = c.shared;
    s.bs412MaxDeviation = 60.0f;
    auto* shared = new CallRecorder();
    s.install(kSlotSharedClipper, shared);
    CallRecorder* f = recordLocal(p, kLocalFinalClipper);
    CallRecorder* f5 = recordLocal(p, kLocalSecondPassClipper);
    uint32_t state = s.noiseState;
    std::vector<float> x = testBlock(n, 5);
    const std::vector<float> in = withNoise(x, n, &state);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(f->calls, c.f);
    EXPECT_EQ(f5->calls, c.f5);
    EXPECT_EQ(shared->calls, c.sharedCalls);
    EXPECT_EQ(s.outputPathSwitch.load(), c.shared);
    EXPECT_EQ(s.publishedClipper.load(), c.shared ? static_cast<ChainStage*>(shared) : f);
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_NEAR(x[ch * kRow + i], c.mainGain * in[ch * kRow + i], 1e-6f) << ch << " " << i;
      }
    }
  }
}

// Stands in for engine F as the final clipper keeps the block order: it
// waits on both lanes until the block before has passed the call's wait
// mark, holds the mark before the call's done mark until it returns, then
// publishes the done mark. The probes of a path share their counts of
// calls inside at once; the call numbered `holdCall` stays up to a second
// for another to come in.
class EngineOrderProbe : public ClipperStage {
 public:
  EngineOrderProbe(std::atomic<int32_t>& inside, std::atomic<int32_t>& most, int32_t holdCall)
      : inside_(inside), most_(most), holdCall_(holdCall) {
    enable = 1;
  }
  void process(StageCall& call) override {
    const StageBinding& b = call.binding;
    for (int32_t lane = 0; lane < 2; ++lane)
      b.order->waitStage(b.thread, b.waitMark, b.setMark - 1, lane);
    const int32_t in = inside_.fetch_add(1) + 1;
    if (in > most_.load()) most_.store(in);
    if (calls_++ == holdCall_) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (most_.load() < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ChainStage::process(call);
    inside_.fetch_sub(1);
    for (int32_t lane = 1; lane >= 0; --lane) b.order->signalStage(b.thread, b.setMark, lane);
  }
  int32_t calls() const { return calls_; }

 private:
  std::atomic<int32_t>& inside_;
  std::atomic<int32_t>& most_;
  int32_t holdCall_;
  int32_t calls_ = 0;
};

// Engine F's history is carried from block to block: the next block's
// first call must not come in while this block is still in its last one,
// the mid/side call of an AM stereo pass included.
TEST(ChainOutputPass, ConsecutiveBlocksTakeTurnsInEngineF) {
  struct Case {
    uint8_t amStereo;
    int32_t calls;
  };
  for (const Case c : {Case{1, 2}, Case{0, 1}}) {
    SCOPED_TRACE(c.amStereo ? "mid/side form" : "one call");
    Path<false> p(1024, 2);
    p.fw.blockOrder.waitLimitMs = 60000;  // the probe's hold must not end a wait
    p.stages->enables[kEnAmStereo] = c.amStereo;
    std::atomic<int32_t> inside{0}, most{0};
    EngineOrderProbe* probes[2];
    for (int32_t t = 0; t < 2; ++t) {
      probes[t] = new EngineOrderProbe(inside, most, t == 0 ? c.calls - 1 : -1);
      p.chains[t]->installLocal(kLocalFinalClipper, probes[t]);
    }
    std::vector<float> x0 = testBlock(1024, 0), x1 = testBlock(1024, 1);
    std::thread a([&] { p.runBlock(0, 0, x0.data()); });
    std::thread b([&] { p.runBlock(1, 1, x1.data()); });
    a.join();
    b.join();
    EXPECT_EQ(probes[0]->calls(), c.calls);
    EXPECT_EQ(probes[1]->calls(), c.calls);
    EXPECT_EQ(most.load(), 1) << "both blocks in engine F at once";
    EXPECT_EQ(p.fw.blockOrder.gaveUp.load(), 0);
  }
}

// The output-path switch is handed from the block whose pass used the shared
// clipper to the next block's 412-2, which takes it: it is left set only when
// the later block used the shared clipper itself.
TEST(ChainOutputPass, NextBlockTakesTheOutputPathSwitch) {
  struct Case {
    uint8_t first, second;
  };
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{0, 1}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << int(c.first) << " then " << int(c.second));
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    s.install(kSlotSharedClipper, new CallRecorder());
    s.useSharedClipper = c.first;
    std::vector<float> x = testBlock(1024, 1);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(s.outputPathSwitch.load(), c.first);
    s.useSharedClipper = c.second;
    x = testBlock(1024, 2);
    p.runBlock(0, 1, x.data());
    EXPECT_EQ(s.outputPathSwitch.load(), c.second);
  }
}

TEST(ChainOutputPass, MpxStageAndShortLimitTime) {
  struct Case {
    int32_t outputMode;
    float limitTime;
    size_t mpxCalls, removerCalls, bandLimitCalls;
  };
  for (const Case c : {Case{3, 100.0f, 1, 1, 0}, Case{4, 50.0f, 0, 2, 1}}) {
    SCOPED_TRACE(c.outputMode);
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    s.controls.fmOn = 1;
    s.enables[kEnHardLimit] = 1;
    s.outputMode = c.outputMode;
    s.hardLimitTime = c.limitTime;
    s.fmLowpassOn = 1;
    s.fmLowpassHz = 15000.0f;
    auto* mpx = new CallRecorder();
    s.install(kSlotMpxClipper, mpx);
    CallRecorder* remover = recordLocal(p, kLocalPeakRemover);
    FilterRecorder* bandLimit = recordLocal<FilterRecorder>(p, kLocalBandLimit);
    std::vector<float> x = testBlock(1024, 1);
    p.runBlock(0, 0, x.data());
    ASSERT_EQ(mpx->calls.size(), c.mpxCalls);
    if (c.mpxCalls) {
      EXPECT_EQ(mpx->calls[0].method, "mpx");
    }
    EXPECT_EQ(remover->calls.size(), c.removerCalls);
    ASSERT_EQ(bandLimit->calls.size(), c.bandLimitCalls);
    if (c.bandLimitCalls) {
      EXPECT_EQ(bandLimit->calls[0].cutoff, 15500.0f);
    }
    EXPECT_EQ(s.compositeGain.load(), 1.0f);
  }
}

}  // namespace

namespace {

TEST(ChainAgc, DriveMatrixAndSeparateAgcShapeTheAgcInputAndOutput) {
  struct Case {
    float drive;
    uint8_t matrix;
    float k;
    uint8_t separate;
    float ll, lr, rl, rr;
  };
  const Case cases[] = {
      {1.0f, 0, 1.0f, 0, 1.0f, 0.0f, 0.0f, 1.0f},
      {2.0f, 0, 1.0f, 1, 2.0f, 0.0f, 0.0f, 2.0f},
      // Mid/side with the side halved on the way out: L' = 1.5 L + 0.5 R.
      {2.0f, 1, 0.5f, 0, 1.5f, 0.5f, 0.5f, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drive << " matrix " << int(c.matrix));
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    s.enables[kEnAgc] = 1;
    s.enables[kEnSeparateAgc] = c.separate;
    s.agcDrive = c.drive;
    s.agcMatrix = c.matrix;
    s.agcMatrixStereo = c.k;
    auto* agc = new AgcRecorder();
    s.install(kSlotAgc, agc);
    uint32_t state = s.noiseState;
    std::vector<float> x = testBlock(1024, 3);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    const std::vector<std::string> ops = c.separate ? std::vector<std::string>{"gain", "process"}
                                                    : std::vector<std::string>{"process"};
    ASSERT_EQ(agc->calls.size(), ops.size());
    for (size_t k = 0; k < ops.size(); ++k) EXPECT_EQ(agc->calls[k].method, ops[k]);
    for (int32_t i = 0; i < 1024; ++i) {
      const float l = in[i], r = in[kRow + i];
      ASSERT_NEAR(x[i], c.ll * l + c.lr * r, 1e-6f) << i;
      ASSERT_NEAR(x[kRow + i], c.rl * l + c.rr * r, 1e-6f) << i;
    }
  }
}

}  // namespace

namespace {

TEST(ChainFinalClip, OutputCTakesTheClippedBlockOnlyWithTwoPasses) {
  struct Case {
    int32_t mode;
    uint8_t fm;
    bool copied;
    uint8_t flagC;
  };
  for (const Case c : {Case{6, 1, true, 1}, Case{1, 1, false, 0}}) {
    SCOPED_TRACE(c.mode);
    const int32_t n = 1024;
    Path<false> p(n, 1);
    BlockControls& k = p.stages->controls;
    k.processingMode = c.mode;
    k.fmOn = c.fm;
    // Pass 1 clips the main buffer by 2; output C must keep the block as FC left it.
    p.chains[0]->installLocal(kLocalFinalClipper, new GainStage(2.0f));
    std::fill(p.outputs[0].outC.begin(), p.outputs[0].outC.end(), 7.0f);
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(n, 6);
    const std::vector<float> in = withNoise(x, n, &state);
    p.outputs[0].flagC = 9;
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(p.outputs[0].flagC, c.flagC);
    EXPECT_EQ(p.stages->secondOutput, c.copied ? 1 : 0);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_FLOAT_EQ(x[i], 2.0f * in[i]) << i;
      ASSERT_FLOAT_EQ(p.outputs[0].outC[i], c.copied ? in[i] : 7.0f) << i;
    }
  }
}

}  // namespace

namespace {

TEST(ChainFinalClip, DeesserFollowsThePreEmphasisSwitch) {
  for (uint8_t preEmphasis : {0, 1}) {
    SCOPED_TRACE(int(preEmphasis));
    Path<false> p(1024, 1);
    p.stages->enables[kEnDeesser] = 1;
    p.stages->controls.fmPreEmphasis = preEmphasis;
    auto* one = new CallRecorder();
    auto* two = new CallRecorder();
    p.stages->install(kSlotOnePassDeesser, one);
    p.stages->install(kSlotTwoPassDeesser, two);
    std::vector<float> x = testBlock(1024, 2);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(one->calls.size(), preEmphasis ? 0u : 1u);
    EXPECT_EQ(two->calls.size(), preEmphasis ? 1u : 0u);
  }
}

}  // namespace

}  // namespace quillon
