#pragma once

#include <cstdint>
#include <memory>

#include "gui/scopes/compact_meter.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class LevelDisplay;
struct MeterScale;

// The numbers of a meter scale at its labelled boundaries (the majors the
// bar ticks), dB values or percentages.
class DbReadout : public Widget, public QuietListener {
 public:
  // parameter: whose scale and activity the numbers follow; partner: the
  // meter whose error text hides them (a single meter's own parameter).
  DbReadout(WidgetContext* context, Parameter* parameter, Parameter* partner,
            const MeterScale* scale, bool vertical, int16_t readoutKind = MeterBar::kMeterReadout);
  ~DbReadout() override;
  // The standalone readout of a bare scale.
  static std::unique_ptr<DbReadout> create(WidgetContext* context, Parameter* parameter,
                                           Parameter* partner, bool vertical);

  Parameter* parameter() override { return param_; }
  // The numbers depend only on the scale; a resampler's rate readout greys
  // while the rate is boosted, which only its values tell.
  void refreshValue() override;
  void refreshEnabled() override { refreshActive(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return measure(); }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return measured; }
  Point measurePreferred() override { return measured; }
  void broadcastWithArgument(void* glyphCache) override;
  bool updateColors() override;
  void draw(Canvas& canvas) override;

  // The labelled values, from the scale's start end; count returned.
  int32_t labelledValues(int32_t* values, int32_t* indexes, int32_t capacity) const;
  // Where a label of `size` along the axis starts for boundary `index` of
  // `divisions` over `length`: centred on the boundary, kept inside.
  static int32_t labelOffset(int32_t index, int32_t size, int32_t length, int32_t divisions);
  // Sums the label sizes along the axis, the largest across; true when the
  // size changed.
  bool measure();
  bool isActive() const;
  void refreshActive();
  // The single-channel level display: hidden while its meter shows an error
  // text, the display then in its error look.
  void refreshErrorLook();
  // Measures the numbers and binds the readout, once it is complete.
  void attach() {
    measure();
    binding.attach();
  }

  LevelDisplay* owner = nullptr;
  Point measured;
  uint8_t vertical = 0;
  const MeterScale* scale = nullptr;
  int16_t readoutKind = MeterBar::kMeterReadout;
  uint32_t labelColour = 0xFFFFFFFFu;
  uint8_t active = 0;

 private:
  Parameter* param_;
  Parameter* partner_;
  ParamBinding binding;
};

// A compact meter with its scale numbers under it.
class LevelDisplay : public BoxLayout {
 public:
  static std::unique_ptr<LevelDisplay> createOne(WidgetContext* context, Parameter* parameter,
                                                 bool labelMode);
  static std::unique_ptr<LevelDisplay> createTwo(WidgetContext* context, Parameter* parameter,
                                                 Parameter* scaleParameter, bool labelMode,
                                                 bool mono);

  LevelDisplay(WidgetContext* context, bool labelMode, std::unique_ptr<CompactMeter> meter,
               std::unique_ptr<DbReadout> readout);
  ~LevelDisplay() override;

  // The look of a single meter whose source reports an error.
  void setErrorLook(bool on);

  uint8_t labelMode = 0;
  uint8_t errorLook = 0;
  std::unique_ptr<CompactMeter> meter;
  std::unique_ptr<DbReadout> readout;
};

// One readout of the resampler: its rate (0) or buffer filling (1).
namespace ResampleReadout {
std::unique_ptr<LevelDisplay> create(WidgetContext* context, Parameter* parameter,
                                     int16_t readoutKind, bool labelMode);
}

// The resampler's two readouts, rate above filling.
class ResamplePanel : public BoxLayout {
 public:
  ResamplePanel(WidgetContext* context, Parameter* parameter, bool labelMode);
  ~ResamplePanel() override;

  std::unique_ptr<LevelDisplay> rate;
  std::unique_ptr<LevelDisplay> filling;
};

}  // namespace quillon
