#pragma once

// One page of the interface structure in the window's page area: the page
// parameter's title in every navigator row that shows the page, the
// search marks on those rows, the buttons run when the page opens, the
// page's title panel and the greyed look of a switched-off page, and the
// coupling of the page's title state with its meter bar.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/page_navigator.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class CaptionPanel;
class MeterBarPanel;
class Parameter;

class StructurePage : public NavigatorPage, public QuietListener {
 public:
  // The url is the whole path of the page (its parent's path and its own
  // segment).
  StructurePage(WidgetContext* context, Parameter* page, std::string url);
  ~StructurePage() override;

  Parameter* parameter() override { return item_; }
  void refreshCaption() override { refreshTitle(); }
  void refreshEnabled() override { refreshEnabledLook(); }
  // Rows mark the text wherever it occurs, hit or not.
  void refreshSearch(const std::u32string& text, bool /*hit*/) override {
    applySearch(text, !text.empty());
  }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  NavigatorPage* navigatorParent() const override;

  // Binds the page parameter's listener; once, after the page is placed.
  void attach() { binding.attach(); }

  bool isPage(int32_t id) const;
  // Byte for byte: a page whose path is a prefix of another's is not it.
  bool hasUrl(std::string_view text) const { return url == text; }
  bool isMeterPage() const { return meterPage != 0; }
  bool hidesTitle() const { return titleHidden != 0; }

  // Every row that shows the page takes the parameter's caption.
  void refreshTitle();
  // The page and its title panel grey while the page parameter is off.
  void refreshEnabledLook();
  // Marks the search text in every row that shows the page (the text
  // comes lower-cased; the rows' text is compared lower-cased) and makes
  // the rows search hits; off or an empty text clears both.
  void applySearch(std::u32string_view text, bool on);
  // The load triggers that are switched on and shown in the local view
  // run, each under the instance's action lock; then the view records
  // the page as the one last opened.
  void onOpened() override;

  // The title panel hides exactly while the title is hidden; a page that
  // shows its title lets its meter bar follow the top bar.
  void updateTitleState();
  void setTitleHidden(bool hidden);
  // The meter bar asks for no height of its own while the top bar is
  // being built and gives its request up once the top bar stands.
  void applyTopBarLayout();
  // The meter bar's inherited state (title hidden under a built top bar)
  // re-applies its requested height when it changes.
  void refreshMeterBarState();

  // The wheel over the page's sections or over its meter bar changes the
  // bar's height first, within what the bar allows; what is left scrolls
  // the area under the pointer. Installed once the page has its bar.
  void installMeterBarDrag();
  int onSectionDrag();
  int onMeterBarDrag();
  // Pixels of bar height per wheel notch, as far as a notch scrolls.
  static constexpr float kDragPixelsPerNotch = 20.0f;

  StructurePage* parentPage = nullptr;
  // 0 none, 1 left, 2 right.
  int32_t topBarLocation = 1;
  uint8_t homepage = 0;
  uint8_t meterPage = 0;
  uint8_t titleHidden = 1;
  // Set by the builder when the page's first section has its own caption.
  uint8_t firstHasTitle = 0;
  // Buttons run when the page is opened, in order, once each.
  std::vector<Parameter*> onLoadTriggers;
  // The page's own meter bar (made when the page has meter-bar menus).
  MeterBarPanel* meterBar = nullptr;
  // The top-level page whose sub-page bar this page is on.
  StructurePage* topPage = nullptr;
  // Made by createPageTitlePanel; owned by the page.
  std::unique_ptr<CaptionPanel> titlePanel;

 private:
  int dragMeterBar(Widget& area, MessageHandler& scroll);

  Parameter* item_;
  // The areas' own scrolling, run with what the bar's height leaves.
  MessageHandler sectionScroll_;
  MessageHandler meterBarScroll_;
  // Last: the listener leaves the parameter before the page's parts go.
  ParamBinding binding;
};

// The page's title: a caption panel of the page parameter in the page's
// title face, placed in the page (in front of what follows it) and owned
// by it. A second call gives the panel made first.
CaptionPanel* createPageTitlePanel(StructurePage& page, Parameter* parameter);

}  // namespace quillon
