#pragma once

#include <cstdint>
#include <string>

#include "gui/toolkit/slider.h"
#include "gui/widgets/param_binding.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/param_listener.h"

namespace quillon {

// The numeric control of one parameter class: the toolkit's slider bound
// to the item. The item's numeric part does every mapping (position, step,
// text); the control keeps caption, value text, bar, greyed look and
// active look in step with it.
template <class P>
class NumericSlider : public Slider, public ParamListener {
 public:
  NumericSlider(WidgetContext* context, P* item, Parameter* owner = nullptr);
  ~NumericSlider() override;

  // The item when its kind is one this control shows, else null.
  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  void refreshData() override {}
  void refreshCaption() override;
  void refreshValue() override { Slider::refreshValue(); }
  void refreshEditable(bool editable) override;
  void refreshSearch(const std::u32string& text, bool hit) override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override;

  // The kinds of items this control shows.
  static bool acceptsKind(int32_t kind);

  uint8_t inactive = 0;

 private:
  P* item_;
  Parameter* owner_;
  // Last: the listener leaves the item before the parts go.
  ParamBinding binding;
};

using FloatSlider = NumericSlider<PFloat>;
using FloatDbSlider = NumericSlider<PFloatDb>;
using FloatInvDispSlider = NumericSlider<PFloatInvDisp>;
using FloatRevSlider = NumericSlider<PFloatRev>;
using IntSlider = NumericSlider<PInt>;
using TiltSlider = NumericSlider<PTilt>;

extern template class NumericSlider<PFloat>;
extern template class NumericSlider<PFloatDb>;
extern template class NumericSlider<PFloatInvDisp>;
extern template class NumericSlider<PFloatRev>;
extern template class NumericSlider<PInt>;
extern template class NumericSlider<PTilt>;

}  // namespace quillon
