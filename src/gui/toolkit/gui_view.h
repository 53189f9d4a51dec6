#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/widget.h"

namespace quillon {

// The interaction state of one window's widget tree and the base of the
// page controller: hover, focus, the context menu's owner, the root widget
// and its layers. The virtual operations do nothing here; the page
// controller gives them their work.
class TextClipboard;
class TextWidget;
struct FocusCounter;

class CompositeWidget;

class GuiView {
 public:
  explicit GuiView(WidgetContext* context = nullptr) : context(context) {}
  GuiView(const GuiView&) = delete;
  GuiView& operator=(const GuiView&) = delete;
  virtual ~GuiView();

  virtual GuiView* activeController() { return this; }
  virtual bool isPointerOverKeypad() { return false; }
  virtual bool isTopBarPending() { return false; }
  virtual bool isTopBarBuilt() { return false; }
  virtual void installLogoutHandler() {}
  virtual void openGroup(int32_t /*id*/) {}
  virtual bool titleChanged() { return false; }
  virtual void clearTitleChanged() {}
  virtual std::string title() { return {}; }
  virtual void setHelpText(std::string_view /*caption*/, std::string_view /*text*/) {}
  virtual bool showWarning() { return false; }
  virtual bool showClosableWarning() { return false; }
  virtual void refreshParameters() {}
  virtual void addCounterEntry(Widget* /*entry*/) {}
  virtual void removeCounterEntry(Widget* /*entry*/) {}
  // The focus widget's position for the pages' focus counters; the default
  // shows it in every counter of `focusCounters`.
  virtual void setCounterPosition(int32_t position);
  virtual void setSearchHitCount(int32_t /*count*/) {}
  virtual void onChildShownChanged(Widget* /*widget*/) {}
  // Focus from the start (forward) or the end of the pages; false when no
  // widget took it.
  virtual bool moveFocus(bool /*forward*/, Widget* /*start*/) { return false; }
  virtual void setNavMenuHidden(bool /*force*/) {}

  // Shows or hides the focus look and tells the counters the focus
  // widget's position (0 without a focus widget).
  void setFocusShown(bool shown);

  // The Tab step: forward unless Shift is held. The first Tab after the
  // focus look went only shows it again; at the end of the widgets the
  // focus wraps to the other end. True when a widget holds the focus.
  bool focusNextOnTab();

  WidgetContext* context;
  Widget* hoverWidget = nullptr;
  uint8_t hoverActive = 0;
  Widget* focusWidget = nullptr;
  uint8_t focusShown = 0;
  void* window = nullptr;
  Widget* root = nullptr;
  // The window-wide layer the popups of the view's buttons open in (drop-
  // down lists, choice lists); a popup button made without one has nowhere
  // to show its list.
  CompositeWidget* popupLayer = nullptr;
  Widget* pageArea = nullptr;
  std::array<Widget*, 5> overlayLayers{};
  Widget* navigationTree = nullptr;
  // The context menu, the widget it is open for and its group separators.
  Widget* contextMenu = nullptr;
  Widget* contextMenuOwner = nullptr;
  std::vector<Widget*> contextMenuSeparators;
  // The cut-off text's tooltip (a floating label the page controller owns)
  // and the text it shows now.
  TextWidget* tooltip = nullptr;
  Widget* tooltipTarget = nullptr;
  // The window's clipboard as text entries use it; null without a window.
  TextClipboard* clipboard = nullptr;
  // Restricted access: read-only entries take no presses, no menu items.
  uint8_t restricted = 0;
  // The pages' focus counters (not owned).
  std::vector<FocusCounter*> focusCounters;
};

// The popup layer of the context's view, or null.
CompositeWidget* viewPopupLayer(const WidgetContext* context);

}  // namespace quillon
