#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/messages.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class PageNavigator;

// One status item of the window's top bars: the parameter's caption, the
// live value of a single meter as text and, optionally, the parameter's own
// widget. A press, or Return while it holds the hover, opens its page.
class TopBarItem : public BoxLayout, public QuietListener {
 public:
  // The first bar (the side bar) stacks the texts over the widget and its
  // caption's short size is its whole name; the value text has room for
  // this many characters.
  static constexpr int32_t kValueChars = 31;

  TopBarItem(WidgetContext* context, bool secondBar, Parameter* parameter, std::string address,
             PageNavigator* navigator);
  ~TopBarItem() override;

  Parameter* parameter() override { return param_; }
  void refreshCaption() override;
  void refreshValue() override;
  void refreshEnabled() override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshSearch(const std::u32string& text, bool hit) override;
  void setStateFlags(uint64_t mask, bool on) override;

  // Marks every occurrence of the term in the caption (bit 0 of flags:
  // searching); the item can take the focus while it has a mark.
  void applySearch(std::u32string_view term, int32_t flags);
  bool clickable() const { return !address.empty(); }

  uint8_t secondBar = 0;
  std::string address;
  BoxLayout innerBox;
  TextWidget caption;
  TextWidget valueText;
  // The parameter's own widget beside the texts (owned), or null.
  std::unique_ptr<Widget> cell;

 private:
  friend std::unique_ptr<TopBarItem> makeTopBarItem(WidgetContext*, bool, Parameter*,
                                                    std::unique_ptr<Widget>, const char*, bool,
                                                    PageNavigator*);
  template <Msg Code>
  void addHandler();
  static int onMessage(TopBarItem& item, int code);
  void open();
  void keepWholeName();

  Parameter* param_;
  PageNavigator* navigator_;
  ParamBinding binding;
};

// Builds an item; address must not be null (an empty one makes an item that
// opens nothing). Without texts the item is only the cell.
std::unique_ptr<TopBarItem> makeTopBarItem(WidgetContext* context, bool secondBar,
                                           Parameter* parameter, std::unique_ptr<Widget> cell,
                                           const char* address, bool withTexts,
                                           PageNavigator* navigator = nullptr);

}  // namespace quillon
