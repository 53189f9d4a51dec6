// The whole processor on one programme: the program's real start-up with the
// factory-default settings (a first start loads the built-in presets), a
// plug-in host feeding a deterministic stereo programme through the main
// input and taking the Normal output as fast as the instance processes.
// Reported per run: the real-time factor against the process's CPU time
// (every thread of the instance: paths, workers, devices, model), against
// wall time, the peak resident memory (also without the bench's own audio
// vectors) and the context switches per 256 frames. Under callgrind
// (--instr-atstart=no) only the exchange is counted, so the instruction
// count is that of the audio alone.
//
//   bench_params_whole_chain [--benchmark_filter=...]
//   QL_CHAIN_SECONDS=10   seconds of programme per run (default 60)
//   QL_CHAIN_MADE_SECONDS=20  make that much programme and feed the first
//                         QL_CHAIN_SECONDS of it (the programme is the same
//                         signal whatever its length): a count of the whole
//                         process (scripts/bench-chain-arm.sh takes the
//                         difference of two lengths) then leaves out the
//                         making, as callgrind's count of the exchange does
//   QL_CHAIN_SWITCHES=1   also per thread: switches and processor time, and
//                         the resident memory before and after the start
//   QL_CHAIN_DIGEST=1     also a 64-bit digest of the returned audio's bits:
//                         a change made for speed must leave it as it was
//                         (with what the I/O dropped or waited out)
//   QL_CHAIN_DUMP=FILE    also the returned audio, interleaved floats
//   QL_CHAIN_HOST_POLL=1  the host polls every 200 us when idle, as it did
//                         before it waited about two blocks (for comparing
//                         what its wake-ups cost the one-core figures)
//   QL_CHAIN_PERF_CONTROL=FIFO  write "enable" and "disable" to perf's control
//                         fifo around the exchange, so that a profile started
//                         with `perf record -D -1 --control=fifo:FIFO` holds the
//                         audio alone (the start-up and preset load left out)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio_io/io_configuration.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "process_figures.h"
#include "program_fixture.h"
#include "support/first_start_run.h"
#include "support/music_programme.h"

namespace quillon {

namespace {

using process_figures::cpuSeconds;
using process_figures::residentMb;

// The records of the main input and of the first Normal output.
constexpr int32_t kMainInputRecord = 2;
constexpr int32_t kNormalOutputRecord = 4;

double programmeSeconds() {
  const char* text = std::getenv("QL_CHAIN_SECONDS");
  const double s = text ? std::atof(text) : 60.0;
  return s >= 5.0 ? s : 5.0;
}

// Voluntary plus involuntary context switches of every thread so far.
int64_t contextSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<int64_t>(u.ru_nvcsw) + static_cast<int64_t>(u.ru_nivcsw);
}

// Context switches and user and system CPU seconds per thread, by its name
// (the system's 15 characters) and id: the processing threads of a path and
// the chains' workers share a name. Read from /proc; subtracting a snapshot
// taken before the run leaves the run's own.
struct ThreadUse {
  int64_t switches = 0;
  double user = 0.0, system = 0.0;
};
std::map<std::string, ThreadUse> useByThread() {
  std::map<std::string, ThreadUse> byName;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return byName;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    char name[64] = {};
    if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
      if (std::fgets(name, sizeof name, f) == nullptr) name[0] = 0;
      std::fclose(f);
    }
    name[std::strcspn(name, "\n")] = 0;
    ThreadUse& use = byName[std::string(name) + " " + entry->d_name];
    if (FILE* f = std::fopen((base + "/status").c_str(), "r")) {
      char line[256];
      long long v = 0;
      while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &v) == 1 ||
            std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &v) == 1)
          use.switches += v;
      }
      std::fclose(f);
    }
    if (FILE* f = std::fopen((base + "/stat").c_str(), "r")) {
      char line[1024] = {};
      if (std::fgets(line, sizeof line, f) != nullptr) {
        // Fields 14 and 15 (user and system ticks) follow the name's ')'.
        const char* rest = std::strrchr(line, ')');
        unsigned long long u = 0, k = 0;
        if (rest && std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                                &u, &k) == 2) {
          use.user += static_cast<double>(u) / tick;
          use.system += static_cast<double>(k) / tick;
        }
      }
      std::fclose(f);
    }
  }
  closedir(tasks);
  return byName;
}

double peakResidentMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The second programme: the neutral chain with the main processing
// stages switched on (AGC, Multiband 1, equaliser, single-band
// compressor, stereo image, highs exciter, bass clipper, final limiter,
// noise gate and the declipper's spectral restoration).
struct Switch {
  int32_t id;
  double value;
};
constexpr Switch kMainStages[] = {
    {PARAM_DualbandEnabled, 1},     {PARAM_multiband3_on, 1},       {PARAM_equalizer_on, 1},
    {PARAM_Singleband_on, 1},       {PARAM_StereoImage_Enabled, 1}, {PARAM_HE_on, 1},
    {PARAM_BassClipper_Enabled, 1}, {PARAM_FinalLimiterEnabled, 1}, {PARAM_NoiseEnabled, 1},
    {PARAM_declipper_on, 1},
};

// A switch already at its value counts as set (the fixture's setValue
// reports an unchanged value as refused; the neutral preset has the final
// limiter on already).
bool switchTo(ProgramFixture& program, const Switch& s) {
  Parameter* item = program.model()->getParam(s.id);
  if (auto* on = dynamic_cast<ValuedParameter<uint8_t>*>(item))
    if (on->live == static_cast<uint8_t>(s.value != 0)) return true;
  if (auto* choice = dynamic_cast<ValuedParameter<int32_t>*>(item))
    if (choice->live == static_cast<int32_t>(s.value)) return true;
  return program.setValue(s.id, s.value);
}

// threads 0: the instance's default processing-thread count; stages 0: the
// neutral chain (the "Transparent" preset: the final limiter alone),
// 1: the main stages on over it, 2: the factory preset a first start loads.
void BM_WholeChain(benchmark::State& state) {
  const int32_t threads = static_cast<int32_t>(state.range(0));
  const int64_t stages = state.range(1);
  const bool stagesOn = stages == 1;
  const double seconds = programmeSeconds();
  const int64_t frames = static_cast<int64_t>(seconds * PluginHost::kRate);
  const char* made = std::getenv("QL_CHAIN_MADE_SECONDS");
  const int64_t madeFrames =
      std::max(frames, made ? static_cast<int64_t>(std::atof(made) * PluginHost::kRate) : 0);
  std::vector<float> in = musicProgramme(madeFrames);
  in.resize(2 * static_cast<size_t>(frames));
  for (auto _ : state) {
    // A first start loads the built-in presets the program carries: each run
    // starts without the settings file the run before saved.
    const double residentBefore = residentMb();
    programBuiltInPresets = &builtInPresetTable;
    forgetSavedSettings();
    ProgramFixture program;
    program.loadSettingsAtStart = true;
    // The count the run used: the instance's own start value for the
    // default.
    int32_t used = threads;
    program.beforeDerive = [&](CommonBase& common) {
      if (threads > 0) common.processingThreads = threads;
      used = common.processingThreads;
    };
    program.beforeLoop = [&](InstanceIo& io) {
      for (int32_t index : {kMainInputRecord, kNormalOutputRecord}) {
        DeviceConfig& record = io.configuration->records[index];
        record.deviceSelection = {kSelectPlugin, kSelectPlugin};
        record.sampleRate = {PluginHost::kRate, PluginHost::kRate};
        record.ioEnabled = record.secondEnable = 1;
      }
    };
    if (!program.start(true)) {
      state.SkipWithError("the program did not start");
      return;
    }
    if (stages != 2 && !loadSettings(*program.model(), true, "00150_Quillon_-_Transparent.qls",
                                     ID_SAVE_AUDIO, false, -1)) {
      state.SkipWithError("the neutral preset did not load");
      return;
    }
    if (stagesOn) {
      for (const Switch& s : kMainStages) {
        if (!switchTo(program, s)) {
          state.SkipWithError(("stage switch " + std::to_string(s.id) + " was refused").c_str());
          return;
        }
      }
    }
    PluginHost host;
    if (!host.connect(program, kNormalOutput)) {
      state.SkipWithError(host.error.c_str());
      return;
    }
    // Touched before the clock starts: the pages of the returned audio
    // faulted in one by one during the exchange are the bench's cost, not
    // the instance's.
    host.taken.resize(in.size());
    host.taken.clear();
    // The host waits about two blocks when idle instead of polling every
    // 200 us (QL_CHAIN_HOST_POLL=1: the old polling, for comparison).
    host.paceIdle = std::getenv("QL_CHAIN_HOST_POLL") == nullptr;
    const double residentStarted = residentMb();
    const auto threadUse0 = useByThread();
    const int64_t switches0 = contextSwitches();
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const char* perfControl = std::getenv("QL_CHAIN_PERF_CONTROL");
    FILE* perf = perfControl ? std::fopen(perfControl, "w") : nullptr;
    if (perf != nullptr) {
      std::fputs("enable\n", perf);
      std::fflush(perf);
    }
    CALLGRIND_START_INSTRUMENTATION;
    // Under valgrind every thread shares one core and runs many times
    // slower: the limit for keeping up grows with it.
    const double limit = (RUNNING_ON_VALGRIND ? 600.0 : 60.0) * seconds;
    const bool kept = host.exchange(in, limit);
    CALLGRIND_STOP_INSTRUMENTATION;
    if (perf != nullptr) {
      std::fputs("disable\n", perf);
      std::fclose(perf);
    }
    // What the I/O dropped or waited out on the way (any of them makes the
    // output depend on timing).
    const IoCounters& counters = program.io()->counters;
    const int64_t ringWaits = counters.ringWaits.load(), dropped = counters.blocksDropped.load(),
                  timeouts = counters.deliveryTimeouts.load(),
                  lockMisses = counters.loopLockMisses.load();
    const double cpu = cpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const int64_t switches = contextSwitches() - switches0;
    const double residentAfter = residentMb();
    std::map<std::string, ThreadUse> threadUse = useByThread();
    for (auto& [name, use] : threadUse) {
      const auto before = threadUse0.find(name);
      if (before == threadUse0.end()) continue;
      use.switches -= before->second.switches;
      use.user -= before->second.user;
      use.system -= before->second.system;
    }
    program.stop();
    if (!kept) {
      state.SkipWithError("the instance did not keep up");
      return;
    }
    // The audio that went through in the measured stretch: what came back.
    const double audio = static_cast<double>(host.taken.size() / 2) / PluginHost::kRate;
    // Levels show that the programme went through (a silent chain costs less).
    auto rmsDb = [](const float* x, size_t n) {
      double e = 0.0;
      for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
      return 10.0 * std::log10(e / static_cast<double>(n > 0 ? n : 1) + 1e-30);
    };
    const size_t compared = std::min(in.size(), host.taken.size());
    state.counters["in_dbfs"] = rmsDb(in.data(), compared);
    state.counters["out_dbfs"] = rmsDb(host.taken.data(), compared);
    state.SetIterationTime(wall);
    state.counters["audio_s"] = audio;
    state.counters["threads_used"] = used;
    state.counters["cpu_s"] = cpu;
    state.counters["rt_factor_cpu"] = audio / cpu;
    state.counters["rt_factor_wall"] = audio / wall;
    state.counters["peak_rss_mb"] = peakResidentMb();
    // The instance's share: the peak less the bench's own programme and
    // returned audio.
    const double benchMb =
        static_cast<double>((in.capacity() + host.taken.capacity()) * sizeof(float)) / 1048576.0;
    state.counters["instance_mb"] = peakResidentMb() - benchMb;
    // Per 256-frame block of the programme (host thread included).
    const double blocks = audio * PluginHost::kRate / 256.0;
    state.counters["switches_per_block"] = static_cast<double>(switches) / blocks;
    if (const char* path = std::getenv("QL_CHAIN_DUMP")) {
      // The returned audio itself (interleaved floats), to find where two
      // runs part.
      if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(host.taken.data(), sizeof(float), host.taken.size(), f);
        std::fclose(f);
      }
    }
    if (std::getenv("QL_CHAIN_DIGEST")) {
      const uint64_t digest = floatBitsDigest(host.taken);
      std::printf(
          "  output digest %016llx over %zu samples (programme from frame %d; input chunks "
          "dropped %lld, output blocks dropped %lld, delivery time-outs %lld, loop lock misses "
          "%lld)\n",
          static_cast<unsigned long long>(digest), host.taken.size(), host.programmeStart,
          static_cast<long long>(ringWaits), static_cast<long long>(dropped),
          static_cast<long long>(timeouts), static_cast<long long>(lockMisses));
    }
    if (std::getenv("QL_CHAIN_SWITCHES")) {
      std::printf(
          "  resident memory %.0f MB before the start, %.0f MB started, %.0f MB after the run\n",
          residentBefore, residentStarted, residentAfter);
      for (const auto& [name, use] : threadUse) {
        if (use.switches > 0 || use.user + use.system > 0.0)
          std::printf("  %-24s %6.2f switches per block, CPU %.2f s user %.2f s system\n",
                      name.c_str(), static_cast<double>(use.switches) / blocks, use.user,
                      use.system);
      }
    }
    const std::string countText =
        threads > 0 ? std::to_string(threads) : "default (" + std::to_string(used) + ")";
    std::printf(
        "whole chain%s, %s processing threads: %.1f s of audio in %.2f s CPU (%.1fx real "
        "time), %.2f s wall (%.1fx), peak memory %.0f MB (%.0f MB without the bench's audio), "
        "%.1f context switches per block\n",
        stages == 1   ? " (main stages on)"
        : stages == 2 ? " (factory preset)"
                      : "",
        countText.c_str(), audio, cpu, audio / cpu, wall, audio / wall, peakResidentMb(),
        peakResidentMb() - benchMb, static_cast<double>(switches) / blocks);
  }
}

BENCHMARK(BM_WholeChain)
    ->ArgNames({"threads", "stages"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({0, 1})
    ->Args({0, 2})
    // Explicit counts for the thread-scaling figure (wall time against one
    // thread on the same preset, and the instruction overhead).
    ->Args({2, 2})
    ->Args({3, 2})
    ->Args({4, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

}  // namespace quillon
