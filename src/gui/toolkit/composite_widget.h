#pragma once

#include <vector>

#include "gui/toolkit/widget.h"

namespace quillon {

// A widget with children. Children are in paint order (a later child lies
// above an earlier one) and are not owned: their owners delete them.
class CompositeWidget : public Widget {
 public:
  explicit CompositeWidget(WidgetContext* context) : Widget(context) {}
  ~CompositeWidget() override;

  void releaseFromContext() override;
  bool updateHover(int direction) override;
  bool hoverFromChild(int direction, Widget* from) override;
  bool takeFocus(int direction, Widget* from) override;
  bool passFocusToParent(int direction, Widget* from) override;
  bool hasFocusableInside() const override { return hasFocusable; }
  int32_t focusableCount() const override { return focusableTotal; }
  bool containsPointer() const override;
  bool isHovered() const override;
  void updateFocusability() override;
  bool showsFocus() const override;
  void layoutChildren() override;
  void broadcastWithArgument(void* argument) override;
  void updateColorsDeep() override;
  bool setAttached(bool attach) override;
  void updateInnerRect(bool tellParent) override;
  void updateChildColors() override;
  void clearDirty() override;
  void inheritedStateChanged() override;
  int dispatchToChildren(int code) override;
  bool wantsMessage(int code) const override;
  void collectDirtyChildren(BackBuffer& buffer) override;
  int invalidateChildren(const Rect& rect) override;
  void drawChildren(Canvas& canvas, const Rect& clip, bool invalidateAll, bool paintAll) override;
  bool allChildrenHidden() const override;
  void relayoutChildren() override;
  void placeChildren() override;
  bool anyChildShown() override;

  virtual void addChild(Widget* child);                          // 79
  virtual int removeChild(Widget* child, bool clearParent);      // 80
  virtual void onChildPainted(Widget* child, const Rect& rect);  // 81
  virtual int32_t focusablesBefore(const Widget* widget) const;  // 82

  bool moveHoverInChildren(int direction, Widget* from);
  bool moveFocusInChildren(int direction, Widget* from);
  // The index of the child that is or holds widget; -1 when none.
  int childIndexHolding(const Widget* widget) const;
  // Drops a child that is being destroyed, with no other bookkeeping.
  virtual void forgetChild(Widget* child);

  // Code-mask walks: code n joins the masks from start upwards, or leaves
  // them where no other shown child still wants it.
  static void addCodeUpwards(CompositeWidget* start, int code);
  static void removeCodeUpwards(CompositeWidget* start, int code);

  std::vector<Widget*> children;
  int32_t focusableTotal = 0;
  uint8_t hasFocusable = 0;
  uint8_t hasShownChild = 0;
  uint64_t subtreeCodeMask = 0;
  uint8_t descendantDirty = 0;
};

// Makes `widget` the last child of `parent`, taking it from the composite
// that holds it. Nothing moves when it is the last child there already, or
// when the children after it are, one by one, those after it in `order`.
void moveToParent(Widget& widget, CompositeWidget* parent,
                  const std::vector<Widget*>* order = nullptr);

}  // namespace quillon
