/*
 * Builds the about box as a tree of member widgets: a left column with heading, notice, live value
 * and two link buttons, beside a scrolling column of library notices. Parameter changes come in
 * through the bindings and end in refreshEnabled or refreshValue, which touch only the look or the
 * text. The popup variant adds itself to a layer, starts hidden, is shown by openAboutPopup and is
 * hidden again by its own message handlers. Containers are handed plain pointers to parts the box
 * owns, so the destructors unhook those parts before they are destroyed.
 */
#include "gui/widgets/about_box.h"

#include <algorithm>

#include "gui/draw/gui_theme.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/messages.h"
#include "gui/widgets/web_address.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"
#include "runtime/version.h"

namespace quillon {

namespace {

constexpr const char* kReleaseDate = "December 2026";
constexpr const char* kRightsNotice =
    "Copyright Corvane. All rights reserved.\n"
    "Thanks to the stations whose engineers tried every setting and told us what they heard.";
constexpr const char* kFirstSocialAddress = "https://corvane.example/social/news";
constexpr const char* kSecondSocialAddress = "https://corvane.example/social/community";
constexpr char32_t kFirstSocialGlyph = 0xF082;
constexpr char32_t kSecondSocialGlyph = 0xF081;
constexpr int32_t kBrandSlot = 16;

// What the build links, with the licence each comes under.
constexpr const char* kLibraryNotices[] = {
    "FreeType: portions of this software are copyright The FreeType Project "
    "(www.freetype.org), used under the FreeType License.",
    "X Window System client libraries (Xlib, XTest): MIT/X11 License.",
    "PortAudio portable audio I/O: MIT License.",
    "librist, Reliable Internet Stream Transport: BSD 2-Clause License.",
    "libsodium: ISC License.",
    "Crypto++: Boost Software License 1.0.",
    "zlib: zlib License.",
    "JSON for Modern C++: MIT License.",
    "Open Sans, DejaVu and DSEG fonts and the icon faces: Apache License 2.0, Bitstream Vera "
    "License and SIL Open Font License 1.1.",
};

// Callers hand over a non-null string: refreshValue and addNotice put an empty one in place of
// null first.
std::u32string wideName(const char* utf8) {
  std::u32string text;
  utf8ToUtf32String(text, utf8);
  return text;
}

GlyphButton::Options linkOptions(char32_t glyph) {
  GlyphButton::Options o;
  o.glyph = glyph;
  o.iconSlot = kBrandSlot;
  return o;
}

// The box's share of the window it opens in, and the most it takes.
constexpr int32_t kPopupMaxWidth = 900;
constexpr int32_t kPopupMaxHeight = 560;
// Border and margin around the box; its first width is the unit its
// columns space their entries by.
constexpr FrameRecord kPopupFrame{4, 0, 14, 14, 12, 12, 1, 1, 1, 1, -1000, -1000, 0, 0};
// Between the left column and the notices.
constexpr FrameRecord kColumnsGap{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1000, -1000, 16, 0};

// The about box as a popup: it adds its own showing, hiding and centring, and leaves contents and
// spacing to AboutBox.
class LayerAboutBox : public AboutBox {
 public:
  LayerAboutBox(WidgetContext* context, CompositeWidget& layer, Parameter* about,
                Parameter* uptimeItem)
      : AboutBox(context, &layer, about, uptimeItem), layer_(layer) {
    if (context->theme) setStyle(&context->theme->style(theme_roles::kTooltip));
    setFrame(&kPopupFrame);
    content.setFrame(&kColumnsGap);
    // Set before the box joins the layer and before updateVisibility runs, so it stays out of
    // sight until open clears the flag.
    hidden = 1;
    // The static handlers get this pointer back as void and cast it to LayerAboutBox, so exactly
    // that type must be stored here.
    addMessageHandler(static_cast<int>(Msg::Escape), {this, &LayerAboutBox::onEscape});
    addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &LayerAboutBox::onLeftPress});
    layer.addChild(this);
    updateVisibility();
  }
  // Runs before ~AboutBox takes the parts apart, so the layer gives up the box while it is still
  // whole. The layer must outlive the box.
  ~LayerAboutBox() override { layer_.removeChild(this, true); }

  // Asks for four fifths of the layer per axis, up to the maximum, and centres that. A 1600 by 900
  // layer gives 1280 by 720, cut to 900 by 560, placed at (350, 170). Returns false and changes
  // nothing when the box already shows.
  bool open() {
    if (!hidden) return false;
    const Point area = layer_.size;
    const Point asked{std::min(area.x * 4 / 5, kPopupMaxWidth),
                      std::min(area.y * 4 / 5, kPopupMaxHeight)};
    fixedSize = asked;
    setPosition(Point{(area.x - asked.x) / 2, (area.y - asked.y) / 2});
    hidden = 0;
    updateVisibility();
    requestRemeasure();
    return true;
  }

  // Wrapped texts may make it taller than asked in a small window: it
  // stays in the middle at the size it takes.
  bool updateLayout() override {
    const bool placed = AboutBox::updateLayout();
    const Point area = layer_.size;
    // Uses the size the layout really gave, not the one asked for. A box larger than the layer
    // would get a negative offset; the clamp to 0 keeps its top left corner inside.
    const Point at{std::max(0, (area.x - size.x) / 2), std::max(0, (area.y - size.y) / 2)};
    // Moves the box only when the place differs, so a layout pass that changes nothing causes no
    // further move.
    if (!hidden && !(at == relativePosition)) setPosition(at);
    return placed;
  }

 private:
  // Returns 0 while hidden, leaving the key to others, and 1 once it has closed the box.
  static int onEscape(void* box, void** /*slot*/) {
    auto* b = static_cast<LayerAboutBox*>(box);
    if (b->hidden) return 0;
    b->hide();
    return 1;
  }
  // A press on the box (or a button of it) keeps it; one beside it closes
  // it and goes on to what lies there.
  static int onLeftPress(void* box, void** /*slot*/) {
    auto* b = static_cast<LayerAboutBox*>(box);
    // Returns 1 only when the box itself holds the hover; with the hover on a part inside, it
    // returns 0 and the box stays open.
    if (b->takeHoverIfTarget()) return b->view().hoverWidget == b ? 1 : 0;
    b->hide();
    return 0;
  }

  CompositeWidget& layer_;
};

// A notice learns how many lines it wraps to only when the layout gives
// it the column's width; the column then measures again, so the notices
// after it keep their lines (and the column scrolls when they are long).
class NoticeText : public TextWidget {
 public:
  using TextWidget::TextWidget;
  // Compares the preferred height before and after the base call. Only a changed height asks the
  // parent to measure again, so a repeat at the same width does not start another round.
  void adjustRequestedSize(Point& requested) override {
    const int32_t before = prefSize.y;
    TextWidget::adjustRequestedSize(requested);
    if (prefSize.y != before && parent != nullptr) parent->requestRemeasure();
  }
};

// The box keeps a pointer to the record, so the record must live as long as the box uses it.
void setSpacing(BoxLayout& box, FrameRecord& record, int32_t gap) {
  // This runs on every layout pass, and without the early return each pass would request another
  // measurement. The frame comparison lets the first call install the record even when the gap
  // already matches.
  if (record.spacingX == gap && record.spacingY == gap && box.frame == &record) return;
  record.spacingX = record.spacingY = gap;
  box.setFrame(&record);
  box.requestRemeasure();
}

}  // namespace

// --- ParamMenuPage ---

ParamMenuPage::ParamMenuPage(WidgetContext* context, CompositeWidget* container,
                             Parameter* parameter)
    : MenuPanel(context, container, 0), item_(parameter), binding(*this, *this, parameter) {}

ParamMenuPage::~ParamMenuPage() { binding.detach(); }

// Touches the state only when the greyed bit really changes. Without a parameter the look stays as
// it is.
void ParamMenuPage::refreshEnabled() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  if (((stateMask & kStateGreyed) != 0) != grey) setStateFlags(kStateGreyed, grey);
}

bool ParamMenuPage::isBoundTo(int32_t id) const { return item_ != nullptr && item_->id == id; }

// --- ValueText ---

ValueText::ValueText(WidgetContext* context, int32_t fontSlot, Parameter* parameter)
    : TextWidget(context, fontSlot), item_(parameter), binding(*this, *this, parameter) {
  binding.attach();
  // The text it has now, not only the next one.
  refreshValue();
}

ValueText::~ValueText() { binding.detach(); }

// A parameter without a value text shows as an empty line; without a parameter the old text stays.
void ValueText::refreshValue() {
  if (item_ == nullptr) return;
  const char* value = item_->liveValueText();
  setText(wideName(value != nullptr ? value : ""));
}

// --- LinkButton ---

LinkButton::LinkButton(WidgetContext* context, char32_t glyph, std::string url)
    : GlyphButton(context, ClickAction{nullptr, &LinkButton::open}, linkOptions(glyph)),
      address(std::move(url)) {
  // The base was built with a null argument; open needs the button itself to find its address.
  action.argument = this;
}

void LinkButton::open(void* button, int32_t value) {
  // The labelled button runs its action on the release over it, with 0.
  if (value != 0) return;
  openWebAddress(static_cast<LinkButton*>(button)->address.c_str());
}

// --- AboutBox ---

AboutBox::AboutBox(WidgetContext* context, CompositeWidget* container, Parameter* about,
                   Parameter* uptimeItem)
    : ParamMenuPage(context, container, about),
      content(context, 0),
      leftColumn(context, 1),
      title(context, fontSlotForTextStyle(5)),
      noticeText(context, fontSlotForTextStyle(3)),
      uptime(context, 3, uptimeItem),
      linkRow(context, 0),
      firstLink(context, kFirstSocialGlyph, kFirstSocialAddress),
      secondLink(context, kSecondSocialGlyph, kSecondSocialAddress),
      noticesColumn(context, 1),
      noticesScroller(context, &noticesColumn) {
  const std::string heading =
      std::string(kProductName) + " version " + kVersion + " (" + kReleaseDate + ")";
  title.setMode(kTextUnbounded);
  title.setText(wideName(heading.c_str()));
  noticeText.setMode(kTextWrapped);
  noticeText.setText(wideName(kRightsNotice));

  linkRow.setSizePolicy({2, 4});
  // Each part is added to its parent first and then refreshed, since widgets start out as
  // effectively hidden.
  for (Widget* w : {static_cast<Widget*>(&firstLink), static_cast<Widget*>(&secondLink)}) {
    linkRow.addChild(w);
    w->updateVisibility();
  }
  leftColumn.setSizePolicy({4, leftColumn.sizePolicy.y});
  for (Widget* w : {static_cast<Widget*>(&title), static_cast<Widget*>(&noticeText),
                    static_cast<Widget*>(&uptime), static_cast<Widget*>(&linkRow)}) {
    leftColumn.addChild(w);
    w->updateVisibility();
  }
  for (const char* notice : kLibraryNotices) addNotice(notice);
  content.addChild(&leftColumn);
  leftColumn.updateVisibility();
  content.addChild(&noticesScroller);
  noticesScroller.updateVisibility();
  column.addChild(&content);
  content.updateVisibility();
  // Comes last, so a parameter change can reach the page only after all its parts are in place.
  attachListener();
}

AboutBox::~AboutBox() {
  // The base destructor detaches too, but only after this class's members are gone, so the
  // listener has to leave here, before the parts are unhooked.
  binding.detach();
  // The column must let go of each notice before clear frees it.
  for (auto& n : notices) noticesColumn.removeChild(n.get(), true);
  notices.clear();
  column.removeChild(&content, true);
  content.removeChild(&noticesScroller, true);
  content.removeChild(&leftColumn, true);
  for (Widget* w : {static_cast<Widget*>(&linkRow), static_cast<Widget*>(&uptime),
                    static_cast<Widget*>(&noticeText), static_cast<Widget*>(&title)})
    leftColumn.removeChild(w, true);
  linkRow.removeChild(&secondLink, true);
  linkRow.removeChild(&firstLink, true);
}

std::unique_ptr<AboutBox> AboutBox::create(WidgetContext* context, CompositeWidget* container,
                                           Model& model) {
  Parameter* about = model.getParam(kAboutId);
  Parameter* uptime = model.getParam(kUptimeId);
  Parameter* website = model.getParam(kWebsiteId);
  // The website parameter is only tested for presence and not passed on.
  if (about == nullptr || uptime == nullptr || website == nullptr) return nullptr;
  return std::make_unique<AboutBox>(context, container, about, uptime);
}

std::unique_ptr<AboutBox> makeAboutPopup(WidgetContext* context, CompositeWidget& layer,
                                         Model& model) {
  Parameter* about = model.getParam(AboutBox::kAboutId);
  Parameter* uptime = model.getParam(AboutBox::kUptimeId);
  Parameter* website = model.getParam(AboutBox::kWebsiteId);
  if (about == nullptr || uptime == nullptr || website == nullptr) return nullptr;
  return std::make_unique<LayerAboutBox>(context, layer, about, uptime);
}

// Also false for a box that is not the popup kind, such as one from AboutBox::create.
bool openAboutPopup(AboutBox& box) {
  auto* popup = dynamic_cast<LayerAboutBox*>(&box);
  return popup != nullptr && popup->open();
}

// The box owns the notice; the returned pointer stays valid as the vector grows, because only the
// owning pointers move. Null text gives an empty notice.
TextWidget* AboutBox::addNotice(const char* utf8) {
  auto notice = std::make_unique<NoticeText>(context, fontSlotForTextStyle(1));
  notice->setMode(kTextWrapped);
  notice->setText(wideName(utf8 != nullptr ? utf8 : ""));
  TextWidget* n = notice.get();
  notices.push_back(std::move(notice));
  noticesColumn.addChild(n);
  n->updateVisibility();
  return n;
}

bool AboutBox::updateLayout() {
  // The frame record, not the menu panel's frame box.
  if (const FrameRecord* record = Widget::frame) {
    // Gaps are set before the base layout so that this pass can use them. With the popup's unit of
    // 4, notices stand 12 apart and left column entries 8. Without a frame record the spacing is
    // left alone.
    const int32_t unit = record->minWidth;
    setSpacing(noticesColumn, noticesFrame, 3 * unit);
    setSpacing(leftColumn, columnFrame, 2 * unit);
  }
  return ParamMenuPage::updateLayout();
}

}  // namespace quillon
