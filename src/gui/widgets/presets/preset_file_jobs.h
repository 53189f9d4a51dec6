#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/threads.h"

namespace quillon {

class InstanceSession;
class Model;

// Asks the user for a file: the suggested name (or folder) in, the chosen
// path out; nothing when cancelled.
using FileChooser = std::function<std::optional<std::string>(const std::string& suggested)>;

// The export's standard chooser (the desktop's own dialog program).
FileChooser presetExportChooser();

// Copies a preset of the store (by its stored path) into a file the
// chooser names, without the keys no preset may carry out. False when
// cancelled, when the preset is gone or the write failed.
bool exportPresetToChosenFile(InstanceSession& session, const std::string& stored,
                              const FileChooser& choose);

// Gives the model's import button ("Import preset from file") its work on
// the window's modal thread: the desktop's open dialog, then the import,
// which hands the new preset to the session's preset browser. A button
// that has its work already keeps it.
void connectPresetImportButton(Model& model, InstanceSession& session);

// The thread the preset dialog's loads and saves run on, as they wait for
// the settings and store locks the window's thread never waits for. Jobs
// run one at a time in the order handed over; each answer is kept until
// the window takes it at a frame. The thread (one of the program's named,
// crash-guarded threads) starts with the first job.
class PresetJobs {
 public:
  PresetJobs();
  // The window's close: the jobs still handed over run (a save asked for
  // must happen), but their waits for the settings lock give up at once,
  // so the close never waits behind a busy lock. A job that gets its locks
  // runs whole; one that gave up wrote nothing and is told on standard
  // error. Then the thread stops.
  ~PresetJobs();
  PresetJobs(const PresetJobs&) = delete;
  PresetJobs& operator=(const PresetJobs&) = delete;

  // A job's answer 0 is a job done; any other is not (kNotRun: the job
  // never ran, its thread could not be started).
  static constexpr int32_t kNotRun = -1;
  void post(std::function<int32_t()> job);
  // The oldest answer not taken yet.
  std::optional<int32_t> take();

  // Run on the jobs' thread after each job: tells the window an answer
  // waits.
  std::function<void()> finished;

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<int32_t()>> jobs_;
  std::deque<int32_t> answers_;
  bool stopping_ = false;
  // Set by the close; the jobs' thread gives up its long waits on it.
  std::atomic<bool> closing_{false};
  std::unique_ptr<QL_Thread> thread_;
};

// Hands a file task to the window's modal thread, which runs one task at a
// time (its dialogs block it). A task comes back false and is dropped when
// another one still runs: the user is told to close that dialog first.
bool handToModalThread(std::function<void()> task);

}  // namespace quillon
