#pragma once

#include <memory>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/widgets/bound_label.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"
#include "params/objects/text_params.h"
#include "params/texts/utf.h"

namespace quillon {

// A display text whose name is no format of its value ("Product name",
// "Uptime"): its caption, then its value in the parameter's format, kept
// up to date as the value changes.
class DisplayTextRow : public BoxLayout, public QuietListener {
 public:
  DisplayTextRow(WidgetContext* context, PDisplayText* item, int32_t fontSlot)
      : BoxLayout(context, 0),
        item_(item),
        caption(context, fontSlot),
        value(context, fontSlot),
        binding_(*this, *this, item) {
    setDistribution(kFromStart);
    setSizePolicy({4, sizePolicy.y});
    bindTextToParam(caption, item);
    value.setMode(kTextPlain);
    value.setSizePolicy({4, 3});
    for (Widget* part : {static_cast<Widget*>(&caption), static_cast<Widget*>(&value)}) {
      addChild(part);
      part->updateVisibility();
    }
    binding_.attach();
  }
  ~DisplayTextRow() override {
    binding_.detach();
    removeChild(&value, true);
    removeChild(&caption, true);
  }

  Parameter* parameter() override { return item_; }
  void refreshValue() override {
    // A web request's pass may be rewriting the text meanwhile: it is read
    // under the pass lock. A busy lock leaves the text shown as it was and
    // asks for the refresh again at a later frame.
    std::string text;
    if (!item_->readBesidePasses(
            [&] { text = item_->formatValue(0, const_cast<char*>(item_->liveValueText())); }))
      return;
    std::u32string now;
    utf8ToUtf32String(now, text.c_str());
    if (now != value.text) value.setText(now);
  }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void setStyle(const Style* style) {
    caption.setStyle(style);
    value.setStyle(style);
  }

 private:
  PDisplayText* item_;

 public:
  BoundLabel caption;
  TextWidget value;

 private:
  ParamBinding binding_;
};

}  // namespace quillon
