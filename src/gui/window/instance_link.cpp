/*
 * Joins the window to its session and parameter model: it hands modal button requests to the modal
 * thread, keeps the session's window pointer, reads the GUI affinity setting and writes back the
 * window geometry. Requests travel through the shared modalRequestSlot, where linking publishes
 * the thread's semaphore and serveModalRequest runs and then clears what is waiting. Parameters
 * are looked up by id and checked by type before use.
 */
#include "gui/window/instance_link.h"

#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

void serveModalRequest() {
  const ButtonAction* action = modalRequestSlot.request.load();
  if (action == nullptr) return;
  // A request without a function is still cleared below, so it cannot block the slot.
  if (action->function != nullptr) action->function(action->context, 0);
  // Freed only now: a second dialog is refused while this one runs.
  modalRequestSlot.request.store(nullptr);
}

}  // namespace

void linkModalRequests(ModalThread& thread) {
  thread.serveOther = serveModalRequest;
  modalRequestSlot.wake = thread.wakeSemaphore();
}

void unlinkModalRequests(ModalThread& thread) {
  // The slot holds one semaphore, and a later link replaces it. An earlier thread that unlinks
  // afterwards must leave the newer one in place.
  if (modalRequestSlot.wake == thread.wakeSemaphore()) modalRequestSlot.wake = nullptr;
}

// A bare pointer: storing it does not keep the window alive, so pass null before the window goes.
void setSessionWindow(InstanceSession* session, void* window) {
  if (session != nullptr) session->mainWindow = window;
}

void* sessionWindow(const InstanceSession* session) {
  return session != nullptr ? session->mainWindow : nullptr;
}

bool readGuiAffinity(const InstanceSession* session, int32_t record[3]) {
  Model* model = session != nullptr ? session->getModel() : nullptr;
  if (model == nullptr) return false;
  auto* mode = dynamic_cast<PEnum*>(model->getParam(PARAM_CPU_AFFINITY_GUI_E));
  auto* mask = dynamic_cast<PHex*>(model->getParam(PARAM_CPU_AFFINITY_GUI));
  // Both parameters are checked before the record is touched, so a failure never leaves it half
  // written.
  if (mode == nullptr || mask == nullptr) return false;
  record[0] = mode->getValue(5);
  record[1] = 0;
  // Only the first 32 CPUs can be named.
  record[2] = static_cast<int32_t>(static_cast<uint32_t>(mask->getValue(5)));
  return true;
}

bool storeWindowGeometry(InstanceSession* session, const float geometry[4], bool maximized,
                         int32_t waitMs) {
  Model* model = session != nullptr ? session->getModel() : nullptr;
  if (model == nullptr) return false;
  // The auto-save reads every value under this lock on its own thread.
  if (!lockWithin(model->settingsMutex, waitMs)) return false;
  constexpr int32_t kIds[4] = {PARAM_MainWindowPos_X, PARAM_MainWindowPos_Y,
                               PARAM_MainWindowPos_WIDTH, PARAM_MainWindowPos_HEIGHT};
  // A parameter that is missing or of another type is skipped, and the call still returns true.
  for (int i = 0; i < 4; ++i) {
    if (auto* p = dynamic_cast<PFloat*>(model->getParam(kIds[i])))
      p->setValueForView(0, geometry[i]);
  }
  if (auto* p = dynamic_cast<PBool*>(model->getParam(PARAM_MainWindowPos_MAXIMIZED)))
    p->setValueForView(0, maximized ? 1 : 0);
  // Released by hand: any return added after the lock is taken must unlock first.
  model->settingsMutex.unlock();
  return true;
}

}  // namespace quillon
