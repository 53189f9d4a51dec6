#pragma once

#include <cstdint>

#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/menu_panel.h"

namespace quillon {

// The window's root container: a layout request re-lays out the whole tree.
class RootWidget : public PlainContainer {
 public:
  explicit RootWidget(WidgetContext* context) : PlainContainer(context) {}

  void layoutChildren() override;
  void broadcastWithArgument(void* argument) override;
};

// A button that leads to a page: hidden while the page is unavailable, and
// its focus index counts the page's search matches.
class PageLinkButton : public LabeledButton {
 public:
  PageLinkButton(WidgetContext* context, Widget* linkedPage, bool ownsPage, int16_t kind);
  ~PageLinkButton() override;

  bool isSuppressed() const override { return pageUnavailable || suppressed; }
  bool suppressionChanged(bool previous) override;
  int32_t focusIndex() const override;

  // The page's open step.
  virtual void openPage() {}
  static void onAction(void* button, int32_t value);

  Widget* linkedPage;
  uint8_t ownsPage;
  uint8_t pageUnavailable = 0;
  uint8_t dontCountPage = 0;
};

// A menu or dialog panel with a caption: Escape reaches its close step, and
// its navigation parent is the one its opener gives it.
class CaptionedPanel : public MenuPanel {
 public:
  CaptionedPanel(WidgetContext* context, CompositeWidget* container, Widget* opener);

  void requestLayout() override;
  CompositeWidget* navigationParent() const override { return navigationTarget; }

  virtual void closePanel() {}
  static int onEscape(void* panel, void** slot);

  Widget* opener;
  CompositeWidget* navigationTarget = nullptr;
};

// The page controller's list of views: a shown list keeps the hover.
class ViewList : public BoxLayout {
 public:
  explicit ViewList(WidgetContext* context) : BoxLayout(context, 1) {}
  bool yieldsHover() const override { return hidden != 0; }
};

}  // namespace quillon
