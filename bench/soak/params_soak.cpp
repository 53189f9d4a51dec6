// The long run: the whole program in this process, as bench/params_whole_chain.cpp
// starts it (a first start: the factory presets, the default thread count),
// fed programme through the plug-in host as fast as it takes it, for
// SOAK_HOURS hours of audio (default 24; fractions allowed). Meanwhile a
// client asks the web server for "/json" once a second and every 10 minutes
// of audio the next built-in preset is loaded, round and round (the fresh
// reference below loads the same ones at the same points). Printed per hour
// of audio:
//   - resident memory and its growth over the hour (after the first hour,
//     which holds the start and the first round of the presets, at most
//     1 MB an hour),
//   - CPU seconds per second of audio, raw and divided by that of a fresh
//     instance of the program (a child process started anew each hour, fed
//     the same programme) over the hour's turns: the two take turns of 5 s
//     of audio, never running at once, so that a slow change of the shared
//     machine (neighbours' load through the caches and the clock) falls on
//     both alike and their ratio tracks the soaked program alone (from the
//     third hour on within 5 % of the second's); for comparison also divided by the CPU
//     time of a fixed single-threaded workload timed on the host's thread
//     every 10 s of audio,
//   - output discontinuities: a sample step steeper than 1.5 times the
//     steepest step of a reference run (a fresh instance over the same
//     programme, no preset loads), or 64 frames or more frozen on both
//     channels (none),
//   - NaN/Inf samples (none), subnormal samples, and slow seconds: a second
//     of audio whose CPU time passed three times the hour's median with no
//     preset load in it, the mark of denormal arithmetic (none),
//   - the output level and the web server's answers (every request
//     answered), and the output's waits for room that ran out (none).
// A run judges what its length allows: the memory bound from 2 full hours
// of audio, the CPU bound from 3; a shorter run says which bounds it could
// not judge. The programme is the sound tests' real one (150 s of
// recordings, tests/sound/make_programme.sh), looped.
//
//   SOAK_HOURS=3 build/bench/bench/soak_params
//   SOAK_THREADS=FILE also writes each thread's CPU ticks (user, system) per hour.
//   SOAK_PLANT_GROWTH=P adds P % of the second hour's CPU per hour after it,
//     in the soaked process only: the fault the CPU row is there to catch.
//   SOAK_PLANT_LEAK=MB leaks MB per hour of audio (touched, so resident) in
//     the soaked process: the fault the memory row is there to catch.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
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
#include "sound/sound_programme.h"
#include "support/first_start_run.h"

extern char** environ;

namespace quillon {
namespace {

using process_figures::cpuSeconds;
using process_figures::residentMb;

constexpr int64_t kRate = PluginHost::kRate;
constexpr int64_t kPresetEveryFrames = 10 * 60 * kRate;
constexpr int64_t kHourFrames = 3600 * kRate;
constexpr int32_t kFrozenFrames = 64;

// CPU time of the calling thread, s.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Once the host stops taking blocks the instance still works through what
// it was fed until its output ring is full, then its threads wait. That
// tail is this slice's work: wait (at most 50 ms) until the process uses
// less than 5 % of a core over a millisecond, so that the other instance
// starts only when this one is idle.
void waitUntilIdle() {
  double before = cpuSeconds();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double now = cpuSeconds();
    if (now - before < 50e-6) return;
    before = now;
  }
}

// The sound tests' real programme (150 s of recordings, built by
// tests/sound/make_programme.sh), cut to whole blocks of the host's so that
// the loop's seam falls between two blocks; empty (the reason printed) when
// the recordings are missing.
std::vector<float> soakProgramme() {
  const Recordings recordings = loadRecordings();
  if (!recordings.error.empty()) {
    std::fprintf(stderr, "soak: the real programme: %s\n", recordings.error.c_str());
    return {};
  }
  Programme p;
  addRealProgramme(p, recordings, 150.0);
  std::vector<float> x = std::move(p.x);
  x.resize(2 * (x.size() / 2 / PluginHost::kBlock * PluginHost::kBlock));
  return x;
}

// The scope a built-in preset loads in: the restoration presets ("R...",
// as the first start's) their own, the others the audio settings.
int32_t presetScope(const char* name) { return name[0] == 'R' ? ID_SAVE_REPAIR : ID_SAVE_AUDIO; }

// The programme handed to the fresh reference as a file of floats (the
// child does not build it anew each hour).
bool writeProgramme(const std::string& path, const std::vector<float>& x) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool whole = std::fwrite(x.data(), sizeof(float), x.size(), f) == x.size();
  return std::fclose(f) == 0 && whole;
}
std::vector<float> readProgramme(const char* path) {
  std::vector<float> x;
  if (FILE* f = std::fopen(path, "rb")) {
    float buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 8192, f)) > 0)
      x.insert(x.end(), buffer, buffer + n);
    std::fclose(f);
  }
  x.resize(2 * (x.size() / 2 / PluginHost::kBlock * PluginHost::kBlock));
  return x;
}

// The fresh instance of the same program, the reference of the CPU row: a
// child process (this binary with kFreshArgument) that starts the program
// as the soak does (first start, factory presets, default threads), feeds
// the same looped programme through its own plug-in host and, past a
// warm-up of kFreshWarmUpFrames, processes a slice only when the soak tells
// it to, while the soaked instance waits: the two never run at once, and a
// slow change of the machine falls on both alike. It loads the preset the
// soaked instance runs at the start of the turn that follows that load, so
// both process the same settings. Started anew each hour.
// The parent writes a FreshCommand, the child answers with a FreshReply
// once it is idle again.
// A turn is 2 s of audio: the other instance's output waits for room while
// it runs, and a wait longer than 500 ms runs out (counted apart from the
// program's own time-outs, which fail the soak); 2 s of audio took some
// 40 ms on a loaded 15-core machine, where 5 s turns ran waits out.
constexpr const char* kFreshArgument = "--fresh-reference";
constexpr int64_t kFreshWarmUpFrames = 30 * kRate;  // its start's fade-in
constexpr int64_t kSliceFrames = 2 * kRate;         // one turn of either instance
struct FreshCommand {
  int64_t frames = 0;   // process this many frames; 0: stop
  int32_t preset = -1;  // the built-in preset the soaked instance runs (-1: none loaded)
};
struct FreshReply {
  int32_t kind = 0;  // kFreshReady, kFreshSlice
  double cpu = 0.0;  // the child's process CPU from its turn's start until idle, s
  int64_t frames = 0;
};
constexpr int32_t kFreshReady = 1, kFreshSlice = 2;

bool writeWhole(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads `size` bytes within `seconds` (negative: no limit); false at the
// end of the pipe, on an error or when the time is up.
bool readWhole(int fd, void* data, size_t size, double seconds) {
  char* p = static_cast<char*>(data);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (size > 0) {
    if (seconds >= 0.0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      pollfd one{fd, POLLIN, 0};
      if (left <= 0 || poll(&one, 1, static_cast<int>(left)) <= 0) return false;
    }
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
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

// The child's side of the fresh reference: commands on `in`, replies on
// `out`; it stops at a zero command or when the soak closes the pipe.
int freshReference(int in, int out, const char* programmePath) {
  const std::vector<float> programme = readProgramme(programmePath);
  const int64_t loopFrames = static_cast<int64_t>(programme.size() / 2);
  if (loopFrames < kRate) return 1;
  Instance run;
  if (!startInstance(run)) return 1;
  std::atomic<bool> stop{false};
  // The presets load on a thread of their own, as the soak's do: a load on
  // the host's thread would hold back the blocks it waits for.
  std::atomic<int32_t> wantedPreset{-1};
  std::atomic<bool> loading{false};
  std::thread loader([&] {
    int32_t current = -1;
    while (!stop.load()) {
      const int32_t wanted = wantedPreset.load();
      if (wanted == current) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const char* name = builtInPresetTable.names[wanted];
      if (!loadSettings(*run.program.model(), true, name, presetScope(name), false, -1))
        std::fprintf(stderr, "fresh reference: %s did not load\n", name);
      current = wanted;
      loading = false;
    }
  });
  int64_t taken = 0, turnStart = 0, due = kFreshWarmUpFrames;
  int32_t kind = kFreshReady;
  double turnCpu0 = cpuSeconds();
  int64_t timeoutsBeforeTurns = 0;
  run.host.onTaken = [&](const float*, const float*, int32_t n) {
    taken += n;
    // A turn with a load goes on until the load is over, as the soak's do.
    if (stop.load() || taken < due || loading.load()) return;
    waitUntilIdle();
    const FreshReply reply{kind, cpuSeconds() - turnCpu0, taken - turnStart};
    FreshCommand command;
    if (!writeWhole(out, &reply, sizeof reply) || !readWhole(in, &command, sizeof command, -1.0) ||
        command.frames <= 0) {
      stop = true;
      return;
    }
    if (kind == kFreshReady)
      timeoutsBeforeTurns = run.program.io()->counters.deliveryTimeouts.load();
    kind = kFreshSlice;
    turnStart = taken;
    due = taken + command.frames;
    turnCpu0 = cpuSeconds();
    if (command.preset >= 0 && command.preset < builtInPresetTable.count &&
        command.preset != wantedPreset.load()) {
      loading = true;
      wantedPreset = command.preset;
    }
  };
  run.host.stop = &stop;
  run.host.stallSeconds = 30.0;
  run.host.exchangeStream(
      int64_t{1} << 40, [&](int64_t frame) { return &programme[2 * (frame % loopFrames)]; }, 1e9);
  stop = true;
  loader.join();
  // A turn of the soaked instance longer than the output's wait for room
  // (500 ms) shows here.
  const int64_t timeouts = run.program.io()->counters.deliveryTimeouts.load();
  if (timeouts > 0)
    std::fprintf(stderr, "fresh reference: %lld output time-outs, %lld of them before its turns\n",
                 static_cast<long long>(timeouts), static_cast<long long>(timeoutsBeforeTurns));
  run.program.stop();
  return 0;
}

// The soak's side: one child an hour, a turn at a time.
struct FreshReference {
  std::string self;       // this binary's name, for the child's argv[0]
  std::string programme;  // the file of the programme
  pid_t pid = -1;
  int commands = -1, replies = -1;
  bool ready = false;
  std::vector<pid_t> ended;

  bool running() const { return pid > 0; }

  bool start() {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return false;
    }
    // The child's ends at fixed numbers (a dup2 to another number drops
    // close-on-exec), its output on stderr so that the table stays whole,
    // an ordinary thread (the host's thread here runs SCHED_FIFO) with no
    // signal blocked.
    constexpr int kIn = 100, kOut = 101;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], kIn);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], kOut);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sched_param ordinary{};
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setschedpolicy(&attributes, SCHED_OTHER);
    posix_spawnattr_setschedparam(&attributes, &ordinary);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER | POSIX_SPAWN_SETSIGMASK);
    const std::string in = std::to_string(kIn), out = std::to_string(kOut);
    char* argv[] = {self.data(),
                    const_cast<char*>(kFreshArgument),
                    const_cast<char*>(in.c_str()),
                    const_cast<char*>(out.c_str()),
                    programme.data(),
                    nullptr};
    // The child runs this very file even when a build has replaced it since.
    const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(toChild[0]);
    close(fromChild[1]);
    commands = toChild[1];
    replies = fromChild[0];
    ready = false;
    if (failed != 0) {
      pid = -1;
      end();
      return false;
    }
    return true;
  }

  // Without waiting: true once the child has warmed up and waits for its
  // first turn. A child that ended or answered otherwise is ended.
  bool pollReady() {
    if (ready) return true;
    pollfd one{replies, POLLIN, 0};
    if (poll(&one, 1, 0) <= 0) return false;
    FreshReply reply;
    ready = readWhole(replies, &reply, sizeof reply, 10.0) && reply.kind == kFreshReady;
    if (!ready) end();
    return ready;
  }

  // The child's turn over `frames` frames; false (and the child ended) when
  // it did not answer within 30 s.
  bool turn(int64_t frames, int32_t preset, FreshReply* reply) {
    const FreshCommand command{frames, preset};
    if (writeWhole(commands, &command, sizeof command) &&
        readWhole(replies, reply, sizeof *reply, 30.0) && reply->kind == kFreshSlice)
      return true;
    end();
    return false;
  }

  // Closing its command pipe stops the child; it is reaped later.
  void end() {
    if (commands >= 0) close(commands);
    if (replies >= 0) close(replies);
    commands = replies = -1;
    if (pid > 0) ended.push_back(pid);
    pid = -1;
    ready = false;
    std::erase_if(ended, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) == p; });
  }

  void reapAll() {
    end();
    for (pid_t p : ended) waitpid(p, nullptr, 0);
    ended.clear();
  }
};

int soak() {
  // A fresh reference that ended leaves its pipe closed: a write to it
  // fails rather than ends the soak.
  std::signal(SIGPIPE, SIG_IGN);
  const char* hoursText = std::getenv("SOAK_HOURS");
  const double hours = hoursText != nullptr ? std::atof(hoursText) : 24.0;
  const int64_t totalFrames =
      std::max<int64_t>(static_cast<int64_t>(hours * kHourFrames) / PluginHost::kBlock, 1) *
      PluginHost::kBlock;
  if (builtInPresetTable.count < 1) {
    std::fprintf(stderr, "soak: no built-in presets\n");
    return 1;
  }
  const std::vector<float> programme = soakProgramme();
  const int64_t loopFrames = static_cast<int64_t>(programme.size() / 2);
  if (loopFrames < 10 * kRate) return 1;
  auto blockAt = [&](int64_t frame) { return &programme[2 * (frame % loopFrames)]; };
  char programmePath[] = "/tmp/quillon-soak-programme-XXXXXX";
  const int programmeFd = mkstemp(programmePath);
  if (programmeFd < 0 || close(programmeFd) != 0 || !writeProgramme(programmePath, programme)) {
    std::fprintf(stderr, "soak: the programme's file for the fresh reference was not written\n");
    std::remove(programmePath);
    return 1;
  }
  struct RemovedAtEnd {
    const char* path;
    ~RemovedAtEnd() { std::remove(path); }
  } removedAtEnd{programmePath};
  std::printf("programme: the real programme, %.1f s looped; presets loaded in turn:",
              static_cast<double>(loopFrames) / kRate);
  for (int32_t i = 0; i < builtInPresetTable.count; ++i)
    std::printf(" %s", builtInPresetTable.names[(i + 1) % builtInPresetTable.count]);
  std::printf("\n");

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
  // Set while the fresh reference has its turn: the client and the preset
  // loads wait, so that nothing of the soaked program runs beside it.
  std::atomic<bool> paused{false};
  std::atomic<int64_t> answered{0}, unanswered{0};
  std::thread poller([&] {
    while (!done) {
      if (paused.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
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
  // The built-in preset the instance runs (-1: the first start's settings),
  // which the fresh reference loads too. The round starts after the first
  // start's preset, so the first hour has loaded each of them once before
  // the memory is judged. The loads fall at 5, 15, 25 ... minutes of audio:
  // every hour then ends 5 minutes after the same preset's load (a load at
  // an hour's end moved that hour's reading by a MB and more).
  std::atomic<int32_t> currentPreset{-1};
  std::thread loader([&] {
    int64_t nextLoad = kPresetEveryFrames / 2;
    int64_t made = 0;
    while (!done) {
      if (framesTaken.load() >= nextLoad) {
        // The turn's side sets `paused` then reads `loading`; this side the
        // other way round: one of them backs off.
        loading = true;
        if (paused.load()) {
          loading = false;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        const auto index = static_cast<int32_t>(++made % builtInPresetTable.count);
        const char* name = builtInPresetTable.names[index];
        const bool loaded =
            loadSettings(*run.program.model(), true, name, presetScope(name), false, -1);
        if (loaded) currentPreset = index;
        loading = false;
        (loaded ? loads : loadFailures)++;
        nextLoad += kPresetEveryFrames;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  // cpu_s/s: CPU s per s of audio (the references' own time left out);
  // ref_ms: the fixed workload's mean CPU time that hour; ref_norm: their
  // ratio, workloads per s of audio. soaked_s/s and fresh_s/s: the process
  // CPU s per s of audio of the soaked and the fresh instance over the
  // hour's turns (paired_%: the share of the hour's audio in them, the rest
  // is the fresh instance's start); norm: their ratio, the row's figure.
  std::printf("%5s %9s %9s %10s %8s %8s %10s %10s %8s %7s %7s %7s %7s %9s %7s %9s %8s %8s\n",
              "hour", "rss_mb", "growth_mb", "cpu_s/s", "ref_ms", "ref_norm", "soaked_s/s",
              "fresh_s/s", "paired_%", "norm", "steps", "frozen", "nan_inf", "subnormal", "slow_s",
              "out_dbfs", "web_ok", "presets");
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
  double secondHourNorm = 0.0, worstRefDrift = 0.0;
  double secondHourRatio = 0.0, worstCpuDrift = 0.0;
  bool secondHourWhole = false;
  int64_t memoryHours = 0, cpuHours = 0;  // the hours each bound judged
  // The fresh reference of the hour and the turns' sums: the soaked
  // instance's process CPU from its turn's start until it is idle after the
  // turn's last block, the fresh one's the same in the child, and the
  // frames each took.
  FreshReference fresh;
  fresh.programme = programmePath;
  {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    fresh.self = n > 0 ? std::string(path, static_cast<size_t>(n)) : "/proc/self/exe";
  }
  double soakedCpu = 0.0, freshCpu = 0.0, turnCpu0 = 0.0;
  int64_t soakedFrames = 0, freshFrames = 0, turnFrames = 0;
  bool inTurn = false;
  if (!fresh.start()) std::printf("      the fresh reference did not start\n");
  // A planted fault for the row to catch: SOAK_PLANT_GROWTH=P spins the
  // host's thread for P % of the second hour's CPU per second of audio more
  // with each hour after the second, in this process only.
  const char* plantText = std::getenv("SOAK_PLANT_GROWTH");
  const double plantGrowth = plantText != nullptr ? std::atof(plantText) / 100.0 : 0.0;
  // And SOAK_PLANT_LEAK=MB: that much memory an hour of audio, a share each
  // second of audio, written so that it is resident, never given back.
  const char* leakText = std::getenv("SOAK_PLANT_LEAK");
  const double leakBytesPerSecond =
      leakText != nullptr ? std::atof(leakText) * 1024.0 * 1024.0 / 3600.0 : 0.0;
  std::vector<std::unique_ptr<char[]>> leaked;
  double leakOwed = 0.0;
  // The reference workload every kReferenceEvery frames of audio: its CPU
  // time on this thread, summed over the hour.
  constexpr int64_t kReferenceEvery = 10 * kRate;
  double referenceCpu = 0.0, referenceFigure = 0.0;
  int64_t referenceRuns = 0, sinceReference = 0;
  const auto wall0 = std::chrono::steady_clock::now();
  const char* threadPath = std::getenv("SOAK_THREADS");
  FILE* threadFile = threadPath != nullptr ? std::fopen(threadPath, "w") : nullptr;
  auto threadsBefore = threadTicks();
  auto closeHour = [&](int64_t frames, bool more) {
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
    const double soakedRate =
        soakedFrames > 0 ? soakedCpu / (static_cast<double>(soakedFrames) / kRate) : 0.0;
    const double freshRate =
        freshFrames > 0 ? freshCpu / (static_cast<double>(freshFrames) / kRate) : 0.0;
    const double ratio = freshRate > 0.0 ? soakedRate / freshRate : 0.0;
    const double paired = 100.0 * static_cast<double>(soakedFrames) / static_cast<double>(frames);
    // The first hour holds the start and the first round of the presets:
    // the growth counts from the second hour on, the drift from the third
    // against the second. Only whole hours are judged (a last part-hour is
    // printed).
    const bool whole = frames >= kHourFrames;
    if (hourIndex >= 1 && whole) {
      worstGrowth = std::max(worstGrowth, rss - rssBefore);
      ++memoryHours;
    }
    if (hourIndex == 1 && whole) {
      secondHourRate = rate;
      secondHourNorm = norm;
      secondHourRatio = ratio;
      secondHourWhole = true;
    }
    if (hourIndex >= 2 && whole && secondHourWhole) {
      ++cpuHours;
      if (secondHourRate > 0.0)
        worstRawDrift = std::max(worstRawDrift, std::fabs(rate / secondHourRate - 1.0));
      // An hour without a reference run (none here) counts as off.
      worstRefDrift = std::max(worstRefDrift, secondHourNorm > 0.0 && norm > 0.0
                                                  ? std::fabs(norm / secondHourNorm - 1.0)
                                                  : 1.0);
      // An hour without a fresh reference's turns counts as off.
      worstCpuDrift = std::max(worstCpuDrift, secondHourRatio > 0.0 && ratio > 0.0
                                                  ? std::fabs(ratio / secondHourRatio - 1.0)
                                                  : 1.0);
    }
    const double level =
        10.0 * std::log10(hour.energy / std::max<double>(2.0 * hour.frames, 1.0) + 1e-30);
    const int64_t ok = answered.load(), bad = unanswered.load(), presets = loads.load();
    std::printf(
        "%5lld %9.1f %+9.2f %10.5f %8.3f %8.2f %10.5f %10.5f %8.1f %7.4f %7lld %7lld %7lld %9lld "
        "%7lld %9.2f %8lld %8lld\n",
        static_cast<long long>(hourIndex + 1), rss, rss - rssBefore, rate, referenceMs, norm,
        soakedRate, freshRate, paired, ratio, static_cast<long long>(hour.steps),
        static_cast<long long>(hour.frozen), static_cast<long long>(hour.nonFinite),
        static_cast<long long>(hour.subnormal), static_cast<long long>(slow), level,
        static_cast<long long>(ok - webOk0), static_cast<long long>(presets - loads0));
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
    soakedCpu = freshCpu = 0.0;
    soakedFrames = freshFrames = 0;
    inTurn = false;  // the hour's last turn, cut short, is left out
    fresh.end();
    if (more && !fresh.start()) std::printf("      the fresh reference did not start\n");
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
  // While this thread (the host's) is held for the fresh instance's turn or
  // the fixed workload, the soaked instance's output waits for room, and a
  // hold past the wait's 500 ms (a loaded machine) runs the wait out: such
  // time-outs are the soak's own, counted apart from those of the program
  // at work, which fail the run. A hold's count closes at the next block
  // taken, when every wait begun in it has ended one way or the other.
  std::atomic<int64_t>& timeouts = run.program.io()->counters.deliveryTimeouts;
  int64_t heldTimeouts = 0, holdStart = -1;
  run.host.onTaken = [&](const float* l, const float* r, int32_t n) {
    if (holdStart >= 0) {
      heldTimeouts += timeouts.load() - holdStart;
      holdStart = -1;
    }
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
      holdStart = timeouts.load();
      referenceFigure += referenceWork(programme.data());
      referenceCpu += threadCpuSeconds() - thread0;
      ++referenceRuns;
      const double spent = cpuSeconds() - process0;
      hourCpu0 += spent;
      secondStart += spent;
      turnCpu0 += spent;
      sinceReference = 0;
    }
    if (plantGrowth > 0.0 && inSecond >= kRate && hourIndex >= 2) {
      const double spin = plantGrowth * static_cast<double>(hourIndex - 1) * secondHourRate;
      const double start = threadCpuSeconds();
      while (threadCpuSeconds() - start < spin) {
      }
    }
    if (fresh.running() && !inTurn && fresh.pollReady()) {
      inTurn = true;
      turnFrames = 0;
      turnCpu0 = cpuSeconds();
    } else if (fresh.running() && inTurn && (turnFrames += n) >= kSliceFrames) {
      // A preset load under way would run beside the fresh instance: the
      // turn goes on until it is over.
      paused = true;
      if (loading.load()) {
        paused = false;
      } else {
        holdStart = timeouts.load();
        waitUntilIdle();
        soakedCpu += cpuSeconds() - turnCpu0;
        soakedFrames += turnFrames;
        const double process0 = cpuSeconds();
        FreshReply reply;
        if (fresh.turn(turnFrames, currentPreset.load(), &reply)) {
          freshCpu += reply.cpu;
          freshFrames += reply.frames;
        } else {
          std::printf("      the fresh reference stopped answering\n");
        }
        // What this process did meanwhile (its idle threads) is no one's.
        const double spent = cpuSeconds() - process0;
        hourCpu0 += spent;
        secondStart += spent;
        paused = false;
        turnFrames = 0;
        turnCpu0 = cpuSeconds();
      }
    }
    if (leakBytesPerSecond > 0.0 && inSecond >= kRate) {
      leakOwed += leakBytesPerSecond;
      const auto bytes = static_cast<size_t>(leakOwed);
      leakOwed -= static_cast<double>(bytes);
      leaked.emplace_back(new char[bytes + 1]);
      std::memset(leaked.back().get(), 1, bytes + 1);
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
      closeHour(inHour, true);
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
  // The output's waits for room that ran out, each an overwritten block,
  // but for those of the holds.
  if (holdStart >= 0) heldTimeouts += timeouts.load() - holdStart;
  const int64_t outputTimeouts = timeouts.load() - heldTimeouts;
  if (inHour >= kRate * 60) closeHour(inHour, false);
  fresh.reapAll();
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
      "%lld); output time-outs %lld\n",
      static_cast<double>(framesTaken.load()) / kHourFrames, wall / 60.0,
      kept ? "" : (" - the exchange stopped: " + run.host.error).c_str(), reference,
      static_cast<long long>(referenceFrozen), static_cast<long long>(loads.load()),
      static_cast<long long>(loadFailures.load()), static_cast<long long>(answered.load()),
      static_cast<long long>(unanswered.load()), static_cast<long long>(outputTimeouts));
  // Each bound is judged only over the hours it needs; a run too short for
  // one says so, and passes or fails on the others.
  const bool memoryOk = memoryHours == 0 || worstGrowth <= 1.0;
  const bool cpuOk = cpuHours == 0 || worstCpuDrift <= 0.05;
  if (!std::isfinite(referenceFigure)) std::printf("soak: the reference workload diverged\n");
  const bool clean = totalSteps == 0 && totalFrozen == 0 && totalBad == 0 && totalSlow == 0;
  if (memoryHours > 0) {
    std::printf("soak: memory growth over %lld hour(s) after the first at most %+.2f MB/h (%s)\n",
                static_cast<long long>(memoryHours), worstGrowth, memoryOk ? "ok" : "OVER 1 MB/h");
  } else {
    std::printf("soak: memory growth NOT JUDGED: it needs 2 whole hours of audio\n");
  }
  if (cpuHours > 0) {
    std::printf(
        "soak: CPU per second of audio over the fresh instance's, %lld hour(s) after the second "
        "within %.1f %% of the second's (%s; over the fixed workload's %.1f %%, raw %.1f %%)\n",
        static_cast<long long>(cpuHours), 100.0 * worstCpuDrift, cpuOk ? "ok" : "OVER 5 %",
        100.0 * worstRefDrift, 100.0 * worstRawDrift);
  } else {
    std::printf("soak: CPU drift NOT JUDGED: it needs 3 whole hours of audio\n");
  }
  const int64_t webFailures = unanswered.load();
  const bool answeredAll = webFailures == 0;
  const bool deliveredAll = outputTimeouts == 0;
  std::printf(
      "soak: discontinuities %lld, NaN/Inf %lld, slow seconds %lld (%s); web requests unanswered "
      "%lld (%s); output time-outs %lld (%s; and %lld while the soak held the host's thread); "
      "preset loads failed %lld (%s)\n",
      static_cast<long long>(totalSteps + totalFrozen), static_cast<long long>(totalBad),
      static_cast<long long>(totalSlow), clean ? "ok" : "FAULTS",
      static_cast<long long>(webFailures), answeredAll ? "ok" : "FAULT",
      static_cast<long long>(outputTimeouts), deliveredAll ? "ok" : "FAULT",
      static_cast<long long>(heldTimeouts), static_cast<long long>(loadFailures.load()),
      loadFailures.load() == 0 ? "ok" : "FAULT");
  const bool passed =
      kept && memoryOk && cpuOk && clean && answeredAll && deliveredAll && loadFailures.load() == 0;
  std::printf("soak: %s\n", passed ? "passed" : "FAILED");
  return passed ? 0 : 1;
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], quillon::kFreshArgument) == 0)
    return quillon::freshReference(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  return quillon::soak();
}
