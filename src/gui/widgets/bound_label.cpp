/*
 * Keeps one listener link per bound parameter. The links pass changes of caption, enabled flag,
 * hidden state and search to the label, which then works from shownParameter, the first link in
 * binding order that the local view has, and not from the parameter that sent the change. The
 * order of the bind calls therefore sets the priority.
 */
#include "gui/widgets/bound_label.h"

#include "gui/widgets/param_binding.h"
#include "params/objects/param_listener.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

bool availableLocally(Parameter* p, Parameter* owner) {
  return p->isActiveInView(0) && (owner == nullptr || owner->isActiveInView(0));
}

}  // namespace

// One bound parameter: its changes reach the label.
class BoundLabel::Link : public ParamListener {
 public:
  Link(BoundLabel& label, Parameter* item)
      : label(label), item(item), binding(label, *this, item) {}
  ~Link() override { binding.detach(); }

  Parameter* parameter() override { return item; }
  Parameter* ownerParameter() override { return nullptr; }
  void refreshData() override {}
  void refreshCaption() override { label.refreshCaption(); }
  void refreshValue() override {}
  void refreshEditable(bool /*editable*/) override {}
  void refreshSearch(const std::u32string& text, bool hit) override {
    label.applySearch(text, hit);
  }
  // The flag speaks for this link's parameter alone while another may still be available, so the
  // label decides over all its links instead.
  void setHidden(bool /*hidden*/) override { label.updateShown(); }
  void refreshEnabled() override { label.refreshEnabledLook(); }

  BoundLabel& label;
  Parameter* item;
  ParamBinding binding;
};

BoundLabel::BoundLabel(WidgetContext* context, int32_t fontSlot, bool deepSuppressed)
    : TextWidget(context, fontSlot), deepSuppressed(deepSuppressed) {
  setSizePolicy({4, sizePolicy.y});
  setSuppressed(true);
}

BoundLabel::~BoundLabel() {
  // Every link leaves its parameter before the text part goes.
  links_.clear();
}

void BoundLabel::bind(Parameter* parameter) {
  if (parameter == nullptr) {
    unbound = 1;
    updateShown();
    return;
  }
  links_.push_back(std::make_unique<Link>(*this, parameter));
  links_.back()->binding.attach();
  updateShown();
}

Parameter* BoundLabel::shownParameter() const {
  for (const std::unique_ptr<Link>& link : links_)
    if (availableLocally(link->item, nullptr)) return link->item;
  return nullptr;
}

void BoundLabel::refreshCaption() {
  Parameter* p = shownParameter();
  // With none available the last text stays as it is; updateShown then hides the label unless it
  // is unbound.
  if (p == nullptr) return;
  std::u32string caption;
  utf8ToUtf32String(caption, paramCaption(*p).c_str());
  setMinChars(static_cast<int32_t>(caption.size()));
  if (caption != text) setText(caption);
}

void BoundLabel::refreshEnabledLook() {
  Parameter* p = shownParameter();
  // Having no available parameter counts as greyed. The look is carried by the toggled flag, which
  // is touched only on a change.
  const bool greyed = p == nullptr || !p->shownEnabled();
  if (((stateMask & kStateToggled) != 0) != greyed) setStateFlags(kStateToggled, greyed);
}

void BoundLabel::updateShown() {
  // The unbound flag outweighs the links: after one null bind the label stays shown even when none
  // of its parameters is available.
  hiddenByParams = !unbound && shownParameter() == nullptr;
  // A label that comes back, or whose first available parameter changed,
  // shows that one's current name and look at once.
  if (!hiddenByParams) {
    refreshCaption();
    refreshEnabledLook();
  }
  setSuppressed(hiddenByParams != 0);
}

void BoundLabel::applySearch(const std::u32string& query, bool on) {
  Parameter* p = shownParameter();
  // The shown parameter's own hit bit must agree as well, since the call may come from the link of
  // a parameter that is not the one shown.
  const bool hit = p != nullptr && on && !query.empty() && p->searchHit.test(0);
  if (hit == (searchHit != 0)) return;
  searchHit = hit;
  findText(hit ? std::u32string_view(query) : std::u32string_view(), hit ? 1 : 0);
  releaseFocusIfLost();
}

void bindTextToParam(BoundLabel& label, Parameter* parameter) { label.bind(parameter); }

}  // namespace quillon
