// The long run: the whole program in this process, as bench/params_whole_chain.cpp
// starts it (a first start: the factory presets, the default thread count),
// fed programme through the plug-in host as fast as it takes it, for
// SOAK_HOURS hours of audio (default 24; fractions allowed). Meanwhile a
// client asks the web server for "/json" once a second and the factory
// audio preset is loaded again every 10 minutes of audio. Printed per hour
// of audio:
//   - resident memory and its growth over the hour (after the first hour
//     at most 1 MB an hour),
//   - CPU seconds per second of audio, raw and divided by the CPU time of a
//     fixed reference workload timed on the host's thread every 10 s of
//     audio through the hour (the normalised figure the same within 5 %
//     hour to hour): the machine is shared, and neighbours' load moves the
//     raw figure through the caches and the clock for the reference as for
//     the program, so their ratio tracks the program alone,
//   - output discontinuities: a sample step steeper than 1.5 times the
//     steepest step of a reference run (a fresh instance over the same
//     programme, no preset loads), or 64 frames or more frozen on both
//     channels (none),
//   - NaN/Inf samples (none), subnormal samples, and slow seconds: a second
//     of audio whose CPU time passed three times the hour's median with no
//     preset load in it, the mark of denormal arithmetic (none),
//   - the output level and the web server's answers.
// The programme is 5 minutes of bench/support's music-like programme, looped.
//
//   SOAK_HOURS=1 build/bench/bench/soak_params
//   SOAK_THREADS=FILE also writes each thread's CPU ticks (user, system) per hour.
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../process_figures.h"
#include "http_client.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/session_files.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "remote/http_server.h"
#include "runtime/services.h"
#include "support/first_start_run.h"
#include "support/music_programme.h"

namespace quillon {
namespace {

using process_figures::cpuSeconds;
using process_figures::residentMb;

constexpr int64_t kRate = PluginHost::kRate;
constexpr int64_t kLoopFrames = 5 * 60 * kRate;
constexpr int64_t kPresetEveryFrames = 10 * 60 * kRate;
constexpr int64_t kHourFrames = 3600 * kRate;
constexpr int32_t kFrozenFrames = 64;

// CPU time of the calling thread, s.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The fixed reference workload: the first 10 s of the programme through a
// cascade of biquad sections per channel and a peak follower into an
// output buffer, the kind of arithmetic the chain does over a few MB, as
// the chain's buffers are, that the hour's processing evicts between two
// runs (so each run meets the caches the neighbours leave, as the chain
// does), the same every time (a few milliseconds). Returns a figure of the
// output so that none of it is left out.
double referenceWork(const float* programme) {
  constexpr int kSections = 6;
  // Low-pass and high-pass sections at a few corners, stable and fixed.
  static const float kCoefficients[kSections][5] = {
      {0.2929f, 0.5858f, 0.2929f, -0.0000f, 0.1716f},
      {0.9150f, -1.8299f, 0.9150f, -1.8227f, 0.8372f},
      {0.0675f, 0.1349f, 0.0675f, -1.1430f, 0.4128f},
      {0.9565f, -1.9131f, 0.9565f, -1.9112f, 0.9150f},
      {0.1311f, 0.2622f, 0.1311f, -0.7478f, 0.2722f},
      {0.8371f, -1.6742f, 0.8371f, -1.6475f, 0.7009f}};
  constexpr int64_t kFrames = 10 * kRate;
  static std::vector<float> out(2 * kFrames);
  double figure = 0.0;
  for (int c = 0; c < 2; ++c) {
    float z1[kSections] = {}, z2[kSections] = {};
    float peak = 0.0f;
    for (int64_t k = 0; k < kFrames; ++k) {
      float x = programme[2 * k + c];
      for (int s = 0; s < kSections; ++s) {
        const float* b = kCoefficients[s];
        const float y = b[0] * x + z1[s];
        z1[s] = b[1] * x - b[3] * y + z2[s];
        z2[s] = b[2] * x - b[4] * y;
        x = y;
      }
      peak = std::max(std::fabs(x), peak * 0.9999f);
      out[2 * k + c] = x * peak;
    }
    figure += peak;
  }
  for (int64_t k = 0; k < 2 * kFrames; k += 97) figure += out[k];
  return figure;
}

// CPU ticks (user, system) of each thread of this process by thread id,
// with its name: where an hour's CPU went (SOAK_THREADS=FILE writes it).
struct ThreadTicks {
  std::string name;
  long long user = 0, system = 0;
};
std::vector<std::pair<int, ThreadTicks>> threadTicks() {
  std::vector<std::pair<int, ThreadTicks>> all;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return all;
  while (dirent* e = readdir(dir)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    char path[64], text[512] = {};
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // "tid (name) state ..." with utime and stime the 14th and 15th fields.
    const char* open = std::strchr(text, '(');
    const char* close = std::strrchr(text, ')');
    if (open == nullptr || close == nullptr) continue;
    ThreadTicks t;
    t.name.assign(open + 1, close);
    char state = 0;
    long long skip = 0;
    if (std::sscanf(close + 1, " %c %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld",
                    &state, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip,
                    &t.user, &t.system) == 13)
      all.push_back({tid, t});
  }
  closedir(dir);
  return all;
}

const char* factoryAudioPreset() {
  for (int32_t i = 0; i < builtInPresetTable.count; ++i)
    if (std::strncmp(builtInPresetTable.names[i], kFirstStartAudioPrefix,
                     std::strlen(kFirstStartAudioPrefix)) == 0)
      return builtInPresetTable.names[i];
  return nullptr;
}

// What the output showed over a stretch: steps, frozen runs, bad samples.
struct OutputWatch {
  double stepLimit = 0.0;  // 0: only measure
  double steepest = 0.0;
  int64_t steps = 0, frozen = 0, nonFinite = 0, subnormal = 0, frames = 0;
  double energy = 0.0;
  float last[2] = {};
  int32_t still = 0;
  bool started = false;
  int64_t skipFrames = 0;       // the start (fade-in, settling) is not judged
  std::vector<int64_t> events;  // frames (into the stretch) of the first faults

  void take(const float* left, const float* right, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      const float x[2] = {left[k], right[k]};
      bool same = started;
      for (int c = 0; c < 2; ++c) {
        if (!std::isfinite(x[c])) {
          ++nonFinite;
          continue;
        }
        if (std::fpclassify(x[c]) == FP_SUBNORMAL) ++subnormal;
        energy += static_cast<double>(x[c]) * x[c];
        const double step = std::fabs(static_cast<double>(x[c]) - last[c]);
        if (started && frames >= skipFrames) {
          steepest = std::max(steepest, step);
          if (stepLimit > 0.0 && step > stepLimit) {
            ++steps;
            if (events.size() < 8) events.push_back(frames);
          }
        }
        same = same && x[c] == last[c];
        last[c] = x[c];
      }
      started = true;
      still = same ? still + 1 : 0;
      if (still == kFrozenFrames && frames >= skipFrames) {
        ++frozen;
        if (events.size() < 8) events.push_back(frames);
      }
      ++frames;
    }
  }
};

struct Instance {
  ProgramFixture program;
  PluginHost host;
};

bool startInstance(Instance& run) {
  programBuiltInPresets = &builtInPresetTable;
  forgetSavedSettings();
  run.program.loadSettingsAtStart = true;
  run.program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  if (!run.program.start(true)) {
    std::fprintf(stderr, "soak: the program did not start\n");
    return false;
  }
  if (!run.host.connect(run.program, kNormalOutput)) {
    std::fprintf(stderr, "soak: %s\n", run.host.error.c_str());
    return false;
  }
  return true;
}

int soak() {
  const char* hoursText = std::getenv("SOAK_HOURS");
  const double hours = hoursText != nullptr ? std::atof(hoursText) : 24.0;
  const int64_t totalFrames =
      std::max<int64_t>(static_cast<int64_t>(hours * kHourFrames) / PluginHost::kBlock, 1) *
      PluginHost::kBlock;
  const char* preset = factoryAudioPreset();
  if (preset == nullptr) {
    std::fprintf(stderr, "soak: no factory audio preset among the built-in presets\n");
    return 1;
  }
  const std::vector<float> programme = musicProgramme(kLoopFrames);
  auto blockAt = [&](int64_t frame) { return &programme[2 * (frame % kLoopFrames)]; };

  // The reference: a fresh instance over 6 minutes (the loop's seam
  // included), its steepest step after the first 30 s.
  double reference = 0.0;
  int64_t referenceFrozen = 0;
  {
    Instance run;
    if (!startInstance(run)) return 1;
    OutputWatch watch;
    watch.skipFrames = 30 * kRate;
    run.host.onTaken = [&](const float* l, const float* r, int32_t n) { watch.take(l, r, n); };
    if (!run.host.exchangeStream(6 * 60 * kRate, blockAt, 6 * 60 * 20.0)) {
      std::fprintf(stderr, "soak: the reference run did not keep up: %s\n", run.host.error.c_str());
      return 1;
    }
    run.program.stop();
    reference = watch.steepest;
    referenceFrozen = watch.frozen;
    std::printf(
        "reference run: 6 min of audio, steepest step %.4f, frozen runs %lld, NaN/Inf %lld\n",
        reference, static_cast<long long>(watch.frozen), static_cast<long long>(watch.nonFinite));
  }

  Instance run;
  if (!startInstance(run)) return 1;
  // The web server, paced by the processed blocks as in the program.
  static std::atomic<WebServerShared*> pacedViews{nullptr};
  WebServerShared shared;
  pacedViews.store(&shared, std::memory_order_release);
  serviceHooks.postWebViews = [] {
    if (WebServerShared* views = pacedViews.load(std::memory_order_acquire)) views->postViews();
  };
  const int port = remote_test::freePort();
  auto* server = new HttpServer(port, 0, "", shared);
  server->startAll();
  while (!server->listening()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::atomic<bool> done{false};
  std::atomic<int64_t> answered{0}, unanswered{0};
  std::thread poller([&] {
    while (!done) {
      const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      const std::string reply = remote_test::get(port, "/json-1/{}");
      (reply.rfind("HTTP/1.0 200 OK", 0) == 0 ? answered : unanswered)++;
      while (!done && std::chrono::steady_clock::now() < next)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::atomic<int64_t> framesTaken{0};
  std::atomic<bool> loading{false};
  std::atomic<int64_t> loads{0}, loadFailures{0};
  std::thread loader([&] {
    int64_t nextLoad = kPresetEveryFrames;
    while (!done) {
      if (framesTaken.load() >= nextLoad) {
        loading = true;
        const bool loaded =
            loadSettings(*run.program.model(), true, preset, ID_SAVE_AUDIO, false, -1);
        loading = false;
        (loaded ? loads : loadFailures)++;
        nextLoad += kPresetEveryFrames;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  // cpu_s/s: CPU s per s of audio (the reference's own time left out);
  // ref_ms: the reference workload's mean CPU time that hour; norm: their
  // ratio, reference workloads per s of audio.
  std::printf("%5s %9s %9s %10s %8s %8s %7s %7s %7s %9s %7s %9s %8s %8s\n", "hour", "rss_mb",
              "growth_mb", "cpu_s/s", "ref_ms", "norm", "steps", "frozen", "nan_inf", "subnormal",
              "slow_s", "out_dbfs", "web_ok", "presets");
  std::fflush(stdout);
  OutputWatch hour;
  hour.stepLimit = 1.5 * reference;
  hour.skipFrames = 30 * kRate;  // the fade-in of the start
  std::vector<double> secondCpu;
  std::vector<bool> secondLoaded;
  double secondStart = cpuSeconds();
  bool loadSeen = false;
  double hourCpu0 = cpuSeconds();
  double rssBefore = residentMb();
  int64_t hourIndex = 0, webOk0 = 0, webBad0 = 0, loads0 = 0;
  int64_t totalSteps = 0, totalFrozen = 0, totalBad = 0, totalSlow = 0;
  double secondHourRate = 0.0, worstRawDrift = 0.0, worstGrowth = 0.0;
  double secondHourNorm = 0.0, worstCpuDrift = 0.0;
  // The reference workload every kReferenceEvery frames of audio: its CPU
  // time on this thread, summed over the hour.
  constexpr int64_t kReferenceEvery = 10 * kRate;
  double referenceCpu = 0.0, referenceFigure = 0.0;
  int64_t referenceRuns = 0, sinceReference = 0;
  const auto wall0 = std::chrono::steady_clock::now();
  const char* threadPath = std::getenv("SOAK_THREADS");
  FILE* threadFile = threadPath != nullptr ? std::fopen(threadPath, "w") : nullptr;
  auto threadsBefore = threadTicks();
  auto closeHour = [&](int64_t frames) {
    const double cpu = cpuSeconds() - hourCpu0;
    const double audio = static_cast<double>(frames) / kRate;
    const double rss = residentMb();
    std::vector<double> sorted = secondCpu;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    int64_t slow = 0;
    for (size_t i = 0; i < secondCpu.size(); ++i)
      if (!secondLoaded[i] && secondCpu[i] > 3.0 * median) ++slow;
    const double rate = cpu / audio;
    const double referenceMs =
        referenceRuns > 0 ? 1000.0 * referenceCpu / static_cast<double>(referenceRuns) : 0.0;
    const double norm = referenceMs > 0.0 ? rate / (referenceMs / 1000.0) : 0.0;
    // The first hour holds the start: growth and drift count after it,
    // the drift against the second hour.
    if (hourIndex >= 1) worstGrowth = std::max(worstGrowth, rss - rssBefore);
    if (hourIndex == 1) {
      secondHourRate = rate;
      secondHourNorm = norm;
    }
    if (hourIndex >= 1 && secondHourRate > 0.0)
      worstRawDrift = std::max(worstRawDrift, std::fabs(rate / secondHourRate - 1.0));
    // An hour without a reference run (none here) counts as off.
    if (hourIndex >= 1)
      worstCpuDrift = std::max(worstCpuDrift, secondHourNorm > 0.0 && norm > 0.0
                                                  ? std::fabs(norm / secondHourNorm - 1.0)
                                                  : 1.0);
    const double level =
        10.0 * std::log10(hour.energy / std::max<double>(2.0 * hour.frames, 1.0) + 1e-30);
    const int64_t ok = answered.load(), bad = unanswered.load(), presets = loads.load();
    std::printf(
        "%5lld %9.1f %+9.2f %10.5f %8.3f %8.2f %7lld %7lld %7lld %9lld %7lld %9.2f %8lld "
        "%8lld\n",
        static_cast<long long>(hourIndex + 1), rss, rss - rssBefore, rate, referenceMs, norm,
        static_cast<long long>(hour.steps), static_cast<long long>(hour.frozen),
        static_cast<long long>(hour.nonFinite), static_cast<long long>(hour.subnormal),
        static_cast<long long>(slow), level, static_cast<long long>(ok - webOk0),
        static_cast<long long>(presets - loads0));
    if (threadFile != nullptr) {
      const auto now = threadTicks();
      for (const auto& [tid, t] : now) {
        long long u0 = 0, s0 = 0;
        for (const auto& [tid0, t0] : threadsBefore)
          if (tid0 == tid) {
            u0 = t0.user;
            s0 = t0.system;
          }
        std::fprintf(threadFile, "%lld %d %s %lld %lld\n", static_cast<long long>(hourIndex + 1),
                     tid, t.name.c_str(), t.user - u0, t.system - s0);
      }
      std::fflush(threadFile);
      threadsBefore = now;
    }
    for (int64_t at : hour.events) {
      // Where, and how long after the last preset load (one every 10
      // minutes of audio from the start).
      const double second = static_cast<double>(hourIndex * kHourFrames + at) / kRate;
      std::printf("      discontinuity at %.3f s of audio, %.3f s after a preset load\n", second,
                  std::fmod(second, static_cast<double>(kPresetEveryFrames) / kRate));
    }
    if (bad > webBad0)
      std::printf("      web server: %lld requests unanswered\n",
                  static_cast<long long>(bad - webBad0));
    std::fflush(stdout);
    totalSteps += hour.steps;
    totalFrozen += hour.frozen;
    totalBad += hour.nonFinite;
    totalSlow += slow;
    webOk0 = ok;
    webBad0 = bad;
    loads0 = presets;
    rssBefore = rss;
    hourCpu0 = cpuSeconds();
    referenceCpu = 0.0;
    referenceRuns = 0;
    secondCpu.clear();
    secondLoaded.clear();
    // The next hour goes on from this hour's last samples: a fresh watch
    // would take the step from zero to the first sample for a discontinuity.
    OutputWatch next;
    next.stepLimit = hour.stepLimit;
    next.started = true;
    next.last[0] = hour.last[0];
    next.last[1] = hour.last[1];
    next.still = hour.still;
    hour = std::move(next);
    ++hourIndex;
  };
  int64_t inHour = 0, inSecond = 0;
  run.host.onTaken = [&](const float* l, const float* r, int32_t n) {
    if (framesTaken.load() >= totalFrames) return;
    hour.take(l, r, n);
    loadSeen = loadSeen || loading.load();
    inSecond += n;
    inHour += n;
    sinceReference += n;
    framesTaken += n;
    if (sinceReference >= kReferenceEvery) {
      // The reference's time, and whatever the process spent meanwhile, is
      // kept out of the hour's and the second's CPU figures.
      const double process0 = cpuSeconds();
      const double thread0 = threadCpuSeconds();
      referenceFigure += referenceWork(programme.data());
      referenceCpu += threadCpuSeconds() - thread0;
      ++referenceRuns;
      const double spent = cpuSeconds() - process0;
      hourCpu0 += spent;
      secondStart += spent;
      sinceReference = 0;
    }
    if (inSecond >= kRate) {
      const double now = cpuSeconds();
      secondCpu.push_back(now - secondStart);
      secondLoaded.push_back(loadSeen || loading.load());
      secondStart = now;
      loadSeen = false;
      inSecond = 0;
    }
    if (inHour >= kHourFrames) {
      closeHour(inHour);
      inHour = 0;
    }
  };
  const double audioSeconds = static_cast<double>(totalFrames) / kRate;
  run.host.stallSeconds = 30.0;
  // 10 s more than measured go in, so that the instance's latency (it grows
  // with what a preset sets) never holds the last measured frames back.
  const bool exchanged =
      run.host.exchangeStream(totalFrames + 10 * kRate, blockAt, audioSeconds * 20.0 + 600.0);
  // The tail past the measured frames may stay in the instance's buffers.
  const bool kept = exchanged || framesTaken.load() >= totalFrames;
  if (inHour >= kRate * 60) closeHour(inHour);
  done = true;
  poller.join();
  loader.join();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  delete server;
  run.program.stop();
  pacedViews.store(nullptr, std::memory_order_release);
  std::printf(
      "soak: %.2f h of audio in %.1f min of wall time%s; reference steepest step %.4f (frozen runs "
      "in the reference %lld); preset loads %lld (failed %lld); web answers %lld (unanswered "
      "%lld)\n",
      static_cast<double>(framesTaken.load()) / kHourFrames, wall / 60.0,
      kept ? "" : (" - the exchange stopped: " + run.host.error).c_str(), reference,
      static_cast<long long>(referenceFrozen), static_cast<long long>(loads.load()),
      static_cast<long long>(loadFailures.load()), static_cast<long long>(answered.load()),
      static_cast<long long>(unanswered.load()));
  const bool memoryOk = worstGrowth <= 1.0;
  const bool cpuOk = worstCpuDrift <= 0.05;
  if (!std::isfinite(referenceFigure)) std::printf("soak: the reference workload diverged\n");
  const bool clean = totalSteps == 0 && totalFrozen == 0 && totalBad == 0 && totalSlow == 0;
  std::printf(
      "soak: memory growth after the first hour at most %.2f MB/h (%s), CPU per second of audio "
      "over the reference's within %.1f %% of the second hour (%s; raw %.1f %%), "
      "discontinuities %lld, NaN/Inf %lld, slow seconds %lld (%s)\n",
      worstGrowth, memoryOk ? "ok" : "OVER 1 MB/h", 100.0 * worstCpuDrift,
      cpuOk ? "ok" : "OVER 5 %", 100.0 * worstRawDrift,
      static_cast<long long>(totalSteps + totalFrozen), static_cast<long long>(totalBad),
      static_cast<long long>(totalSlow), clean ? "ok" : "FAULTS");
  return kept && memoryOk && cpuOk && clean && loadFailures.load() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quillon

int main() { return quillon::soak(); }
