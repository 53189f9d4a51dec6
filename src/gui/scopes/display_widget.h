#pragma once

#include <array>
#include <cstdint>

#include "gui/toolkit/widget.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class DisplayImage;
class Parameter;

// The base of every meter and scope: a leaf widget that paints live
// measurement data of one display parameter from cached images. It keeps
// itself in the theme's display registry, follows its visibility with its
// images (a hidden display holds no pixel blocks), shows the inactive look
// when its parameter is off, and reacts to its parameter through a
// DisplayListener.
class DisplayWidget : public Widget {
 public:
  static constexpr int32_t kMaxImages = 4;

  explicit DisplayWidget(WidgetContext* context);
  ~DisplayWidget() override;

  // The toolkit's update; then, when the widget went on or off screen, every
  // registered image is wanted or given back.
  void updateInheritedState() override;
  // Resizes the registered images to the content size.
  void assignChildSizes() override { resize(); }

  // A display has no children; it measures as the size its owner set.
  bool allChildrenHidden() const override { return false; }
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return displaySize; }
  Point measurePreferred() override { return displaySize; }

  // The content size changed. The shared body resizes every registered
  // image; displays with more to do call it from theirs.
  virtual void resize();
  // The parameter brought new data: the display's own staleness test.
  virtual void markStale() = 0;
  // Per-frame hook; most displays do nothing here.
  virtual void refreshFrame() {}
  // Stores isActive, toggles the inactive look (state bit 2) to match and
  // invalidates the widget.
  virtual void refreshActiveState();
  virtual void invalidate() { invalidateRect(outerRect); }
  // Whether the display shows live data; displays test their parameter's
  // kind and `activeFor`.
  virtual bool isActive() const = 0;

  // The listener's value-changed: markStale by default.
  virtual void valueChanged() { markStale(); }

  // The images whose blocks follow the widget (main image first). A
  // display registers them once in its constructor.
  void addImage(DisplayImage& image);

  // The content origin and size the images are placed at and sized to.
  Point contentOrigin() const { return childrenOrigin; }
  Point contentExtent() const { return contentSize; }

  // Active by the parameter: enabled and not greyed by an override it
  // follows.
  static bool activeFor(const Parameter* parameter);
  // The GUI scale of the window's fonts (1 without them); curves are drawn
  // at half of it.
  float guiScale() const;

  uint8_t active = 1;
  // What the display answers to the layout (set by its owner or maker).
  Point displaySize;

 protected:
  // The cached drawing protocol: nothing while inactive; a computed main
  // image is only blitted; otherwise computed is set, rebuild paints the
  // image (fullRedraw tells it the block is fresh and zeroed; it is cleared
  // afterwards), and it is blitted at the content origin.
  void drawCached(Canvas& canvas, DisplayImage& image);
  virtual void rebuild(DisplayImage& /*image*/) {}

 private:
  std::array<DisplayImage*, kMaxImages> images_{};
  int32_t imageCount_ = 0;
};

// The parameter side of a display: value changes reach valueChanged, the
// enabled flag refreshActiveState, the per-frame data refreshFrame; hiding
// by the parameter's state suppresses the widget. The display keeps it
// behind a ParamBinding.
class DisplayListener : public QuietListener {
 public:
  DisplayListener(DisplayWidget& widget, Parameter* parameter)
      : widget_(widget), parameter_(parameter) {}
  Parameter* parameter() override { return parameter_; }
  void refreshValue() override { widget_.valueChanged(); }
  void refreshEnabled() override { widget_.refreshActiveState(); }
  void refreshData() override { widget_.refreshFrame(); }
  void setHidden(bool hidden) override { widget_.setSuppressed(hidden); }

 private:
  DisplayWidget& widget_;
  Parameter* parameter_;
};

}  // namespace quillon
