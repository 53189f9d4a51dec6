/*
 * Keeps the overview's main page and the root pages of attached instances in one page stack, and
 * opens and closes the instance views on request. attachInstance and detachInstance record the
 * wanted state under the view's mutex and call `post`; wakeInstance then compares wanted and
 * actual state and builds or closes the view. Without a `post` function, both do that work
 * themselves at once. A semaphore in each view tells a waiting detachInstance that the view was
 * closed. The list of views has a mutex of its own.
 */
#include "gui/shell/overview_controller.h"

#include <cstdio>

#include "gui/widgets/bool_item.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

constexpr int32_t kInstanceLinkBase = 24302;

// The instance link of a view follows its open state; it changes (and
// queues) only when its value really changes.
void setInstanceLink(OverviewController& overview, int32_t index, bool on) {
  // The cast gives null both for a missing parameter and for one of another kind, and the call is
  // then ignored. Index 2, for example, addresses parameter 24304.
  auto* link = dynamic_cast<PBool*>(overview.param(kInstanceLinkBase + index));
  if (link == nullptr || bool_item::stored(link) == on) return;
  link->setValue(on ? 1 : 0);
}

// The root of a controller as a page of a page stack.
void addToStack(PageStack& stack, Widget* page) {
  stack.addPage(page);
  if (stack.current != page) {
    page->setVisible(false);
  }
  page->updateVisibility();
}

void removeFromStack(PageStack& stack, Widget* page) {
  // Remembered first, because `current` is cleared before the child goes, so that the stack does
  // not keep pointing at a page it no longer holds.
  const bool wasCurrent = stack.current == page;
  if (wasCurrent) stack.current = nullptr;
  stack.removeChild(page, true);
  if (wasCurrent)
    stack.setCurrentPage(stack.autoSelectFirst && !stack.pages.empty() ? stack.pages[0] : nullptr);
}

}  // namespace

// The position counts: cells[i] of a view holds the widget made for entry i.
const std::array<int32_t, InstanceView::kRowEntries> InstanceView::kRowIds = {
    20301, 20320, 20281, 20282, 20283, 20284, 9994, 9992, 9991, 21060};

InstanceView::InstanceView(OverviewController& overview, int32_t index)
    : overview(overview), index(index), row(overview.context, 0) {
  sem_init(&semaphore, 0, 0);
  pthread_mutex_init(&mutex, nullptr);
}

InstanceView::~InstanceView() {
  pthread_mutex_destroy(&mutex);
  sem_destroy(&semaphore);
}

OverviewController::OverviewController(WidgetContext* context, InstanceSession* session,
                                       std::function<void(int32_t)> post)
    : PageController(context, session),
      post(std::move(post)),
      mainPage(context, 1),
      pageStack(context) {
  rootColumn.removeChild(&navigator, true);
  mainPage.setDistribution(kFromStart);
  pageStack.addPage(&mainPage);
  mainPage.updateVisibility();
  pageStack.setSizePolicy({4, 4});
  rootColumn.addChild(&pageStack);
  pageStack.updateVisibility();
}

OverviewController::~OverviewController() {
  // Every instance's pages go before the overview's own.
  for (auto& v : views) {
    // The second condition also catches a view whose controller was attached but whose row was not
    // built yet.
    if (v->open || v->instanceController != nullptr) closeInstanceView(*v);
    if (v->row.parent != nullptr) v->row.parent->removeChild(&v->row, true);
  }
  views.clear();
  if (pageStack.current == &mainPage) pageStack.current = nullptr;
  pageStack.removeChild(&mainPage, true);
  rootColumn.removeChild(&pageStack, true);
}

// Creates the missing views up to `index`: asking for 3 in an empty list makes 0 to 3. Views
// already handed out stay where they are while the list grows, because it holds pointers to them.
InstanceView* OverviewController::view(int32_t index) {
  if (index < 0) return nullptr;
  std::lock_guard<std::mutex> lock(viewsMutex);
  // The rows join the main page on the thread that builds them: the window
  // thread may be laying out the page meanwhile.
  while (static_cast<int32_t>(views.size()) <= index)
    views.push_back(std::make_unique<InstanceView>(*this, static_cast<int32_t>(views.size())));
  return views[static_cast<size_t>(index)].get();
}

InstanceView* OverviewController::existingView(int32_t index) {
  std::lock_guard<std::mutex> lock(viewsMutex);
  return index >= 0 && index < static_cast<int32_t>(views.size()) ? views[index].get() : nullptr;
}

GuiView* OverviewController::activeController() {
  return shownInstance != nullptr ? static_cast<GuiView*>(shownInstance) : this;
}

std::string OverviewController::title() {
  return shownInstance != nullptr ? shownInstance->title() : "Quillon overview";
}

bool OverviewController::showWarning() {
  showMainPage();
  return PageController::showWarning();
}

bool OverviewController::showClosableWarning() {
  showMainPage();
  return PageController::showClosableWarning();
}

void OverviewController::refreshParameters() {
  PageController::refreshParameters();
  // existingView gives null past the last view, which ends the loop.
  for (int32_t i = 0; InstanceView* v = existingView(i); ++i) {
    PageController* c = v->open ? v->instanceController.get() : nullptr;
    if (c == nullptr) continue;
    // The overview's own instance was refreshed above.
    if (c->session == session) continue;
    c->refreshParameters();
  }
}

bool OverviewController::moveFocus(bool forward, Widget* start) {
  if (shownInstance != nullptr) return shownInstance->moveFocus(forward, start);
  return mainPage.takeFocus(forward ? 1 : 0, start);
}

void OverviewController::attachInstance(int32_t index, std::unique_ptr<PageController> controller) {
  InstanceView* v = view(index);
  if (v == nullptr || !mutex_lock_2500ms(&v->mutex)) return;
  v->instanceController = std::move(controller);
  v->wantedOpen = 1;
  if (!post) {
    buildFixedWidgetRow(*v);
    // Uses up posts left by an earlier close whose waiter had already given up. Otherwise the next
    // detachInstance would return before its view is closed.
    while (sem_trywait(&v->semaphore) == 0) {
    }
    pthread_mutex_unlock(&v->mutex);
    return;
  }
  // Unlocked before posting, because wakeInstance takes the same mutex.
  pthread_mutex_unlock(&v->mutex);
  post(index);
}

// True when there is no such view or it was closed in time. With `post` set, the caller must not
// be the thread that runs wakeInstance, or it would wait for itself. After a timeout wantedOpen
// stays 0, so a later wakeInstance can still close the view.
bool OverviewController::detachInstance(int32_t index, int32_t waitMs) {
  InstanceView* v = existingView(index);
  if (v == nullptr || !mutex_lock_2500ms(&v->mutex)) return v == nullptr;
  v->wantedOpen = 0;
  if (!post) {
    if (v->instanceController != nullptr) closeInstanceView(*v);
    v->open = 0;
    pthread_mutex_unlock(&v->mutex);
    return true;
  }
  pthread_mutex_unlock(&v->mutex);
  post(index);
  bool timedOut = false;
  if (sem_wait_ms(&v->semaphore, waitMs, &timedOut) && !timedOut) return true;
  std::fprintf(stderr, "GUI thread did not close instance view %d within %d ms: it seems stuck\n",
               index, waitMs);
  return false;
}

void OverviewController::wakeInstance(int32_t index) {
  InstanceView* v = existingView(index);
  if (v == nullptr || !mutex_lock_2500ms(&v->mutex)) return;
  // A repeated wake finds both values equal and does nothing.
  if (v->wantedOpen != v->open) {
    if (v->wantedOpen) {
      if (v->instanceController != nullptr) {
        buildFixedWidgetRow(*v);
        while (sem_trywait(&v->semaphore) == 0) {
        }
      } else {
        // There is no controller to build from, so the request is withdrawn and the two states
        // agree again.
        v->wantedOpen = v->open;
      }
    } else {
      if (v->instanceController != nullptr) closeInstanceView(*v);
      v->open = 0;
      // Posted only after the controller is gone, since detachInstance reports success on it.
      sem_post(&v->semaphore);
    }
  }
  pthread_mutex_unlock(&v->mutex);
}

// Both callers hold v.mutex and have made sure that v.instanceController is set.
void OverviewController::buildFixedWidgetRow(InstanceView& v) {
  // The main page lists the rows by instance index, those before this one
  // too, opened or not.
  for (int32_t i = 0; i <= v.index; ++i) {
    InstanceView* before = existingView(i);
    if (before == nullptr || before->row.parent != nullptr) continue;
    mainPage.addChild(&before->row);
    before->row.updateVisibility();
  }
  PageController& instance = *v.instanceController;
  for (int i = 0; i < InstanceView::kRowEntries; ++i) {
    Parameter* p = instance.param(InstanceView::kRowIds[static_cast<size_t>(i)]);
    if (p == nullptr) continue;
    CellOptions cell;
    WidgetOptions options;
    std::unique_ptr<Widget> made = createWidget(context, p, cell, options);
    if (made == nullptr) continue;
    // The registry owns the widget; the view keeps a plain pointer to find it again on closing. It
    // is taken before the move below empties `made`.
    v.cells[static_cast<size_t>(i)] = made.get();
    v.row.addChild(made.get());
    made->updateVisibility();
    registry.push_back(std::move(made));
  }
  addToStack(pageStack, instance.root);
  v.open = v.wantedOpen;
  setInstanceLink(*this, v.index, true);
}

// Takes the instance's page off the screen and out of the stack, then destroys the row's widgets,
// and only then the controller whose parameters they were made for. Showing the main page first
// also clears shownInstance, which would otherwise point at the destroyed controller. `open` is
// left to the callers.
void OverviewController::closeInstanceView(InstanceView& v) {
  setInstanceLink(*this, v.index, false);
  PageController* instance = v.instanceController.get();
  if (instance != nullptr && instance->root != nullptr) {
    if (pageStack.current == instance->root) showMainPage();
    removeFromStack(pageStack, instance->root);
  }
  for (Widget*& cell : v.cells) {
    if (cell == nullptr) continue;
    v.row.removeChild(cell, true);
    // This destroys the widget. `cell` is cleared only afterwards, because the comparison reads it
    // by reference.
    std::erase_if(registry, [&](const std::unique_ptr<Widget>& w) { return w.get() == cell; });
    cell = nullptr;
  }
  v.instanceController.reset();
}

void OverviewController::showMainPage() {
  if (shownInstance != nullptr) titleChangedFlag = 1;
  shownInstance = nullptr;
  if (pageStack.current != &mainPage) pageStack.setCurrentPage(&mainPage);
}

// Ignored until the view is built, since before that its root is not in the page stack.
void OverviewController::showInstance(int32_t index) {
  InstanceView* v = existingView(index);
  if (v == nullptr || !v->open || v->instanceController == nullptr) return;
  shownInstance = v->instanceController.get();
  titleChangedFlag = 1;
  pageStack.setCurrentPage(shownInstance->root);
}

}  // namespace quillon
