#pragma once

// The editor of a per-frequency curve (an equaliser curve or "Maximum
// distortion per frequency"): the curve is drawn with the left button over
// a frequency and level grid, with the response the processing realises
// from it on top and, when the CPU-heavy spectrum setting is on, the live
// one-third-octave levels of its analysis sources underneath. A cursor
// line and a "%.0f Hz" label follow the pointer.

#include <cstdint>

#include "gui/scopes/anti_alias.h"
#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/scopes/frequency_cursor.h"
#include "gui/text/text_widget.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"
#include "params/displays/peq_param.h"

namespace quillon {

class GuiTheme;

// The editor's colours, from the theme's scope palette.
struct PeqColours {
  uint32_t background;
  uint32_t gridMajor;
  uint32_t gridMedium;
  uint32_t gridMinor;
  uint32_t lightAccent;
  static PeqColours from(const GuiTheme* theme);
  friend bool operator==(const PeqColours&, const PeqColours&) = default;
};

// The drawn curve's colour without and with the spectrum bars.
constexpr uint32_t kPeqCurveColour = 0xFF408030u;
constexpr uint32_t kPeqCurveOverBars = 0xFF80FF60u;

// Column of a frequency on a graph W wide: 10 Hz at 0, 24 kHz at W.
float peqColumn(float hz, int32_t width);
// Frequency at a fraction of the width: 10 x 2400^g Hz.
float peqFrequencyAt(float fraction);
// Row of a value: +R at the top, -R (or 0, unipolar) at the bottom,
// clamped to [0, H - 1].
float peqRow(float value, float range, int32_t height, bool unipolar);
// One grid pixel: the line colour blended source-over with its own alpha.
uint32_t blendGridPixel(uint32_t pixel, uint32_t colour);
// The vertical lines at 20, 30 ... 20,000 Hz and the horizontal ones at
// every whole level, over a W x H picture.
void drawPeqFrequencyGrid(uint32_t* pixels, int32_t width, int32_t height, const PeqColours& c);
void drawPeqLevelGrid(uint32_t* pixels, int32_t width, int32_t height, int32_t range, bool unipolar,
                      const PeqColours& c);
// The coverage layer as the curve colour with a one-pixel shadow of the
// background below it, so curves stay readable over the bars. In place.
void resolveShadowed(float* layer, int32_t width, int32_t height, uint32_t colour, float k,
                     uint32_t background);

// A curve point: its index and value.
struct PeqPoint {
  int32_t index = -1;
  float value = 0.0f;
};
// The point under a position in a graph of the size given: the index
// rounds the fraction times N (clamped), the value follows the height.
PeqPoint peqPointAt(Point offset, Point graph, int32_t points, float range, bool unipolar);

class PeqEditor;

// The editor's tie to its curve: only a curve item (kind 28) is shown.
class PeqEditorListener : public QuietListener {
 public:
  PeqEditorListener(PeqEditor& editor, Parameter* parameter)
      : editor_(editor), parameter_(parameter) {}
  Parameter* parameter() override;
  void refreshValue() override;
  void refreshEnabled() override;
  void refreshData() override;
  void setHidden(bool hidden) override;

 private:
  PeqEditor& editor_;
  Parameter* parameter_;
};

class PeqEditor : public DisplayWidget {
 public:
  PeqEditor(WidgetContext* context, Parameter* parameter);
  ~PeqEditor() override;

  // A leaf: nothing of it is hidden with children it does not have.
  bool allChildrenHidden() const override { return false; }
  void updateHoverState() override;
  void updateInheritedState() override;
  void draw(Canvas& canvas) override;
  void resize() override;
  void markStale() override;
  void refreshFrame() override;
  void refreshActiveState() override;
  bool isActive() const override;

  int onPress();
  int onDrag();
  int onRelease();
  int onControlDown();
  int onControlUp();
  // Ends a press without a release (the pointer went elsewhere).
  void cancelPress();
  // The context menu's resets: the factory curve (1) and the one last
  // loaded (2); the session is marked modified when one changed.
  int restoreFactory();
  int restoreLoaded();

  // The frequency label, cursor line and markers follow the pointer.
  void updateReadout();
  // The bars of the analysis sources, straight onto the canvas.
  void drawSpectrumBars(Canvas& canvas);

  PPeq* curve() const;
  // Whether the bars are wanted now: a source exists and the CPU-heavy
  // setting is on (or not registered).
  bool spectrumWanted() const;
  bool pressActive() const { return pressPosition.x != kNoPress; }

  static constexpr int32_t kNoPress = -1000;
  static constexpr int32_t kSpectrumSettingId = 2168;
  static constexpr int32_t kBands = 33;
  static constexpr int32_t kLeastWidth = 320;
  static constexpr int32_t kLeastHeight = 150;

  // The frequency under the pointer, with the markers of the two curves.
  FrequencyCursor cursor;
  TextWidget markerA;
  TextWidget markerB;
  Parameter* spectrumSetting = nullptr;
  uint8_t shownSpectrum = 1;
  Point pressPosition{kNoPress, kNoPress};
  uint8_t freeDrawing = 0;
  PeqPoint lastPoint;
  AntiAliasLayer layer;
  PlotTarget target;
  DisplayImage graph;
  PeqColours colours{};

 private:
  // Writes a point through the item; the session is marked modified.
  void writePoint(const PeqPoint& point);
  void rebuild(bool spectrum);
  void plotCurve(bool spectrum);
  void plotResponse(bool spectrum);
  // Clears the layer and points the plot target at it; false (with the
  // missing-buffer message) without one.
  bool prepareLayer();
  void finishLayer(uint32_t colour, float k, bool spectrum);
  // Plots one segment and widens the band of inked rows.
  void plotSegment(float x0, float y0, float x1, float y1);
  bool enabledForView() const;
  bool pointerOverEditor() const;
  PeqPoint pointUnderPointer() const;

  // The layer's rows the current curve inked, and those the last one left
  // words in; the block they were counted for.
  int32_t inkTop_ = 0, inkBottom_ = 0;
  int32_t clearTop_ = 0, clearBottom_ = 0;
  const uint32_t* clearedPixels_ = nullptr;
  int32_t clearedWidth_ = 0, clearedHeight_ = 0;
  // The curve's response as last drawn (8 KB, kept off the stack).
  PPeq::ShownResponse shownResponse_{};
  Parameter* item_;
  PeqEditorListener listener_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
