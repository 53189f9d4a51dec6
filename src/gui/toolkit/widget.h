#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "gui/draw/canvas.h"
#include "gui/draw/gui_theme.h"
#include "gui/toolkit/frame_record.h"
#include "gui/toolkit/geometry.h"
#include "gui/toolkit/input_state.h"
#include "gui/toolkit/messages.h"

namespace quillon {

class BackBuffer;
class CompositeWidget;
class FontSet;
class GuiView;

// State-mask bits: the keys of a style's colour maps.
enum StateBit : uint64_t {
  kStateHover = 0x1,
  kStateToggled = 0x2,
  kStateFocus = 0x4,
  kStateSelected = 0x8,
  kStatePressed = 0x10,
  kStateDisabled = 0x20,
  // A parameter control whose item (or owner item) is switched off: it
  // still takes input, only its look is greyed.
  kStateGreyed = 0x40,
};

// Fixed size per axis meaning "not fixed".
constexpr int32_t kNotFixed = -1000;

// What every widget of one window shares: fonts with the frame records, the
// theme, and the view that holds hover and focus. Widgets are touched by the
// GUI message loop thread only: the one that made the context, or the one
// bound later with bindToCurrentThread.
struct WidgetContext {
  FontSet* fonts = nullptr;
  GuiTheme* theme = nullptr;
  GuiView* view = nullptr;
  std::thread::id loopThread = std::this_thread::get_id();

  void bindToCurrentThread() { loopThread = std::this_thread::get_id(); }
  // False (with a message, once) when called from another thread.
  bool onLoopThread(const char* what) const;
};

// The root of every element of the GUI. The virtual operations are declared
// in the toolkit's fixed order; classes override them by name.
class Widget {
 public:
  explicit Widget(WidgetContext* context);
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // 1, 2: frees the handler table; leaves the view's hover, focus and the
  // event target without this widget, and its parent without it as child.
  virtual ~Widget();
  virtual void releaseFromContext();                               // 3
  virtual void updateHoverState();                                 // 4
  virtual bool updateHover(int direction);                         // 5: 1 forward, 0 backward
  virtual bool hoverFromChild(int direction, Widget* from);        // 6
  virtual bool takeFocus(int direction, Widget* from);             // 7
  virtual bool passFocusToParent(int direction, Widget* from);     // 8
  virtual void updateFocusState();                                 // 9
  virtual bool canTakeFocus() const;                               // 10
  virtual bool hasFocusableInside() const;                         // 11
  virtual int32_t focusableCount() const;                          // 12
  virtual bool containsPointer() const;                            // 13
  virtual bool isHovered() const;                                  // 14
  virtual bool yieldsHover() const;                                // 15
  virtual void scrollIntoView(Widget* target);                     // 16
  virtual void scrollIntoViewFromChild();                          // 17
  virtual void forgetScrollTarget(Widget* target);                 // 18
  virtual void forgetScrollTargetFromChild();                      // 19
  virtual bool isSuppressed() const;                               // 20
  virtual void setFocusable(std::string_view query, bool match);   // 21
  virtual void updateFocusability();                               // 22
  virtual bool showsFocus() const;                                 // 23
  virtual int32_t focusIndex() const;                              // 24
  virtual Point minimumWithFrame();                                // 25
  virtual Point extraSize() const;                                 // 26
  virtual bool setSizePolicy(Point policy);                        // 27
  virtual void setCompactMode(bool compact);                       // 28
  virtual void requestLayout();                                    // 29
  virtual void layoutChildren();                                   // 30
  virtual bool updateLayout();                                     // 31
  virtual void broadcastWithArgument(void* argument);              // 32
  virtual bool updateColors();                                     // 33
  virtual void updateColorsDeep();                                 // 34
  virtual void setStateFlags(uint64_t mask, bool on);              // 35
  virtual void setVisible(bool visible);                           // 36
  virtual bool isSuppressedVirtual() const;                        // 37
  virtual void updateInheritedState();                             // 38
  virtual bool setAttached(bool attach);                           // 39
  virtual CompositeWidget* navigationParent() const;               // 40
  virtual bool contentAreaChanged(const Rect& previousPaintRect);  // 41
  virtual void updateInnerRect(bool tellParent);                   // 42
  virtual void remeasure();                                        // 43
  virtual bool hasVisibleContent() const;                          // 44
  virtual void updateChildColors();                                // 45
  virtual void clearDirty();                                       // 46
  virtual Rect selfRepaintRect() const;                            // 47
  virtual bool isFocusable() const;                                // 48
  virtual bool suppressionChanged(bool previous);                  // 49
  virtual bool shouldBeHidden() const;                             // 50
  virtual void inheritedStateChanged();                            // 51
  virtual int dispatchToChildren(int code);                        // 52
  virtual bool wantsMessage(int code) const;                       // 53
  virtual void positionChanged();                                  // 54
  virtual Point minimumSize();                                     // 55
  virtual Point preferredSize();                                   // 56
  virtual bool updateContentSize();                                // 57
  virtual void adjustRequestedSize(Point& requested);              // 58
  virtual void refreshContents();                                  // 59
  virtual bool isOpaque() const;                                   // 60
  virtual void collectDirtyChildren(BackBuffer& buffer);           // 61
  virtual int invalidateChildren(const Rect& rect);                // 62
  virtual void draw(Canvas& canvas);                               // 63
  virtual void drawFrame(Canvas& canvas);                          // 64
  virtual void drawChildren(Canvas& canvas, const Rect& clip, bool invalidateAll,
                            bool paintAll);    // 65
  virtual void childrenChanged();              // 66
  virtual bool allChildrenHidden() const = 0;  // 67
  virtual bool hookFalse();                    // 68
  virtual void visibleAreaChanged();           // 69
  virtual void assignChildSizes() = 0;         // 70
  virtual void relayoutChildren();             // 71
  virtual void positionChildren();             // 72
  virtual void placeChildren();                // 73
  virtual bool measureChildren() = 0;          // 74
  virtual bool anyChildShown() = 0;            // 75
  virtual Point measureMinimum() = 0;          // 76
  virtual Point measurePreferred() = 0;        // 77
  virtual Point measurePreferredVirtual();     // 78

  // Messages.
  void addMessageHandler(int code, MessageHandler handler);
  // Offers an item in the row rowId of the view's context menu, opened by
  // a right press on this widget (context_menu_rows.h).
  void addContextMenu(int32_t rowId, MessageHandler action, std::function<bool()> enabled = {},
                      std::function<bool()> visible = {}, std::function<std::string()> text = {});
  int handleMessage(int code);
  bool isUnderPointer() const;
  bool wantsCode(int code) const;  // own handler, or wantsMessage
  void enableHover(int32_t cursor = 2);
  // The shared pointer-move handler: takes the hover when the widget is the
  // event target and shows its cursor; 1 while it holds the hover.
  static int onPointerMotion(void* widget, void** slot);

  // Visibility and state.
  bool updateVisibility();
  void hide();
  bool setSuppressed(bool suppress);
  void refreshSuppressionUpwards();
  void setParent(CompositeWidget* newParent);
  void refreshState();
  void requestRemeasure();
  static bool isInside(const Widget* widget, const Widget* ancestor, const Widget* limit = nullptr);

  // Hover and focus.
  bool takeHoverIfTarget();
  bool takeHover();
  void clearHover();
  bool setFocusWidget();
  void releaseFocusIfLost();
  bool isHoverTarget() const { return handlers && handlers->hoverEnabled; }
  // Leaves the view's hover, focus and context menu and the event target
  // without this widget and its subtree, before it leaves the tree.
  void releaseInteraction();

  // Geometry.
  void setFrame(const FrameRecord* record);
  void setStyle(const Style* newStyle);
  Insets frameInsets() const;
  bool updateSizeHints();
  void measureHints(Point& minimum, Point& preferred);
  Point constrainSize(Point requested);
  void setPosition(Point point);
  bool layoutFrame();
  void placeContent();
  void setFloating(bool on);
  void repositionFloating();

  // Colours and painting.
  bool drawsOwnArea() const;  // no style, a background, or a visible border
  Rect paintRect() const { return drawsOwnArea() ? outerRect : innerRect; }
  uint32_t computeColor(const StyleColors& colours, uint32_t base, uint8_t opacity) const;
  void invalidateRect(const Rect& rect);
  int invalidateLocal(const Rect& rect);
  void paint(Canvas& canvas, const Rect& rect, bool full);
  void repaint(Canvas& canvas);
  void collectDirty(BackBuffer& buffer);

  GuiView& view() const { return *context->view; }

  // Fields, in the toolkit's order.
  WidgetContext* context;
  uint8_t mouseTransparent = 0;
  uint8_t floating = 0;
  CompositeWidget* parent = nullptr;
  uint8_t attached = 0;
  Point position;
  Point size;
  Rect innerRect;
  Point sizePolicy{4, 4};
  uint8_t needsLayout = 1;
  const FrameRecord* frame = nullptr;
  const Style* style = nullptr;
  uint64_t stateMask = 0;
  uint32_t colour = 0;
  uint32_t frameColour = 0;
  uint8_t dirty = 0;
  Rect dirtyRect;
  uint8_t focusable = 0;
  uint8_t focusCandidate = 0;
  uint8_t hidden = 0;
  uint8_t suppressed = 0;
  uint8_t effectivelyHidden = 1;
  uint8_t offscreen = 1;
  std::unique_ptr<MessageHandlerTable> handlers;
  int32_t* onScreenCounter = nullptr;
  Point relativePosition;
  Point clampOffset;
  Point fixedSize{kNotFixed, kNotFixed};
  Point minSize;
  Point prefSize;
  Rect outerRect;
  // The width a weighted cell layout gave this widget; read like a fixed
  // width. kNotFixed: none.
  int32_t assignedWidth = kNotFixed;
  // The content area.
  Point childrenOffset;
  Point contentSize;
  Point childrenOrigin;
  Rect childrenClip;
  uint8_t sizeHintsStale = 1;
};

// One frame's widget work on the back buffer: the root takes the buffer's
// size when it needs layout, the dirty rectangles become the buffer's row
// spans, and the dirty widgets are repainted. The window then copies the
// spans and resets them.
void drawWidgetTree(Widget& root, BackBuffer& buffer);

}  // namespace quillon
