#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/page_stack.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

// A read-only on/off status (an on/off item of style 2) as a light with a
// caption: four glyph pages, off and on in the switched-off look, then off
// and on in the enabled look. Compact, it shows the light alone.
class BoolControlLarge : public BoxLayout, public QuietListener {
 public:
  // Zero glyphs take the status pair.
  BoolControlLarge(WidgetContext* context, Parameter* parameter, Parameter* owner = nullptr,
                   bool compact = false, int32_t textStyle = 0, char32_t onGlyph = 0,
                   char32_t offGlyph = 0);
  ~BoolControlLarge() override;

  // The bound item when it is an on/off item, else null.
  Parameter* parameter() override;
  Parameter* ownerParameter() override { return owner_; }
  void refreshCaption() override;
  void refreshValue() override { refreshStatus(); }
  void refreshSearch(const std::u32string& text, bool hit) override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override;

  void refreshStatus();
  // Shows or hides the caption; the first call re-measures the control.
  void setCaptionHidden(bool hide);
  void setStateFlags(uint64_t mask, bool on) override;

  // The page shown: 0 off and 1 on switched off, 2 off and 3 on enabled.
  int32_t shownPage() const;

  static constexpr char32_t kStatusOn = 0xF058;
  static constexpr char32_t kStatusOff = 0xF057;

  uint8_t compact;
  uint8_t captionToggled = 0;
  PageStack glyphs;
  std::array<std::unique_ptr<SimpleLabel>, 4> pages;
  std::unique_ptr<TextWidget> caption;

 private:
  void applyToParts(uint64_t mask, bool on, bool toCaption);

  Parameter* item_;
  Parameter* owner_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
