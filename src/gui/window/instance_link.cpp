#include "gui/window/instance_link.h"

#include "params/instance_session.h"
#include "params/switches.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

void serveModalRequest() {
  const ButtonAction* action = modalRequestSlot.request.load();
  if (action == nullptr) return;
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
  if (modalRequestSlot.wake == thread.wakeSemaphore()) modalRequestSlot.wake = nullptr;
}

void setSessionWindow(InstanceSession* session, void* window) {
  if (session != nullptr) session->mainWindow = window;
}

void* sessionWindow(const InstanceSession* session) {
  return session != nullptr ? session->mainWindow : nullptr;
}

}  // namespace quillon
