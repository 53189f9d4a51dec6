#pragma once

// Starts the program's real start-up in this process: the hooks main()
// installs, the supervisor with the device manager, the instance with its
// session, Model and I/O record, the pre-roll, and the sound-card loop
// taking over. No settings file is loaded, so the outputs fade in over one
// second. Tests change the I/O through the Model's items (as a view would)
// or, below the Model, through the instance's device configuration records.
//
//   ProgramFixture program;
//   ASSERT_TRUE(program.start());
//   program.setText(PARAM_INPUT1_URL, path);
//   ...
//   program.stop();

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/control.h"
#include "params/objects/parameter.h"
#include "params/objects/valued.h"
#include "params/program_hooks.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/process_flags.h"
#include "runtime/services.h"
#include "runtime/supervisor.h"

namespace quillon {

class ProgramFixture {
 public:
  ProgramFixture() = default;
  ProgramFixture(const ProgramFixture&) = delete;
  ProgramFixture& operator=(const ProgramFixture&) = delete;
  ~ProgramFixture() { stop(); }

  // Called on the supervisor thread once the instance is primed, just before
  // the sound-card loop takes it over: the place to set the I/O records
  // without racing the loop.
  std::function<void(InstanceIo&)> beforeLoop;
  // Called on the supervisor thread before the processing settings are
  // derived at the start (thread counts and other processing-object values).
  std::function<void(CommonBase&)> beforeDerive;
  // Load the settings at start as the program does: with the fixture's empty
  // home folder that is a first start, which loads the built-in presets (the
  // factory defaults). Off, the run starts from the records the test sets.
  bool loadSettingsAtStart = false;
  // The home folder of this run; empty: one made for the whole process, so
  // that a later run starts from what an earlier one saved.
  std::string homeFolder;
  // Called on the stopping thread, over and over, from the stop signal
  // until the instance has been asked to stop: a host's callbacks (the
  // plug-in host sets it once its exchange is over). Cleared by stop().
  std::function<void()> whileStopping;

  // Runs the start-up on a supervisor thread and waits (at most
  // `timeoutSeconds`) until the sound-card loop runs the instance. False
  // when it did not get there.
  bool start(bool lowLatency = true, double timeoutSeconds = 60.0) {
    if (running_) return true;
    EditionMarkers markers;
    markers.noLowLatency = !lowLatency;
    applyEditionFlags(markers, false);
    // The settings file is neither loaded nor written in the user's home: the
    // run starts from the records the test sets, and what the session saves at
    // stop goes into a folder of its own.
    // The process's own folder goes with the process (hundreds of test
    // processes a run would otherwise leave theirs behind).
    struct ProcessHome {
      std::string path;
      ProcessHome() {
        char folder[] = "/tmp/quillon-e2e-home-XXXXXX";
        if (mkdtemp(folder)) path = folder;
      }
      ~ProcessHome() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
      }
    };
    static const ProcessHome home;
    const char* processHome = home.path.empty() ? "/tmp" : home.path.c_str();
    setenv("HOME", homeFolder.empty() ? processHome : homeFolder.c_str(), 1);
    installServiceHooks();
    if (!loadSettingsAtStart) serviceHooks.loadSettings = nullptr;
    active_ = this;
    handOver_ = serviceHooks.instanceIoReady;
    derive_ = serviceHooks.deriveSettings;
    serviceHooks.deriveSettings = [](InstanceRuntime& runtime) {
      ProgramFixture* self = active_;
      if (self && self->beforeDerive && runtime.common) self->beforeDerive(*runtime.common);
      if (self && self->derive_) self->derive_(runtime);
    };
    // A signal orders nothing for the thread checker: the round that takes
    // the stop's SIGTERM reads the flag stop() raised before sending it, so
    // this thread's last reads of the instance come before the supervisor
    // ends and frees it.
    supervise_ = serviceHooks.superviseInstance;
    stopAsked_.store(false, std::memory_order_relaxed);
    serviceHooks.superviseInstance = [](InstanceRuntime& runtime) {
      ProgramFixture* self = active_;
      if (self == nullptr) return;
      (void)self->stopAsked_.load(std::memory_order_acquire);
      if (self->supervise_) self->supervise_(runtime);
    };
    serviceHooks.instanceIoReady = [](InstanceRuntime& runtime) {
      ProgramFixture* self = active_;
      if (self && self->beforeLoop && self->io()) self->beforeLoop(*self->io());
      if (self && self->handOver_) self->handOver_(runtime);
    };
    commandLine_ = CommandLine{};
    commandLine_.noGui = true;
    commandLine_.valid = true;
    programOptions = commandLine_;
    init_main_statics();
    // The stop signals reach the supervisor only through its own wait: its
    // thread and every thread it starts block them.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    supervisorEnded_ = false;
    supervisor_ = std::thread([this] {
      exitCode_ = runSupervisor(commandLine_);
      supervisorEnded_ = true;
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    running_ = true;
    return waitUntil([this] { return io() && io()->state.load() == kIoRunning && model(); },
                     timeoutSeconds);
  }

  // Ends the program as SIGTERM does; returns its exit code (-1 when it was
  // not running).
  int stop() {
    if (!running_) return -1;
    if (!whileStopping) orderLastDeviceCalls();
    stopAsked_.store(true, std::memory_order_release);
    pthread_kill(supervisor_.native_handle(), SIGTERM);
    // A host keeps calling the plug-in device back until the program has
    // stopped its instance: the instance delivers what it still holds until
    // the stop is asked, and a block worker that finds a device's output
    // ring full waits up to 500 ms a block for room, holding the device
    // mutex the stop needs (7.7 s a stop with the FM output on one core,
    // when the host had stopped reading first). Once the stop is asked a
    // new block returns at once; the host drains on until the block in
    // flight has let the mutex go. Only before the overseer detaches the
    // targets (kIoStopping, under the mutex), so that the device the host
    // calls is still the instance's.
    if (whileStopping) {
      pthread_mutex_t* devices = &deviceManagerInstance().deviceMutex;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (;;) {
        InstanceIo* instance = io();
        const int32_t state = instance != nullptr ? instance->state.load() : kIoDisabled;
        // The lock had here orders this thread's calls as below.
        if (state >= kIoStopRequested && pthread_mutex_trylock(devices) == 0) {
          pthread_mutex_unlock(devices);
          break;
        }
        if (state >= kIoStopping || supervisorEnded_.load() ||
            std::chrono::steady_clock::now() > end) {
          orderLastDeviceCalls();
          break;
        }
        whileStopping();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      whileStopping = nullptr;
    }
    supervisor_.join();
    running_ = false;
    active_ = nullptr;
    return exitCode_;
  }

  InstanceRuntime* runtime() const { return currentRuntime.load(); }
  InstanceIo* io() const { return deviceManagerInstance().instance.load(); }
  CommonBase* common() const { return io() ? io()->owner : nullptr; }
  Model* model() const { return runtime() ? runtime()->model : nullptr; }
  IoConfiguration* ioConfiguration() const { return io() ? io()->configuration : nullptr; }

  // Sets an item from its text form ("1", "-800000", a path): as view 0
  // edits it, or, for an item without a text editor (switches, choices), as
  // a settings file sets it. Then runs the Model's update so the passes carry
  // it on. False when the item does not exist or refused the value.
  bool setText(int32_t id, const char* text) {
    Model* m = model();
    if (m == nullptr) return false;
    Parameter* item = m->getParam(id);
    if (item == nullptr) return false;
    bool set;
    if (auto* control = dynamic_cast<ControlInterface*>(item)) {
      set = control->setFromText(0, text, false);
    } else {
      set = item->loadSetting(0, text) != 0;
    }
    m->updateModel(runtime()->session, 0);
    return set;
  }
  // Sets a switch or a choice by its number as a remote edit sets it (their
  // text form is an option's key, not the number); other items from the
  // number's text.
  bool setValue(int32_t id, double value) {
    Model* m = model();
    Parameter* item = m != nullptr ? m->getParam(id) : nullptr;
    bool set = false;
    if (auto* choice = dynamic_cast<ValuedParameter<int32_t>*>(item)) {
      set = choice->setWithWarning(0, static_cast<int32_t>(value));
    } else if (auto* on = dynamic_cast<ValuedParameter<uint8_t>*>(item)) {
      set = on->setWithWarning(0, static_cast<uint8_t>(value != 0));
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", value);
      return setText(id, text);
    }
    if (set) runtime()->session->modified = true;
    m->updateModel(runtime()->session, 0);
    return set;
  }

  // Polls `done` every 10 ms for at most `seconds`.
  template <typename Done>
  static bool waitUntil(Done done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  // The device mutex, which the shutdown takes before it deletes a device
  // (after the instance's stop request), orders this thread's last calls
  // to the device before that, as a host's own stop call would (a signal
  // orders nothing for the thread checker).
  static void orderLastDeviceCalls() {
    pthread_mutex_t* devices = &deviceManagerInstance().deviceMutex;
    pthread_mutex_lock(devices);
    pthread_mutex_unlock(devices);
  }

  static inline ProgramFixture* active_ = nullptr;
  void (*handOver_)(InstanceRuntime&) = nullptr;
  void (*derive_)(InstanceRuntime&) = nullptr;
  void (*supervise_)(InstanceRuntime&) = nullptr;
  std::atomic<bool> stopAsked_{false};
  CommandLine commandLine_;
  std::thread supervisor_;
  std::atomic<int> exitCode_{0};
  std::atomic<bool> supervisorEnded_{false};
  bool running_ = false;
};

}  // namespace quillon
