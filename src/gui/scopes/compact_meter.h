#pragma once

#include <cstdint>
#include <memory>

#include "gui/scopes/meter_bar.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class PDisplayOne;

// Whether a single meter's source reports an error text to show.
bool meterShowsError(const PDisplayOne& meter);

// The error text and the value of a single meter, side by side.
class MeterCaption : public BoxLayout {
 public:
  explicit MeterCaption(WidgetContext* context);

  // Title: the parameter's error text while it has one (hidden otherwise);
  // value: the raw reading through the meter's format, empty without one.
  void update(PDisplayOne& meter);
  // Off where the reading stands beside the meter already (a side bar
  // item's value text): the caption then holds only the error text.
  uint8_t showsReading = 1;
  void setTitle(const char* utf8);
  void setValue(const char* utf8);
  // The error text wrapped in the width the caption's row has without it
  // (a side bar sized by its steady texts): a report that comes and goes
  // with a restarting device then never widens the row.
  void wrapTitleInGivenWidth();

  TextWidget title;
  TextWidget value;
};

// A level bar bound to its meter parameter, with the caption of a
// horizontal single meter.
class CompactMeter : public BoxLayout, public QuietListener {
 public:
  // A single-channel meter; horizontal ones without labelMode get a caption.
  static std::unique_ptr<CompactMeter> createOne(WidgetContext* context, Parameter* parameter,
                                                 bool vertical, bool labelMode);
  // A meter of up to two channels: one bar of their means with mono, else
  // a strip per channel. Never captioned.
  static std::unique_ptr<CompactMeter> createTwo(WidgetContext* context, Parameter* parameter,
                                                 bool vertical, bool labelMode, bool mono);
  // The bar of a resampler readout: rate (0) or buffer filling (1), with a
  // fixed scale and, unless labelMode, a fixed title.
  static std::unique_ptr<CompactMeter> createResample(WidgetContext* context, Parameter* parameter,
                                                      int16_t readoutKind, bool labelMode);

  CompactMeter(WidgetContext* context, Parameter* parameter, bool vertical, bool labelMode);
  ~CompactMeter() override;

  Parameter* parameter() override { return param_; }
  void refreshValue() override;
  void refreshEnabled() override { refreshActive(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  void refreshActive();
  void buildCaption(const char* title);

  uint8_t labelMode = 0;
  MeterBar bar;
  std::unique_ptr<MeterCaption> caption;

 private:
  // A right press resets what the meter measures, when its parameter lets it.
  static int onClick(void* data, void** slot);
  Parameter* param_;
  ParamBinding binding;
};

}  // namespace quillon
