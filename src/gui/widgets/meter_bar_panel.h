#pragma once

#include <cstdint>
#include <memory>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/widgets/param_menu_panel.h"

namespace quillon {

// The column of a meter bar, made before the panel that scrolls it.
struct MeterBarColumn {
  explicit MeterBarColumn(WidgetContext* context) : column(context, 1) {}
  BoxLayout column;
};

// The meter bar of a page: a scrolling column of its meter menus. With no
// menu shown it says "No relevant metering active" on an ordinary page and
// disappears on the meter page. Keyboard focus enters it only on the meter
// page. The bar's height can be requested within the frame's size value.
class MeterBarPanel : public MeterBarColumn, public Panel, public ExpandTarget {
 public:
  MeterBarPanel(WidgetContext* context, bool onMeterPage);
  ~MeterBarPanel() override;

  // Takes a meter menu: owned, reached by the page's expand-all, shown in
  // the column.
  ParamMenuPanel* addMenu(std::unique_ptr<ParamMenuPanel> menu);

  bool isSuppressed() const override { return suppressed || hiddenOnMeterPage; }
  bool suppressionChanged(bool previous) override;
  bool takeFocus(int direction, Widget* from) override;
  bool passFocusToParent(int direction, Widget* from) override;
  void updateFocusability() override;
  CompositeWidget* navigationParent() const override;

  // Whether any menu is shown; shows or hides the message to match.
  bool refreshMessage();
  // -1 clears the request; 0 or more asks for that height, at most the
  // size value; other negative values leave the request.
  void setRequestedSize(int32_t value);
  // Takes the least row height and the size value from the frame,
  // re-applying the request when the size value changed.
  void loadFrameSizes();
  // The height of one of the seven meter rows for a bar this high.
  int32_t rowHeightFor(int32_t height) const;

  static constexpr const char* kNoMeteringText = "No relevant metering active";

  const uint8_t onMeterPage;
  uint8_t hiddenOnMeterPage = 0;
  TextWidget message;
  std::vector<ParamMenuPanel*> menus;
  // From the frame: the least row height and the bar's size value.
  int32_t minimumRowHeight = 0;
  int32_t sizeValue = 0;
  uint8_t resizing = 0;
  int32_t requestedSize = -1;
  int32_t secondSize = -1;
  int32_t contentHint = 0;
};

}  // namespace quillon
