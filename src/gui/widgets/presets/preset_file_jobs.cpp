#include "gui/widgets/presets/preset_file_jobs.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "params/model/instance_session.h"
#include "params/model/long_waits.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/settings_files/file_dialogs.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "runtime/messages.h"

namespace quillon {

namespace {

constexpr int32_t kAllSettings = 5;  // the export category of every page

// One task in the modal thread's slot: the slot holds the action until the
// task returns; the task frees itself, the slot never reads it again.
struct ModalTask {
  ButtonAction action{};
  std::function<void()> work;

  static int run(void* context, int32_t /*view*/) {
    auto* task = static_cast<ModalTask*>(context);
    std::function<void()> work = std::move(task->work);
    delete task;
    if (work) work();
    return 1;
  }
};

}  // namespace

FileChooser presetExportChooser() {
  return [](const std::string& suggested) {
    return askSaveFileName("Choose a Corvane Quillon settings file name to export to", suggested,
                           "*.qls", "Corvane Quillon Settings files (*.qls)");
  };
}

bool exportPresetToChosenFile(InstanceSession& session, const std::string& stored,
                              const FileChooser& choose) {
  PresetStore* store = session.presetStore;
  Model* model = session.getModel();
  if (store == nullptr || model == nullptr || !choose) return false;
  PresetEntry* entry = store->findByPath(stored);
  if (entry == nullptr) return false;
  char suggested[256] = {0};
  suggestSettingsFileName(*entry, suggested, sizeof suggested);
  std::optional<std::string> target = choose(std::string(suggested) + ".qls");
  if (!target || target->empty()) return false;
  // The entry may have gone while the dialog was open.
  entry = store->findByPath(stored);
  if (entry == nullptr) return false;
  if (!exportPreset(*model, *entry, kAllSettings, target->c_str(), -1)) {
    std::fprintf(stderr, "Failed to export preset %s\n", entry->name.c_str());
    return false;
  }
  return true;
}

namespace {

int importFromOpenDialog(void* session, int32_t /*view*/) {
  openSettingsFileDialog(*static_cast<InstanceSession*>(session));
  return 1;
}

}  // namespace

void connectPresetImportButton(Model& model, InstanceSession& session) {
  auto* create = dynamic_cast<PSelfButton*>(model.getParam(ID_PRESETBREVIK_CREATE));
  if (create != nullptr && create->modalAction.function == nullptr)
    create->modalAction = ButtonAction{&session, &importFromOpenDialog};
}

PresetJobs::PresetJobs() {
  // A load or a save builds a whole settings text: the system's stack, not
  // the small one.
  ThreadFlags flags;
  flags.defaultStack = true;
  thread_ = std::make_unique<QL_Thread>(
      "Preset dialog jobs", [this] { run(); }, flags);
}

PresetJobs::~PresetJobs() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  closing_.store(true, std::memory_order_release);
  wake_.notify_all();
  // The body ends once the jobs handed over ran; stop() joins it.
  thread_->stop();
}

void PresetJobs::post(std::function<int32_t()> job) {
  bool start = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    jobs_.push_back(std::move(job));
    // Not started yet, or its body ended (a crash the guard caught).
    start = thread_->handle == 0 || thread_->finished.load(std::memory_order_acquire);
  }
  if (start && !thread_->start()) {
    // No thread to run it on, and the window's thread waits for no lock:
    // the job is dropped, and its answer tells the dialog it was not done.
    std::fputs("The preset dialog's thread did not start: the action was not done\n", stderr);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      jobs_.pop_back();
      answers_.push_back(kNotRun);
    }
    if (finished) finished();
    return;
  }
  wake_.notify_all();
}

std::optional<int32_t> PresetJobs::take() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (answers_.empty()) return std::nullopt;
  const int32_t answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void PresetJobs::run() {
  longWaitsGiveUp = &closing_;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) break;
    std::function<int32_t()> job = std::move(jobs_.front());
    jobs_.pop_front();
    hold.unlock();
    const int32_t answer = job();
    // Zero is a job done; the window shows no other outcome once closed.
    if (answer != 0 && closing_.load(std::memory_order_acquire))
      std::fputs("A preset load, save or delete asked for before the window closed was not done\n",
                 stderr);
    hold.lock();
    answers_.push_back(answer);
    hold.unlock();
    if (finished) finished();
    hold.lock();
  }
  longWaitsGiveUp = nullptr;
}

bool handToModalThread(std::function<void()> work) {
  auto* task = new ModalTask;
  task->action = ButtonAction{task, &ModalTask::run};
  task->work = std::move(work);
  const ButtonAction* expected = nullptr;
  if (!modalRequestSlot.request.compare_exchange_strong(expected, &task->action)) {
    delete task;
    postUserMessage("Please close the current modal dialog first");
    return false;
  }
  if (modalRequestSlot.wake != nullptr) sem_post(modalRequestSlot.wake);
  return true;
}

}  // namespace quillon
