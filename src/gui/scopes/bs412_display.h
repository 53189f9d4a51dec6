#pragma once

#include <cstdint>

#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/messages.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class PBs412;
struct Bs412History;

// Which history entries one picture update draws: the new columns at the
// right of an image of `width` showing `entries` entries, for `pending`
// entries not yet drawn (all of them after a full redraw).
struct Bs412Columns {
  double pixelsPerEntry = 0;
  double fraction = 0;      // the part of an entry beyond the whole ones
  int32_t count = 0;        // new pixel columns
  int32_t drawn = 0;        // entries drawn
  int32_t start = 0;        // ring index of the first of them
  double pendingAfter = 0;  // entries left for a later frame
};
Bs412Columns planBs412Columns(double pending, int32_t entries, int32_t width, bool fullRedraw,
                              int32_t writeIndex, int32_t ringLength);

// The graph's grid, straight on the pixels: the zero row, a row every
// `spacing` below it and, with `marked`, the rows one and two spacings
// down made stronger. Lightens channels on a dark background, darkens them
// on a bright one. Only columns from firstColumn on: the older ones carry
// the grid already, under traces it must not touch again.
void drawBs412Grid(uint32_t* pixels, int32_t width, int32_t height, int32_t offset, int32_t spacing,
                   bool bright, bool marked, int32_t firstColumn = 0);

// The last hours of the MPX power control, scrolling right to left: only
// newly arrived entries are drawn, the rest of the picture is shifted.
class Bs412HistoryGraph : public DisplayWidget {
 public:
  Bs412HistoryGraph(WidgetContext* context, PBs412* parameter);
  ~Bs412HistoryGraph() override;

  void draw(Canvas& canvas) override;
  void resize() override;
  void markStale() override { dataChanged(); }
  bool isActive() const override;

  // New entries counted by the parameter (negative: draw everything).
  void addPending(int32_t entries);
  // Invalidates when at least one new pixel column is due.
  void dataChanged();
  // The number of entries the width shows.
  int32_t entriesShown() const;

  PBs412* param;
  double pending = 0;
  uint8_t fullRedraw = 1;
  AntiAliasLayer coverage;
  DisplayImage image;

 private:
  void render();
  void drawTraces(const Bs412History& h, const Bs412Columns& c, int32_t firstColumn);
  void drawBar(const Bs412History& h, const Bs412Columns& c, int32_t firstColumn);
  bool beginTrace();
  void endTrace(uint32_t colour, float gain, int32_t firstColumn);
};

// The graph under its caption, which names the duration shown ("Bypass is
// on" while the bypass hides it). The wheel and the zoom keys change the
// duration of the whole chain, within 3 minutes and just under 24 hours.
class Bs412Display : public BoxLayout, public QuietListener {
 public:
  static constexpr float kShortest = 180.0f;
  static constexpr float kLongest = 86340.0f;

  Bs412Display(WidgetContext* context, Parameter* parameter);
  ~Bs412Display() override;

  Parameter* parameter() override;
  void refreshValue() override { refreshCaption(); }
  void refreshEnabled() override { updateState(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  void refreshCaption();
  void updateState();
  // Multiplies the duration, clamped.
  void zoom(float factor);

  TextWidget caption;
  Bs412HistoryGraph graph;
  uint8_t zoomArmed = 0;

 private:
  static int onMessage(Bs412Display& display, int code);
  template <Msg Code>
  void addHandler() {
    addMessageHandler(static_cast<int>(Code), {this, [](void* self, void**) -> int {
                                                 return onMessage(*static_cast<Bs412Display*>(self),
                                                                  static_cast<int>(Code));
                                               }});
  }
  PBs412* item_;
  ParamBinding binding;
};

}  // namespace quillon
