// The operator's "CPU threads" choice on a running instance: set through
// the model as a "/json" request sets it, taken by the supervisor's round,
// it decides how many processing threads run blocks; a steady tone keeps
// flowing across the changes; a new record starts at the machine's count.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dsp/fft.h"
#include "params/instance_model.h"
#include "params/model/choice_item.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/remote_request.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"
#include "processing/block_entry.h"
#include "processing/collect_thread.h"
#include "processing/load_estimate.h"
#include "processing/processing_instance.h"
#include "processing/processing_thread.h"
#include "runtime/instance.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr int kHop = 2048;             // frames per block at the factory frame size (4096)
constexpr double kAmplitude = 8000.0;  // processing scale (full 32,768)
constexpr double kToneHz = 1000.0;
constexpr int kSlots = 7;

int processorsOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

// The start count as documented: as many as the processors, at least one,
// at most two (a dual-core machine shares the work between two threads).
int32_t documentedStartCount(int processors) {
  return static_cast<int32_t>(std::min(std::max(processors, 1), 2));
}

// An instance with its model, the programme bypassed, fed a steady stereo
// tone in chunks as the sound-card loop would; the test thread plays the
// supervisor's round between chunks.
class RunningInstance {
 public:
  RunningInstance() {
    createFftSetups();
    p = new ProcessingInstance("/tmp", "/tmp/ql-cpu-threads-test/");
    p->order = 12;
    p->startProcessing(false);
    instance = createInstanceModel(p, 0);
    Model& m = model();
    if (auto* bypass = dynamic_cast<PBool*>(m.getParam(PARAM_Bypass))) bypass->setValue(1);
    m.passes.copyValuesToProcessing(m);
    rt.common = p;
    p->superviseChains();
  }
  ~RunningInstance() {
    p->normalCollect->stop();
    rt.common = nullptr;
    destroyInstanceModel(instance);
    delete p;
    releaseFftSetups();
  }
  Model& model() { return *instance.model; }

  // The choice's text as a "/json" request sends it; false when the choice
  // refuses it (the request then changes nothing).
  bool setThreads(const char* text) {
    Model& m = model();
    auto* choice = dynamic_cast<PEnum*>(m.getParam(PARAM_cpu_nof_threads));
    if (choice == nullptr || choice->parseValue(text) == kNoOption) return false;
    RemoteRequest request;
    request.view = 1;
    choice->applyJson(&request, text);
    m.passes.copyValuesToProcessing(m);
    return true;
  }
  int32_t shownThreads() {
    auto* choice = dynamic_cast<PEnum*>(model().getParam(PARAM_cpu_nof_threads));
    return choice ? choice->live : -1;
  }

  // Plays `frames` of the tone (phase kept across calls) and keeps the
  // first channel of the output.
  void play(int frames) {
    const int chunk = 1000;
    std::vector<float> in(2 * chunk), out(2 * chunk);
    const int channels[4] = {2, 0, 0, 0};
    for (int at = 0; at < frames; at += chunk) {
      const int n = std::min(chunk, frames - at);
      for (int i = 0; i < n; ++i, ++played) {
        const double x = kAmplitude * std::sin(2.0 * kPi * kToneHz * played / kRate);
        in[2 * i] = static_cast<float>(x);
        in[2 * i + 1] = static_cast<float>(played % 32768 - 16384);
      }
      float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
      Modify_samples(rt, sources, out.data(), n, channels, kRate);
      for (int i = 0; i < n; ++i) output.push_back(out[2 * i]);
      for (int i = 0; i < n; ++i) code.push_back(out[2 * i + 1]);
    }
  }

  // Each slot's place in its ring of block loads (one step per block).
  std::array<int32_t, kSlots> blocksPerSlot() const {
    std::array<int32_t, kSlots> n{};
    for (int k = 0; k < kSlots; ++k) {
      const ProcessingThread* t = p->normalCollect->thread(k);
      n[k] = t ? t->load.historyIndex.load() : 0;
    }
    return n;
  }

  InstanceRuntime rt;
  ProcessingInstance* p = nullptr;
  InstanceModel instance;
  long long played = 0;
  std::vector<float> output;
  std::vector<float> code;
};

struct ThreadCase {
  const char* text;  // what the request sends
  bool accepted;
  int32_t runs;  // the threads that then run blocks
};

// From the start count up to the top, down, and requests the choice has no
// option for: they change nothing. Seven is more than this machine's
// processors under the project's test CPU set (four): the path still runs
// seven, the count asked for.
TEST(CpuThreadsSetting, TheChosenCountOfThreadsRunsBlocks) {
  RunningInstance run;
  std::printf("%d processors\n", processorsOfThisProcess());
  const ThreadCase cases[] = {
      {"1", true, 1},  {"3", true, 3},  {"7", true, 7}, {"2", true, 2},
      {"9", false, 2}, {"0", false, 2}, {"1", true, 1}, {"4", true, 4},
  };
  run.play(kRate / 2);
  for (const ThreadCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run.setThreads(c.text), c.accepted);
    EXPECT_EQ(run.shownThreads(), c.runs);
    EXPECT_EQ(loadSetting(run.p->settings->PARAM_cpu_nof_threads), c.runs);
    run.p->superviseChains();
    EXPECT_EQ(run.p->processingThreads, c.runs);
    // The rotation under way ends first (at most a block per slot), then a
    // window of
    // blocks in which exactly the slots below the count run.
    run.play((kSlots + 2) * kHop);
    const auto before = run.blocksPerSlot();
    run.play(8 * c.runs * kHop);
    const auto after = run.blocksPerSlot();
    for (int k = 0; k < kSlots; ++k) {
      // Far fewer blocks than the ring holds ran in the window.
      const int32_t ran = (after[k] - before[k] + kLoadHistoryLength) % kLoadHistoryLength;
      if (k < c.runs)
        EXPECT_GT(ran, 0) << "slot " << k << " ran no block";
      else
        EXPECT_EQ(ran, 0) << "slot " << k << " ran blocks";
    }
    EXPECT_EQ(run.p->normalCollect->activeThreadsSeen.load(), c.runs);
  }
}

// The count goes 1 -> 3 -> 2 -> 1 and on through 2, 3, 7, 1 and 4 during
// play. The bypassed path returns the input delayed by one block per
// thread and one more (the in-place return path): the left channel carries
// a tone, the right a ramp that names the frame it came from, so every
// output frame shows its delay. Each frame is either silence or the input
// at a delay between those of the counts before and after the last change,
// always later input than the frame before (no programme again, none
// older), the tone at its level; silence comes only after a rise, no
// longer than the blocks the delay grows by. The supervisor's
// round runs either between two chunks, in the middle of a block, or on
// its own thread while the chunks go in, as in the program.
class ToneAcrossChanges : public testing::TestWithParam<bool> {};

TEST_P(ToneAcrossChanges, FlowsOnWhileTheCountChanges) {
  const bool ownThread = GetParam();
  RunningInstance run;
  run.play(kRate);  // past the start's fade-in
  struct Change {
    int32_t from, to;
    size_t at;  // output frame from which the new count may run
  };
  std::vector<Change> changes;
  const int32_t startCount = run.p->processingThreads;
  int32_t count = startCount;
  const size_t first = run.output.size();
  std::atomic<bool> done{false};
  std::thread supervisor;
  if (ownThread) {
    supervisor = std::thread([&] {
      while (!done.load()) {
        run.p->superviseChains();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (int32_t next : {1, 3, 2, 1, 2, 3, 7, 1, 4}) {
    EXPECT_TRUE(run.setThreads(std::to_string(next).c_str()));
    if (ownThread) {
      // The chunks go on until the round has taken the count (building
      // chains takes it longer than this test takes for many blocks). The
      // drivers may take it at any derivation once it is stored, the
      // periodic ones inside a chunk too: it may run from the start of the
      // chunk after which the test saw it.
      size_t chunkStart = run.output.size();
      for (int k = 0; k < 2000 && std::atomic_ref<int32_t>(run.p->processingThreads).load() != next;
           ++k) {
        chunkStart = run.output.size();
        run.play(1000);
      }
      changes.push_back({count, next, chunkStart});
    } else {
      run.play(3 * kHop + 517);
      run.p->superviseChains();
      changes.push_back({count, next, run.output.size()});
    }
    count = next;
    run.play(kRate / 2);
  }
  done.store(true);
  if (supervisor.joinable()) supervisor.join();
  size_t c = 0, silent = 0, frames = 0;
  // The programme never goes back: each frame comes from a later input
  // frame than the one before it.
  long long lastSource = -1;
  std::vector<size_t> longestSilence(changes.size(), 0);
  for (size_t i = first; i < run.output.size(); ++i) {
    while (c + 1 < changes.size() && changes[c + 1].at <= i) ++c;
    const bool after = i >= changes[c].at;
    // Before the first change's round only the start count runs.
    const int32_t before = after ? changes[c].from : startCount;
    const int32_t now = after ? changes[c].to : startCount;
    const float left = run.output[i], right = run.code[i];
    if (left == 0.0f && right == 0.0f) {
      if (after) longestSilence[c] = std::max(longestSilence[c], ++silent);
      continue;
    }
    silent = 0;
    ++frames;
    const long long source =
        static_cast<long long>(i) -
        (((static_cast<long long>(i) - std::llround(right + 16384.0)) % 32768 + 32768) % 32768);
    const long long delay = static_cast<long long>(i) - source;
    // Whole blocks, from the new count's delay to the old one's: a fall may
    // pass through the counts between while the rotation drains.
    const long long fewest = (std::min(before, now) + 1) * kHop;
    const long long most = (std::max(before, now) + 1) * kHop;
    const bool known = delay % kHop == 0 && delay >= fewest && delay <= most;
    const double tone = kAmplitude * std::sin(2.0 * kPi * kToneHz * double(source) / kRate);
    if (!known || source <= lastSource || std::fabs(left - tone) > 1.0) {
      ADD_FAILURE() << "frame " << i - first << ": delay " << delay << " (" << before << " -> "
                    << now << " threads), from frame " << source << " after " << lastSource
                    << ", tone " << left << " for " << tone;
      return;
    }
    lastSource = source;
  }
  EXPECT_GT(frames, run.output.size() - first - 16 * kHop);
  for (size_t k = 0; k < changes.size(); ++k) {
    const int32_t rise = std::max(changes[k].to - changes[k].from, 0);
    EXPECT_LE(longestSilence[k], static_cast<size_t>(rise * kHop))
        << changes[k].from << " -> " << changes[k].to;
    std::printf("%d -> %d threads: %zu frames of silence\n", changes[k].from, changes[k].to,
                longestSilence[k]);
  }
  EXPECT_EQ(run.p->processingThreads, 4);
}

INSTANTIATE_TEST_SUITE_P(CpuThreadsSetting, ToneAcrossChanges, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "SupervisorOnItsOwnThread"
                                             : "SupervisorBetweenChunks";
                         });

// A first start shows and runs the machine's count, and the supervisor's
// round keeps it.
TEST(CpuThreadsSetting, AFirstStartShowsAndRunsTheMachinesCount) {
  RunningInstance run;
  const int32_t expected = documentedStartCount(processorsOfThisProcess());
  EXPECT_EQ(run.shownThreads(), expected);
  EXPECT_EQ(loadSetting(run.p->settings->PARAM_cpu_nof_threads), expected);
  run.play(4 * kHop);
  run.p->superviseChains();
  EXPECT_EQ(run.p->processingThreads, expected);
  run.play(8 * kHop);
  EXPECT_EQ(run.p->normalCollect->activeThreadsSeen.load(), expected);
}

// A new record's count follows the CPU set of the thread that makes it.
TEST(CpuThreadsSetting, ANewRecordStartsAtItsCpuSetsCount) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  for (int n : {1, 2, 3, 4}) {
    if (n > static_cast<int>(cpus.size())) break;
    int32_t started = -1;
    std::thread maker([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int k = 0; k < n; ++k) CPU_SET(cpus[k], &some);
      if (pthread_setaffinity_np(pthread_self(), sizeof some, &some) != 0) return;
      const auto* record = new ProcessingSettings();
      started = record->PARAM_cpu_nof_threads;
      delete record;
    });
    maker.join();
    EXPECT_EQ(started, documentedStartCount(n)) << n << " processors";
  }
}

}  // namespace
}  // namespace quillon
