/*
 * Brings the process up, keeps watch while audio runs and takes everything down again.
 * runSupervisor drives it: process-wide state first, then startInstance, then timed rounds until a
 * stop signal or the runtime's ending flag, then the shutdown that a failed start goes through as
 * well. Other layers are reached through serviceHooks, and an entry left unset just skips its
 * step. init_main_statics has to run before startInstance, or there is no web thread to start.
 */
#include "runtime/supervisor.h"

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "runtime/carrier_table.h"
#include "runtime/common_base.h"
#include "runtime/crash_guard.h"
#include "runtime/instance.h"
#include "runtime/messages.h"
#include "runtime/process_flags.h"
#include "runtime/services.h"
#include "runtime/threads.h"

namespace quillon {

// Borrowed from webThreadObject, which owns the thread; null until init_main_statics has run.
QL_Thread* webThread = nullptr;

namespace {

std::unique_ptr<QL_Thread> webThreadObject;

constexpr int32_t kPrerollFrames = 4096;
constexpr int32_t kWebThreadPriority = static_cast<int32_t>(0x80000023);  // nice 15

void preroll(InstanceRuntime& runtime) {
  CommonBase* common = runtime.common;
  if (common == nullptr || blockEntries.normal == nullptr) return;
  int32_t calls = prerollCount(common->sampleRate, common->blockAdvance, common->blockCount);
  auto silence = std::make_unique<float[]>(2 * kPrerollFrames);
  const int channels[4] = {2, 0, 0, 0};
  for (int32_t i = 0; i < calls; ++i) {
    // The same buffer is passed twice to the call below, so it is zeroed each time in case the
    // last call wrote to it.
    std::fill_n(silence.get(), 2 * kPrerollFrames, 0.0f);
    float* groups[4] = {silence.get(), nullptr, nullptr, nullptr};
    common->inputFrames.fetch_add(kPrerollFrames);
    blockEntries.normal(runtime, groups, silence.get(), kPrerollFrames, channels,
                        common->sampleRate);
  }
}

}  // namespace

void init_main_statics() {
  static bool done = false;
  if (done) return;
  done = true;
  buildCarrierSineTable();
  // The body reads webThread when it runs, not here; startInstance starts it only once the pointer
  // is set.
  webThreadObject = std::make_unique<QL_Thread>("WebThread", [] {
    if (serviceHooks.webThreadBody) serviceHooks.webThreadBody(*webThread);
  });
  webThread = webThreadObject.get();
  if (serviceHooks.initStatics) serviceHooks.initStatics();
}

int32_t prerollCount(int32_t rate, int32_t blockAdvance, int32_t blockCount) {
  int32_t f = rate <= 48000 ? 1 : rate <= 96000 ? 2 : 4;
  // The product is 64-bit, so large settings do not overflow before the division. At 96000 Hz,
  // advance 1024 and 8 blocks give 2 * 1024 * 8 / 4096 = 4; at 48000 Hz, advance 128 gives 0,
  // raised to 1.
  int64_t n = static_cast<int64_t>(f) * blockAdvance * blockCount / kPrerollFrames;
  return n < 1 ? 1 : static_cast<int32_t>(n);
}

StartResult startInstance(InstanceRuntime& runtime, bool withGui, bool verifyBuild) {
  const ServiceHooks& h = serviceHooks;
  if (h.beginInstanceIo) h.beginInstanceIo(runtime);
  if (!runtime.startWorkers(lowLatencyEnabled != 0)) return StartResult::Failed;
  if (withGui && h.createWindow) h.createWindow(runtime);
  if (h.startSession) h.startSession(runtime);
  // A failed load is reported but does not stop the start.
  if (h.loadSettings && !h.loadSettings(runtime) && h.settingsLoadFailed)
    h.settingsLoadFailed(runtime);
  startServices(runtime);
  if (runtime.common) runtime.common->servicesStarted = 1;
  if (withGui) {
    if (h.buildPages) h.buildPages(runtime);
    if (h.startFrameTicker) h.startFrameTicker(runtime);
    if (webThread && h.webThreadBody) {
      // Turns stop() into a timed join: 250 ms, then a cancel request and 4 * 250 = 1000 ms of
      // grace before the thread is left detached.
      webThread->joinTimeoutMs = 250;
      if (webThread->start()) webThread->setPriority(kWebThreadPriority);
    }
  }
  // Set before the pre-roll, and for a verified build too, so it does not mean that audio is
  // running.
  if (runtime.common) runtime.common->started = 1;
  if (verifyBuild) return StartResult::BuildVerified;
  if (h.deriveSettings) h.deriveSettings(runtime);
  preroll(runtime);
  if (lowLatencyEnabled && h.primeLowLatency) h.primeLowLatency(runtime);
  // From here the sound-card loop feeds the input ring.
  if (h.instanceIoReady) h.instanceIoReady(runtime);
  return StartResult::Running;
}

void endInstance(InstanceRuntime& runtime) {
  if (serviceHooks.saveSettings) serviceHooks.saveSettings(runtime);
  if (serviceHooks.stopInstanceIo) serviceHooks.stopInstanceIo(runtime);
  runtime.tearDown();
  if (serviceHooks.endSession) serviceHooks.endSession(runtime);
  usleep(10000);
}

bool superviseOnce() { return showPendingMessage(stderr); }

void setAllocatorPolicy() {
#if defined(__GLIBC__)
  // Setting the threshold also stops the library from moving it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

int runSupervisor(const CommandLine& commandLine) {
  setAllocatorPolicy();
  installCrashHandlers();
  if (serviceHooks.createFftSetups) serviceHooks.createFftSetups();
  buildCpuLayoutTable();
  if (serviceHooks.startDeviceManager) serviceHooks.startDeviceManager();

  // DISPLAY only has to exist: an empty value still counts as set.
  bool withGui = !commandLine.noGui && std::getenv("DISPLAY") != nullptr;
  auto runtime = std::make_unique<InstanceRuntime>();
  StartResult started = startInstance(*runtime, withGui, commandLine.verifyBuild);
  if (started == StartResult::Running) currentRuntime = runtime.get();
  if (started == StartResult::BuildVerified) {
    std::fputs("OK\n", stdout);
    // _exit flushes no stdio buffers, so without this the OK could be lost when stdout is a pipe.
    std::fflush(stdout);
    runtime->tearDown();
    _exit(0);
  }

  if (started == StartResult::Running) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    const timespec round = {0, 250000000L};
    for (;;) {
      // Gives the signal at once, or -1 after the time-out; either way the round's work is done
      // before the loop can end.
      int signal = sigtimedwait(&stopSignals, nullptr, &round);
      superviseOnce();
      superviseServices(*runtime);
      if (serviceHooks.superviseInstance) serviceHooks.superviseInstance(*runtime);
      if (signal == SIGINT || signal == SIGTERM) break;
      if (runtime->ending.load(std::memory_order_acquire)) break;
    }
  }

  endInstance(*runtime);
  if (serviceHooks.shutdownDeviceManager) serviceHooks.shutdownDeviceManager();
  if (webThread) webThread->stop();
  if (serviceHooks.releaseFftSetups) serviceHooks.releaseFftSetups();
  // Shows a message left pending by the shutdown, which no later round would pick up.
  superviseOnce();
  // Cleared before the runtime is freed on return, so the global never dangles.
  currentRuntime = nullptr;
  if (started == StartResult::Failed) return 1;
  if (runtime->settingsUnsaved) {
    // The save said why; a stop that lost a change is no clean stop.
    std::fputs("Settings changed in this run are not saved: the stop failed.\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace quillon
