#include "params/model/instance_session.h"
#include "params/messages/warnings.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "params/messages/error_list.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"

namespace quillon {

namespace {

// Waits on the semaphore for at most `ms` milliseconds; true when posted.
bool waitOnSemaphore(sem_t* semaphore, int32_t ms) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(semaphore, &deadline) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool lockListMutex(std::mutex& mutex) { return lockWithin(mutex, 1000); }

InstanceSession::InstanceSession() {
  sem_init(&autoSaveSemaphore, 0, 0);
  reset();
}

InstanceSession::~InstanceSession() {
  stopAutoSave();
  sem_destroy(&autoSaveSemaphore);
}

void InstanceSession::postCommand(bool pending) {
  autoSavePending = pending;
  sem_post(&autoSaveSemaphore);
}

void InstanceSession::markModifiedByUser() {
  modified = true;
  postCommand(true);
}

void InstanceSession::markViewObjectsChanged(int32_t view) {
  for (uint8_t* bytes : viewObjects) {
    bytes[view] = 1;
    bytes[view + 1] = 1;
  }
}

void InstanceSession::reset() {
  modified = false;
  changeList.clear();
  liveDisplays.clear();
  slowWaveDisplays.clear();
  popupList.clear();
  miniList.clear();
  buttonList.clear();
  presetStore = nullptr;
  boundCount = 0;
  processing = nullptr;
  model = nullptr;
  runtimeHolder = nullptr;
  started = false;
  for (std::u32string& text : viewTexts) {
    text.clear();
    text.reserve(192);
  }
}

void InstanceSession::destroy() {
  if (started && stopInstance) stopInstance(*this);
  started = false;
  clearState();
  stopAutoSave();
}

void InstanceSession::clearState() {
  if (guiState != nullptr && releaseGuiState != nullptr) releaseGuiState(guiState);
  guiState = nullptr;
}

TextParameter* InstanceSession::getParamOwner(int32_t id) const {
  return model ? dynamic_cast<TextParameter*>(model->getParam(id)) : nullptr;
}

void InstanceSession::setSearchText(int32_t view, const char* utf8) {
  if (view < 0 || view >= kViewCount) return;
  std::u32string& incoming = viewTexts[kViewCount + view];
  utf8ToUtf32String(incoming, utf8 ? utf8 : "");
  lowerInPlace(incoming);
  std::u32string& stored = viewTexts[view];
  if (incoming == stored) return;
  // One more character can only drop matches, one less only add them: only
  // the parameters whose flag can change are tested again.
  const bool narrowing = incoming.find(stored) != std::u32string::npos;
  const bool widening = !narrowing && stored.find(incoming) != std::u32string::npos;
  stored = incoming;
  if (model == nullptr) return;
  // The walk is bound by fetching each parameter from memory: ask for the
  // ones a few places ahead while this one is tested.
  constexpr int32_t kAhead = 8;
  const int32_t count = model->count();
  for (int32_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      const Parameter* ahead = model->at(i + kAhead);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead->displayName);
    }
    Parameter* p = model->at(i);
    const bool hit = p->searchHit.test(view);
    if (narrowing && !hit) continue;
    if (widening && hit) {
      // Still a match, but shown against another text: redraw it.
      if (view != kPassView) p->searchChanged.put(view, 1);
      if (view == 0) p->queueIfBound();
      p->searchChanged.put(kPassView, 1);
      continue;
    }
    ++searchRetests;
    p->refreshSearchHit(view);
  }
}

bool InstanceSession::autoSaveRound(const AutoSaveWait& wait, const std::function<void()>& save) {
  bool posted = wait(kAutoSaveQuietMs);
  if (autoSaveThread.stopRequested()) return false;
  if (!posted && autoSavePending.exchange(false)) {
    save();
#if defined(__GLIBC__)
    // Writing the file builds its whole text in memory: hand the freed pages
    // back, or the first save leaves the process about 1.2 MB larger for
    // good (the saving thread's own arena).
    malloc_trim(0);
#endif
  }
  return true;
}

void InstanceSession::startAutoSave(std::function<void()> save, AutoSaveWait wait) {
  stopAutoSave();
  if (!wait) wait = [this](int32_t ms) { return waitOnSemaphore(&autoSaveSemaphore, ms); };
  autoSaveThread.body = [this, save = std::move(save), wait = std::move(wait)] {
    while (autoSaveRound(wait, save)) {
    }
  };
  if (autoSaveThread.start()) autoSaveThread.setPriority(kAutoSavePriority);
}

void InstanceSession::stopAutoSave() {
  if (autoSaveThread.handle == 0) return;
  // The stop flag is raised before the wake-up so the round that wakes ends.
  autoSaveThread.stopFlag.store(1, std::memory_order_release);
  sem_post(&autoSaveSemaphore);
  autoSaveThread.stop();
}

void InstanceSession::showPopup(int32_t id, const char* text) {
  Parameter* popup = model != nullptr ? model->getParam(id) : nullptr;
  if (popup == nullptr) {
    std::printf("Popup %s does not exist\n", paramIdName(id));
    return;
  }
  if (auto* notice = dynamic_cast<PWarningBase*>(popup)) {
    notice->setMessage(text);
  } else if (auto* textParam = dynamic_cast<TextParameter*>(popup)) {
    textParam->setValue(const_cast<char*>(text));
  }
  popup->setVisibleInView(-1, true);
}

void InstanceSession::addErrorMessage(const char* text, int32_t code) {
  Parameter* param = model != nullptr ? model->getParam(kErrorListId) : nullptr;
  auto* owner = dynamic_cast<ErrorListOwner*>(param);
  if (owner == nullptr) {
    std::printf("Could not find PCorvaneKoekError parameter\n");
    return;
  }
  if (text[0] == '\0') return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  postErrorMessage(*param, owner->errorList(), text, code, ns);
}

void InstanceSession::withdrawErrorMessage(int32_t code) {
  Parameter* param = model != nullptr ? model->getParam(kErrorListId) : nullptr;
  auto* owner = dynamic_cast<ErrorListOwner*>(param);
  if (owner != nullptr && owner->errorList().withdraw(code)) param->markValueChangedAll();
}

void instanceFolderPath(char* path, int32_t number) {
  const size_t size = 256;
  size_t length = strnlen(path, size - 1);
  path[length] = '\0';
  if (length > 2 && std::strcmp(path + length - 3, ".rc") == 0) path[length - 3] = '\0';
  auto append = [&](const char* text) {
    size_t used = std::strlen(path);
    std::snprintf(path + used, size - used, "%s", text);
  };
  if (number > 0) {
    append(".instances");
    mkdir(path, 0770);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "/instance_%03d", number + 1);
    append(suffix);
  }
  append(".rc");
}

namespace {

// The value of a setting as the value pass hands it to the processing side;
// a setting that is not registered reads as off.
float settingValue(const Model* model, int32_t id) {
  Parameter* p = model != nullptr ? model->getParam(id) : nullptr;
  return p != nullptr ? p->valueAsFloat(5) : 0.0f;
}

bool settingOn(const Model* model, int32_t id) { return settingValue(model, id) != 0.0f; }

}  // namespace

void InstanceSession::updateStatusFlags() {
  statusSource = processing != nullptr ? processing->settings : nullptr;
  bool fm = settingOn(model, PARAM_FM_Enabled);
  preEmphasisActive = fm && settingOn(model, PARAM_FM_PreemphasisEnabled) &&
                      settingValue(model, PARAM_FM_PreemphasisTime) >= 0.0f;
  bs412Active = fm && settingOn(model, PARAM_bs412_on);
  polarStereoActive = fm && settingOn(model, PARAM_FM_StereoEncoder) &&
                      settingOn(model, PARAM_FM_StereoEncoder_Polar);
}

}  // namespace quillon
