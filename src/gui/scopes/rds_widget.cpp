/*
 * Keeps a few text widgets in step with an RDS encoder and, in the compact form, acts as a link to
 * a page. The widget is its own parameter listener: value refreshes copy the encoder's texts,
 * enabled refreshes set the grey looks. Both share a pending flag that keeps the RadioText grey
 * until a first text has been shown. Presses and activation keys end in one page-opening method.
 */
#include "gui/scopes/rds_widget.h"

#include "gui/text/text_helpers.h"
#include "gui/toolkit/cursor_shapes.h"
#include "gui/toolkit/group_panel.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/page_navigator.h"
#include "gui/toolkit/widget_helpers.h"
#include "params/displays/analysers.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"
#include "processing/display/display_sources.h"

namespace quillon {

namespace {

constexpr int32_t kPsSlotFull = 10;
constexpr int32_t kPsSlotCompact = 11;
constexpr int32_t kRtSlot = 3;
constexpr int32_t kClockSlot = 1;
constexpr int32_t kDetailChars = 128;

// Adapts a member function to the plain handler signature. The pointer must have been stored as an
// RdsWidget pointer: the cast back from void does not adjust for the second base class.
template <int (RdsWidget::*Hook)()>
int rdsHandler(void* widget, void** /*slot*/) {
  return (static_cast<RdsWidget*>(widget)->*Hook)();
}

// The encoder's text as shown: at most the limit, line breaks as blanks,
// `empty` in place of nothing.
std::u32string shownText(const std::string& sent, std::u32string_view empty) {
  // The limit counts UTF-8 bytes, not characters: of 10,000 bytes the first 8192 are converted.
  std::u32string out;
  utf8ToUtf32(out, sent.c_str(), std::min(sent.size(), RdsWidget::kTextLimit), true);
  if (out.empty()) out = empty;
  return out;
}

}  // namespace

RdsWidget::RdsWidget(WidgetContext* context, Parameter* parameter, bool compact)
    : BoxLayout(context, 1),
      compact(compact ? 1 : 0),
      psText(context, compact ? kPsSlotCompact : kPsSlotFull),
      psRow(context, 0),
      rtText(context, kRtSlot),
      clockText(context, kClockSlot),
      detailPanel(context, 1),
      item_(parameter),
      binding(*this, *this, parameter) {
  psText.setText(U" ");
  // The name is never cut: its least width is the whole name. Cut to
  // "..." (the text's default) its least width is none, and a box that
  // lays out from one end gives a child that keeps its width no more than
  // its least, so the row stood empty beside the name it should show.
  psText.setMode(kTextUnbounded);
  psText.setSizePolicy({3, 3});
  psRow.setSizePolicy({0, 4});
  psRow.addChild(&psText);
  psText.updateVisibility();
  addChild(&psRow);
  psRow.updateVisibility();
  rtText.setText(U" ");
  clockText.setText(U" ");
  // Matches the pending flag, which starts at 1, so the placeholder blank is grey from the start.
  rtText.Widget::setStateFlags(kStateGreyed, true);
  if (!compact) {
    rtText.setMinChars(kDetailChars);
    clockText.setMinChars(kDetailChars);
    detailPanel.setSizePolicy({4, 3});
    detailPanel.addChild(&rtText);
    rtText.updateVisibility();
    detailPanel.addChild(&clockText);
    clockText.updateVisibility();
    addChild(&detailPanel);
    detailPanel.updateVisibility();
  } else {
    addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &Widget::onPointerMotion});
    addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &rdsHandler<&RdsWidget::onPress>});
    for (Msg code : {Msg::Compose, Msg::Return, Msg::Push})
      addMessageHandler(static_cast<int>(code), {this, &rdsHandler<&RdsWidget::onActivate>});
    enableHover(kHandCursor);
  }
  // Attached only once the parts are in place, because refreshes write to them.
  binding.attach();
}

RdsWidget::~RdsWidget() {
  // Detaching first keeps refreshes away from parts being taken down. The parent tests matter
  // because the compact form never adds the detail panel or its two texts.
  binding.detach();
  if (detailPanel.parent == this) removeChild(&detailPanel, true);
  if (clockText.parent == &detailPanel) detailPanel.removeChild(&clockText, true);
  if (rtText.parent == &detailPanel) detailPanel.removeChild(&rtText, true);
  if (psRow.parent == this) removeChild(&psRow, true);
  if (psText.parent == &psRow) psRow.removeChild(&psText, true);
}

PRds* RdsWidget::rds() {
  return item_ != nullptr && item_->kind == TYPE_RDS ? static_cast<PRds*>(item_) : nullptr;
}

Parameter* RdsWidget::parameter() { return rds(); }

void RdsWidget::refreshTexts() {
  PRds* p = rds();
  // In another display mode or without a source, the texts last shown stay as they are.
  if (p == nullptr || p->rdsMode != kShowsPsAndRt || p->source == nullptr) return;
  // Each text is read once and copied: the encoder may change it meanwhile.
  bool ignored = false;
  showText(psText, shownText(p->source->currentPs(&ignored), U" "));
  if (compact) return;
  showText(rtText, shownText(p->source->currentRt(&ignored), U"[no text]"));
  // Cleared even when "[no text]" is shown; from here on the grey look follows the enabled flag
  // alone.
  rtPending = 0;
  setLook(rtText, kStateGreyed, !p->shownEnabled());
  showText(clockText, shownText(p->source->latestClockTime(&ignored), U" "));
}

void RdsWidget::refreshEnabledState() {
  PRds* p = rds();
  if (p == nullptr) return;
  const bool e = p->shownEnabled();
  // The compact name disappears while disabled, whereas the full form only turns grey.
  if (compact) psText.setSuppressed(!e);
  setLook(*this, kStateGreyed, !e);
  setLook(psText, kStateGreyed, !e);
  setLook(clockText, kStateGreyed, !e);
  setLook(rtText, kStateGreyed, !e || rtPending != 0);
}

void RdsWidget::requestLayout() {
  if (!compact && sizeUnit > 0 && sizeUnit != detailPanel.fixedSize.x) {
    // Stored before the parent is told, so a further layout request with the same unit skips this
    // block.
    detailPanel.fixedSize.x = sizeUnit;
    if (detailPanel.updateSizeHints() && detailPanel.parent != nullptr)
      detailPanel.parent->childrenChanged();
  }
  BoxLayout::requestLayout();
}

void RdsWidget::setStateFlags(uint64_t mask, bool on) {
  Widget::setStateFlags(mask, on);
  for (TextWidget* text : {&psText, &clockText, &rtText}) {
    // The RadioText keeps its inactive look until one was shown.
    const bool partOn = text == &rtText && (mask & kStateGreyed) != 0 ? on || rtPending != 0 : on;
    // The old mask is kept so that a focus change repaints a text only if its flags really
    // changed.
    const uint64_t before = text->stateMask;
    text->setStateFlags(mask, partOn);
    if ((mask & kStateFocus) != 0 && before != text->stateMask && !text->innerRect.empty())
      text->invalidateRect(text->innerRect);
  }
}

// The nearest enclosing page host is asked first, then the link host, then the navigator. The
// first one found decides: if it fails, the next is not tried.
bool RdsWidget::openTransmitterPage() {
  for (CompositeWidget* up = parent; up != nullptr; up = up->parent)
    if (auto* host = dynamic_cast<PageLinkHost*>(static_cast<Widget*>(up)))
      return host->openAddress(kTransmitterPage);
  if (linkHost != nullptr) return linkHost->openAddress(kTransmitterPage);
  return navigator != nullptr && navigator->openUrl(kTransmitterPage);
}

int RdsWidget::onPress() {
  // Hover is claimed before the view is checked, so the test below sees the state after the claim.
  if (!compact || !takeHoverIfTarget()) return 0;
  const GuiView& v = view();
  if (v.hoverWidget != this || !v.hoverActive) return 0;
  openTransmitterPage();
  return 1;
}

// Unlike a press, a key claims no hover: it acts only if the pointer already rests here. The
// result is 1 even if no page opened.
int RdsWidget::onActivate() {
  const GuiView& v = view();
  if (!compact || v.hoverWidget != this || !v.hoverActive) return 0;
  openTransmitterPage();
  return 1;
}

}  // namespace quillon
