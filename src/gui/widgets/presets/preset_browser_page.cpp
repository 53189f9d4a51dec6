/*
 * Builds the preset page, its rows, category buttons, selectors and search field, and the bar
 * button that opens it. The browser object holds the category, sort, filter and search text;
 * controls change it and then call updateRows, which brings the widgets in line with its list.
 * While the page is not shown, changes only set refreshPending, and open catches up. Many parts
 * are plain members or are owned here while the widget tree holds bare pointers to them, so the
 * destructors take them out of their parents before they go.
 */
#include "gui/widgets/presets/preset_browser_page.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/messages.h"
#include "gui/widgets/presets/child_visibility.h"
#include "gui/widgets/presets/preset_dialog_panel.h"
#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/presets/presets.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_store.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// Text slots of the page: the preset names (bold), the other row texts,
// the small texts and the solid icon face.
constexpr int32_t kNameSlot = 4;
constexpr int32_t kBrowserTextSlot = 3;
constexpr int32_t kSmallSlot = 1;
constexpr int32_t kBrowserHintSlot = 5;
constexpr int32_t kBrowserIconSlot = 18;
constexpr int32_t kButtonKind = 0;
// The search lock: a search that cannot have it within this time is
// dropped, as every timed lock of the program gives up silently.
constexpr auto kSearchLockTime = std::chrono::seconds(10);

constexpr char32_t kBrowserIcon = 0xF0AE;
constexpr char32_t kImportIcon = 0xF07C;
constexpr char32_t kSaveIcon = 0xF0C7;
constexpr char32_t kSearchIcon = 0xF002;
constexpr char32_t kFilterIcon = 0xE17C;
constexpr char32_t kSortIcon = 0xF884;
constexpr char32_t kClearRecentIcon = 0xE2AA;

struct CategorySpec {
  const char32_t* label;
  char32_t icon;
  int32_t page;
  int32_t activeSlot;  // the id of the preset last loaded for the category
};
// clang-format off
constexpr CategorySpec kCategories[PresetBrowserPage::kCategoryCount] = {
    {U"All", 0xF0AC, ID_SUBLEVEL_GLOBAL, ID_PRESETBREVIK_ACTIVE_CONFIG_H},
    {U"VOXIL", 0xF130, ID_SUBLEVEL_VOXIL, ID_PRESETBREVIK_ACTIVE_VOXIL_H},
    {U"Repair", 0xF462, ID_SUBLEVEL_TOP1, ID_PRESETBREVIK_ACTIVE_REPAIR_H},
    {U"Processing", 0xF001, ID_SUBLEVEL_TOP2, ID_PRESETBREVIK_ACTIVE_PROCESSING_H},
    {U"Broadcasting", 0xF519, ID_SUBLEVEL_SIGNAL, ID_PRESETBREVIK_ACTIVE_TRANSMITTER_H},
};
// clang-format on
constexpr int32_t kFirstCategory = 3;
// The room the button gives the name, in widths of an "n" (a name of mixed
// letters this long fits: "Factory audio defaults").
constexpr int32_t kSteadyLabelChars = 18;

void marks(TextWidget& text, const std::vector<std::pair<int32_t, int32_t>>& hits) {
  text.findText(std::u32string_view(), 0);
  for (const auto& [from, to] : hits) text.addHighlight({from, to});
}

}  // namespace

std::string presetTextUtf8(const std::u32string& text) {
  // Four bytes is the longest UTF-8 form of a character, and one more holds the terminator: three
  // characters reserve 13 bytes. The text is then cut at the first zero byte, so a zero character
  // inside it would end the result.
  std::string utf8(text.size() * 4 + 1, '\0');
  utf32ToUtf8(utf8.data(), utf8.size(), text);
  utf8.resize(std::char_traits<char>::length(utf8.data()));
  return utf8;
}

std::u32string presetTextWide(const std::string& utf8) {
  std::u32string text;
  utf8ToUtf32(text, utf8.c_str(), utf8.size(), false);
  return text;
}

// --- PresetActionButton ---

PresetActionButton::PresetActionButton(WidgetContext* context, const char32_t* label, char32_t icon,
                                       std::function<void()> onClick)
    : PushButton(context, ClickAction{nullptr, &PresetActionButton::clicked},
                 ButtonRecord{nullptr, kButtonKind}, true, kBrowserIconSlot, icon),
      onClick(std::move(onClick)) {
  // The base is built with an empty click argument and gets it here; clicked casts the void
  // pointer back to this same class, which also holds for buttons derived from it.
  action.argument = this;
  if (TextWidget* text = caption()) text->setText(label);
  updateVisibility();
}

void PresetActionButton::clicked(void* button, int32_t /*value*/) {
  auto* b = static_cast<PresetActionButton*>(button);
  // Checked again at the click itself, so a disabled button or one without a callback does
  // nothing.
  if (b->isEnabled() && b->onClick) b->onClick();
}

// --- PresetRowButton ---

PresetRowButton::PresetRowButton(WidgetContext* context, PresetBrowserPage& page,
                                 const PresetListRow& row, bool compact)
    : LabeledButton(context, ClickAction{nullptr, &PresetRowButton::clicked}, kButtonKind, 1),
      row(row),
      nameText(context, kNameSlot),
      authorText(context, kBrowserTextSlot),
      dateText(context, kSmallSlot),
      descriptionText(context, kBrowserTextSlot),
      page_(page),
      compact_(compact) {
  action.argument = this;
  for (TextWidget* t : {&nameText, &authorText, &dateText, &descriptionText}) page.styleText(*t);
  // One line, cut with "..." where it does not fit: the whole text shows
  // in the tooltip and in the dialog the row opens.
  descriptionText.setMode(kTextCutOff);
  // A compact row gives a place to the name alone. The other three texts exist but stay without a
  // parent, which is why update fills them only for a full row.
  addShown(*this, nameText);
  if (!compact_) {
    addShown(*this, authorText);
    addShown(*this, dateText);
    addShown(*this, descriptionText);
  }
  update();
}

PresetRowButton::~PresetRowButton() {
  // The texts are members and go right after this body, before the base class and its child list,
  // so they have to leave that list first. In a compact row removeFrom passes over the three that
  // were not added.
  for (TextWidget* t : {&descriptionText, &dateText, &authorText, &nameText}) removeFrom(*this, *t);
}

void PresetRowButton::update() {
  nameText.setText(presetTextWide(row.name));
  marks(nameText, row.nameHits);
  if (!compact_) {
    authorText.setText(presetTextWide(row.author));
    dateText.setText(presetTextWide(row.dateText));
    descriptionText.setText(presetTextWide(row.description));
    marks(authorText, row.authorHits);
    marks(descriptionText, row.descriptionHits);
    // An empty field gives up its place in the row, and comes back when a later update finds text
    // in it.
    showIf(authorText, !row.author.empty());
    showIf(dateText, !row.dateText.empty());
    showIf(descriptionText, !row.description.empty());
  }
  // Every row but the active preset's is drawn in the quiet look.
  for (TextWidget* t : {&nameText, &authorText, &dateText, &descriptionText})
    applyStateBits(*t, kStateDisabled, !row.active);
  showIf(*this, !row.hidden);
}

void PresetRowButton::clicked(void* button, int32_t /*value*/) {
  auto* b = static_cast<PresetRowButton*>(button);
  b->page_.openRow(b->row);
}

// --- CategoryButton ---

CategoryButton::CategoryButton(WidgetContext* context, PresetBrowserPage& page, int32_t code,
                               const char32_t* label, char32_t icon, Parameter* activeSlot)
    : PresetActionButton(context, label, icon, [&page, code] { page.selectCategory(code); }),
      code(code),
      page_(page),
      slot_(activeSlot),
      binding(*this, *this, activeSlot) {}

CategoryButton::~CategoryButton() { binding.detach(); }

void CategoryButton::attach() {
  // Separate from the constructor so that the page can attach just the buttons it puts in the bar.
  // A missing slot or a second call does nothing.
  if (slot_ != nullptr && !binding.isAttached()) binding.attach();
}

void CategoryButton::onStateChanged() {
  // A missing slot fails this cast too, as dynamic_cast of a null pointer gives null, so slot_ can
  // be read below without a further test.
  if (dynamic_cast<PInt*>(slot_) == nullptr) return;
  const bool now = slot_->enabled;
  if (now != isEnabled()) setEnabled(now);
  // The page hears of a change once: the same state reported again stops here, after the widget's
  // own enabled state has been brought in line.
  if (now == usable) return;
  usable = now;
  page_.categoryUsable(code, usable);
}

// --- PresetSelector ---

PresetSelector::Rows::Rows(WidgetContext* context, PresetSelector& selector)
    : ListBox(context, &selector, 0, true), selector(selector) {}

bool PresetSelector::Rows::commitSelection() {
  const bool changed = ListBox::commitSelection();
  // Runs even when the base reports no change; show itself compares the value with the current
  // one, so choosing the same item again does not call the callback.
  if (hasCommitted) selector.show(committedValue);
  return changed;
}

PresetSelector::PresetSelector(WidgetContext* context, char32_t icon, std::vector<Item> items,
                               std::function<void(int32_t)> changed)
    : DropDownButton(context, ButtonRecord{viewPopupLayer(context)}, {}, true, icon,
                     kBrowserIconSlot),
      rows(context, *this),
      items_(std::move(items)),
      changed_(std::move(changed)) {
  for (const Item& item : items_) rows.addTextItem(item.text, item.value);
  popup.addChild(&rows);
  rows.updateVisibility();
  setList(&rows, &rows);
  if (!items_.empty()) {
    // The first item becomes the value directly and not through show, so the changed callback does
    // not run while the page that owns the selector is still being built.
    value_ = items_.front().value;
    rows.committedValue = value_;
    rows.hasCommitted = 1;
    rows.markValue(value_);
    if (valueText) valueText->setText(items_.front().text);
  }
  refreshState();
}

PresetSelector::~PresetSelector() {
  // The rows are a member of this class, while the popup and the list pointers belong to the base
  // and outlive them. Both links are cut here, or the base would be left with pointers to a
  // destroyed list.
  setList(nullptr, nullptr);
  popup.removeChild(&rows, true);
}

bool PresetSelector::choose(int32_t value) {
  for (const auto& item : rows.ownedItems) {
    if (item->value != value) continue;
    // Takes the same way as a choice in the popup: the commit reaches Rows::commitSelection, then
    // show, then the changed callback. A value that no item carries changes nothing and returns
    // false.
    rows.select(item.get(), false, false);
    rows.commitSelection();
    return true;
  }
  return false;
}

void PresetSelector::show(int32_t value) {
  for (const Item& item : items_)
    if (item.value == value && valueText) valueText->setText(item.text);
  rows.markValue(value);
  const bool changed = value != value_;
  // Stored before the callback, because the page's handler ignores the argument and asks both
  // selectors for their values.
  value_ = value;
  if (changed && changed_) changed_(value);
}

// --- PresetSearchEntry ---

std::string PresetSearchBinding::editText() {
  return entry != nullptr ? presetTextUtf8(entry->text) : std::string();
}

PresetSearchEntry::PresetSearchEntry(WidgetContext* context, PresetBrowserPage& page)
    : TextEntry(context, &searchBinding, false, false), page_(page) {
  searchBinding.entry = this;
  addMessageHandler(static_cast<int>(Msg::Find), {this, &PresetSearchEntry::findPressed});
  TextEntry::maxChars = PresetSearchBinding::kMaxChars;
  setMinChars(24);
  // Until this point wrapLines keeps the text to itself, so the set-up above cannot start a search
  // in the page. The destructor clears the flag again for the same reason on the way down.
  ready_ = true;
}

PresetSearchEntry::~PresetSearchEntry() { ready_ = false; }

int PresetSearchEntry::findPressed(void* entry, void** /*slot*/) {
  return static_cast<PresetSearchEntry*>(entry)->onFind() ? 1 : 0;
}

bool PresetSearchEntry::onFind() {
  // Over an open dialog the find key is not the list's.
  OverlayPanel* over = page_.overlay.get();
  // A false return leaves the key unhandled here. That is so for a hidden page, a hidden field, or
  // an overlay that has a page open on top of the list.
  if (!page_.shown() || effectivelyHidden || (over != nullptr && over->openPage() != nullptr))
    return false;
  if (!takeHover()) return false;
  pressAt(length());
  return true;
}

// --- ClearRecentButton ---

ClearRecentButton::ClearRecentButton(WidgetContext* context, Parameter* clear, const Look& look)
    : ParamButton(context, clear, nullptr, look) {}

ClearRecentButton::~ClearRecentButton() {
  GuiView* v = context->view;
  // The view keeps a plain pointer to the widget its tooltip belongs to; it is cleared here so it
  // does not point at a destroyed button. A tooltip that belongs to another widget is left alone.
  if (v == nullptr || v->tooltipTarget != this) return;
  v->tooltipTarget = nullptr;
  if (v->tooltip != nullptr && !v->tooltip->hidden) v->tooltip->setVisible(false);
}

void ClearRecentButton::updateHoverState() {
  ParamButton::updateHoverState();
  GuiView* v = context->view;
  TextWidget* tip = v != nullptr ? v->tooltip : nullptr;
  if (tip == nullptr) return;
  // While the button holds an active hover it claims the shared tooltip and sets its text, then
  // its size, then its position, since the position depends on the measured height. Losing the
  // hover hides the tooltip only if it still belongs to this button.
  if (v->hoverWidget == this && v->hoverActive) {
    v->tooltipTarget = this;
    tip->setText(kTooltip);
    // Shown first: a hidden label keeps the size it had when hidden.
    if (tip->hidden) tip->setVisible(true);
    tip->updateSizeHints();
    const int32_t tipHeight = tip->prefSize.y;
    const InputState& input = inputState();
    const int32_t height = outerRect.y1 - outerRect.y0;
    // Under the pointer the tip ends where the pointer is: pointer y 200 and tip height 20 give
    // 180. Otherwise it is centred on the button: from y 100 to 130 the same tip starts at 105,
    // while a tip of 40 starts at 100, as the difference is not allowed below zero.
    const Point at = input.eventTarget == this
                         ? Point{input.pointer.x, input.pointer.y - tipHeight}
                         : Point{outerRect.x0, outerRect.y0 + std::max(0, height - tipHeight) / 2};
    const Point parentOrigin = tip->parent != nullptr ? tip->parent->childrenOrigin : Point{};
    // The point above is in the coordinates of the button's outer rectangle, and the tip is placed
    // relative to its parent's origin, so that origin is taken off.
    tip->setPosition(at - parentOrigin);
  } else if (v->tooltipTarget == this && !tip->hidden) {
    tip->setVisible(false);
  }
}

void PresetSearchEntry::wrapLines() {
  TextEntry::wrapLines();
  // Wrapping is the point where a changed text is noticed. It can also run for an unchanged text,
  // which searchChanged recognises and drops.
  if (ready_) page_.searchChanged(text);
}

// Ends a running edit before emptying the field, and returns true when there was an edit or a text
// to clear. Emptying the text leads through wrapLines to an empty search, so the list is no longer
// narrowed by the old one.
bool PresetSearchEntry::onPageHidden() {
  const bool wasEditing = isEditing();
  if (wasEditing) cancelEdit();
  if (text.empty()) return wasEditing;
  setText(std::u32string());
  requestRemeasure();
  return true;
}

// --- PresetBrowserPage ---

PresetBrowserPage::PresetBrowserPage(WidgetContext* context, CompositeWidget* owner,
                                     OverlayPanel& host, Parameter* presets,
                                     InstanceSession* session, bool compact)
    : SubPage(context, owner, host),
      browser(*static_cast<PPresets*>(presets)->store, compact),
      session(session),
      compact(compact),
      titleRow(context, 0),
      titleText(context, kBrowserHintSlot),
      header(context, 0),
      saveCurrentButton(context, U"Save current settings as preset...", kSaveIcon,
                        [this] { openCurrentSettings(); }),
      searchRow(context, 0),
      searchIcon(context, kBrowserIconSlot, kSearchIcon),
      searchEntry(context, *this),
      voxilHint(context, kBrowserHintSlot),
      categoryBar(context, 0),
      selectorBar(context, 0),
      sortSelector(context, kSortIcon,
                   {{U"Sort by time of creation", PresetBrowser::kByCreation},
                    {U"Sort alphabetically", PresetBrowser::kAlphabetical},
                    {U"Sort/filter by last loaded", PresetBrowser::kByLastLoaded}},
                   [this](int32_t) { onSelectorChanged(); }),
      filterSelector(context, kFilterIcon,
                     {{U"Show everything", PresetBrowser::kShowAll},
                      {U"Show built-in", PresetBrowser::kShowBuiltIn},
                      {U"Show user-saved", PresetBrowser::kShowUserSaved}},
                     [this](int32_t) { onSelectorChanged(); }),
      list(context, 1),
      noResults(context, kBrowserHintSlot),
      item_(presets),
      binding(*this, *this, presets) {
  title = "Presets";
  pageStyle.background.base = 0xFF202428u;
  pageStyle.frameOpacity = 0;
  textStyle.backgroundOpacity = 0;
  textStyle.frameOpacity = 0;
  textStyle.text.base = 0xFFF0F0F0u;
  textStyle.text.set(kStateDisabled, {0xFFA0A0A0u, 0});
  textStyle.text.set(kStateGreyed, {0xFF808080u, 0});
  fieldStyle.background.base = 0xFF2A2F36u;
  fieldStyle.frame.base = 0xFF5A6270u;
  fieldStyle.frame.set(kStateDisabled, {0xFF2A2F36u, 0});
  fieldStyle.text.base = 0xFFF0F0F0u;
  fieldStyle.text.set(kStateDisabled, {0xFFB0B0B0u, 0});
  setStyle(&pageStyle);
  if (searchEntry.style == nullptr) searchEntry.setStyle(&fieldStyle);
  titleText.setText(U"Presets");
  styleText(titleText);
  addShown(titleRow, titleText);
  setHeaderSlot(&titleRow);
  styleText(searchIcon);
  styleText(noResults);
  Model* model = session != nullptr ? session->getModel() : nullptr;
  // The callback holds the model pointer by value, so the model has to live as long as the browser
  // does. It makes the warning parameter visible in view 0 and does nothing without a model.
  browser.notLoaded = [model] {
    if (model == nullptr) return;
    if (Parameter* warning = model->getParam(PARAM_WARNING_PRESET_NOT_LOADED))
      warning->setVisibleInView(0, true);
  };
  if (model != nullptr) {
    if (Parameter* create = model->getParam(ID_PRESETBREVIK_CREATE)) {
      ParamButton::Look look;
      look.glyph = kImportIcon;
      look.iconSlot = kBrowserIconSlot;
      importButton = std::make_unique<ParamButton>(context, create, nullptr, look);
    }
  }
  // In compact form the header and search rows are not put into the column. Their members still
  // exist, and the destructor's removeFrom calls then find nothing to remove.
  if (!compact) {
    if (importButton) addShown(header, *importButton);
    addShown(header, saveCurrentButton);
    addShown(column, header);
    addShown(searchRow, searchIcon);
    addShown(searchRow, searchEntry);
    addShown(column, searchRow);
  }
  for (int32_t code = 0; code < kCategoryCount; ++code) {
    const CategorySpec& c = kCategories[code];
    // The loop index is the category code, so the order of kCategories fixes which page and which
    // active slot a code means: code 3 is "Processing". Reordering the table would change the
    // codes tested elsewhere, such as 1 for the VOXIL hint.
    Parameter* slot = model != nullptr ? model->getParam(c.activeSlot) : nullptr;
    auto button = std::make_unique<CategoryButton>(context, *this, code, c.label, c.icon, slot);
    // A category whose page the model lacks gets no button.
    if (code == 0 || categoryPage(code) >= 0) {
      addShown(categoryBar, *button);
      button->attach();
    }
    // Kept even when it got no place in the bar, so the list holds one button per code. Such a
    // button is not attached and hears nothing from its slot.
    categoryButtons.push_back(std::move(button));
  }
  addShown(column, categoryBar);
  voxilHint.setText(
      U"To use the Built-In Microphone Processor, use your second input for the VOXIL");
  voxilHint.setMode(kTextWrapped);
  styleText(voxilHint);
  if (model != nullptr) {
    if (Parameter* clear = model->getParam(ID_PRESETBREVIK_CLEAR_RECENT)) {
      ParamButton::Look look;
      look.caption = false;
      look.glyph = kClearRecentIcon;
      look.iconSlot = kBrowserIconSlot;
      clearRecentButton = std::make_unique<ClearRecentButton>(context, clear, look);
      addShown(selectorBar, *clearRecentButton);
      // Shown only while the list is ordered by the last load.
      clearRecentButton->setVisible(false);
    }
  }
  addShown(selectorBar, sortSelector);
  addShown(selectorBar, filterSelector);
  addShown(column, selectorBar);
  noResults.setText(U"No results");
  addShown(column, voxilHint);
  voxilHint.setVisible(false);
  addShown(column, list);
  addShown(column, noResults);
  noResults.setVisible(false);
  dialog = std::make_unique<PresetDialogPanel>(context, *this, compact);
  // The page starts on code 3 and not on "All". The category is set on the browser directly, as
  // there are no shown rows to update yet.
  browser.setCategory(kFirstCategory, categoryPage(kFirstCategory));
  // Comes last because a refresh from the parameter uses the dialog, the browser and the list,
  // which must exist by then. As the page is not shown yet, storeChanged just notes the refresh
  // for open.
  binding.attach();
}

PresetBrowserPage::~PresetBrowserPage() {
  binding.detach();
  // The dialog works on this page, so it goes while the page's parts are still whole, and after
  // the detach, so no refresh can ask for it in between.
  dialog.reset();
  // The close button and the title row leave before the menu page's parts.
  if (host.closeButton.parent == &titleRow) host.placeCloseButton(&host);
  setHeaderSlot(nullptr);
  removeFrom(titleRow, titleText);
  // The list holds plain pointers to rows that rowWidgets_ owns, so the rows leave the list before
  // the map is cleared.
  for (PresetRowButton* row : order_) removeFrom(list, *row);
  order_.clear();
  rowWidgets_.clear();
  for (Widget* w : {static_cast<Widget*>(&noResults), static_cast<Widget*>(&list),
                    static_cast<Widget*>(&voxilHint), static_cast<Widget*>(&selectorBar),
                    static_cast<Widget*>(&categoryBar), static_cast<Widget*>(&searchRow),
                    static_cast<Widget*>(&header)})
    removeFrom(column, *w);
  removeFrom(selectorBar, filterSelector);
  removeFrom(selectorBar, sortSelector);
  if (clearRecentButton) removeFrom(selectorBar, *clearRecentButton);
  for (auto& button : categoryButtons) removeFrom(categoryBar, *button);
  removeFrom(searchRow, searchEntry);
  removeFrom(searchRow, searchIcon);
  removeFrom(header, saveCurrentButton);
  if (importButton) removeFrom(header, *importButton);
  // Tells the session that this page is gone, so that a later import is not handed to it.
  if (session != nullptr) session->currentBrowser.close(this);
}

int32_t PresetBrowserPage::categoryPage(int32_t code) const {
  if (code < 0 || code >= kCategoryCount) return -1;
  Model* model = session != nullptr ? session->getModel() : nullptr;
  if (model == nullptr) return -1;
  // Gives -1 for a code outside the table, for a missing model and for a page the model does not
  // have; the constructor uses this to decide which buttons are shown.
  return model->getParam(kCategories[code].page) != nullptr ? kCategories[code].page : -1;
}

int PresetBrowserPage::open() {
  const int result = SubPage::open();
  if (shown()) {
    // The page fills its host from the top: a host over a long page area
    // would centre it out of sight.
    setSizePolicy({4, 4});
    if (host.stack.setSizePolicy({4, 4})) host.needsLayout = 1;
    host.requestLayout();
  }
  if (shown()) {
    // From now on an import (the window's or a web client's) opens the
    // dialog here.
    if (session != nullptr) session->currentBrowser.open(this);
    takePendingImport();
    // Tested after the import on purpose: an import that was taken has already rebuilt and updated
    // the rows, which cleared the flag, so the list is not built twice.
    if (refreshPending) storeChanged();
  }
  return result;
}

int PresetBrowserPage::close() {
  // The dialog closes first, and only if it is the page its host has open, so another page in that
  // host is not closed by mistake.
  if (dialog && dialog->host.openPage() == dialog.get()) dialog->close();
  const int result = SubPage::close();
  // A search never outlives the page: shown again, it lists every preset.
  if (result != 0) searchEntry.onPageHidden();
  return result;
}

void PresetBrowserPage::refreshValue() {
  // The outcome of a finished dialog action is taken before the list is rebuilt. Once the dialog
  // is no longer busy, storeChanged can also open an import that had to wait.
  if (dialog) dialog->takeFinished();
  storeChanged();
}

void PresetBrowserPage::storeChanged() {
  if (!shown()) {
    // Rows are not rebuilt for a page nobody sees; several changes in a row collapse into this one
    // flag.
    refreshPending = true;
    return;
  }
  refreshPending = false;
  browser.rebuildRows();
  takePendingImport();
  updateRows();
}

void PresetBrowserPage::syncRowWidgets() {
  std::vector<PresetRowButton*> order;
  for (const PresetListRow* row : browser.list()) {
    // Widgets are kept by the preset's stored key and used again. A preset that a filter takes out
    // of the list loses its place there but keeps its widget in the map, ready for the next time
    // it is listed.
    auto& slot = rowWidgets_[row->stored];
    if (!slot) slot = std::make_unique<PresetRowButton>(context, *this, *row, compact);
    order.push_back(slot.get());
  }
  // The same order leaves the list's children untouched. Otherwise they are all taken out and put
  // back: going from A, B, C to C, A removes three rows and adds two, while B stays in the map.
  if (order != order_) {
    // The list's children in the list's order.
    for (PresetRowButton* row : order_) removeFrom(list, *row);
    for (PresetRowButton* row : order) addShown(list, *row);
    order_ = std::move(order);
  }
}

std::vector<int32_t> PresetBrowserPage::activeIds() const {
  // The slots of the chosen category (every slot but the configuration's
  // under "All"): the ids of the presets last loaded into them.
  std::vector<int32_t> ids;
  Model* model = session != nullptr ? session->getModel() : nullptr;
  if (model == nullptr) return ids;
  for (int32_t code = 1; code < kCategoryCount; ++code) {
    // Category 0 collects the ids of codes 1 to 4, category 3 just that of code 3. A slot the
    // model lacks, or one that is not an integer parameter, adds nothing.
    if (browser.category() != 0 && browser.category() != code) continue;
    if (auto* slot = dynamic_cast<PInt*>(model->getParam(kCategories[code].activeSlot)))
      ids.push_back(slot->liveValue32());
  }
  return ids;
}

void PresetBrowserPage::setDialogEnabled(bool enabled) {
  if (dialog) dialog->setEnabled(enabled);
  if (saveCurrentButton.isEnabled() != enabled) saveCurrentButton.setEnabled(enabled);
  // The button for saving is hidden as well as disabled, and comes back with the same call.
  showIf(saveCurrentButton, enabled);
}

void PresetBrowserPage::categoryUsable(int32_t code, bool usable) {
  // Only the microphone category has a hint; for other codes the change already shows on the
  // button itself.
  if (code != 1) return;
  voxilUsable = usable;
  showIf(voxilHint, !voxilUsable && browser.category() == 1);
}

void PresetBrowserPage::updateRows() {
  refreshPending = false;
  showIf(voxilHint, !voxilUsable && browser.category() == 1);
  // The ids go to the browser before the row widgets are matched and updated, because each row
  // draws its active look from the browser's data.
  browser.setActiveIds(activeIds());
  // The chosen category carries the highlight (the pressed look, which a
  // release clears and the choice sets again), not the toggled look, whose
  // caption is the faint one.
  for (auto& button : categoryButtons)
    applyStateBits(*button, kStatePressed, button->code == browser.category());
  syncRowWidgets();
  // Runs after syncRowWidgets, which has created the missing widgets and filled order_; updating
  // earlier would leave out new rows.
  for (PresetRowButton* row : order_) row->update();
  showIf(list, !browser.showsNoResults());
  showIf(noResults, browser.showsNoResults());
  if (dialog) dialog->refresh();
}

void PresetBrowserPage::selectCategory(int32_t code) {
  // Done before the early return: clicking the category already chosen loses the pressed look at
  // the release, and this sets it again though nothing else changes.
  for (auto& button : categoryButtons)
    if (button->code == code) applyStateBits(*button, kStatePressed, true);
  if (code == browser.category()) return;
  browser.setCategory(code, code == 0 ? 0 : categoryPage(code));
  if (shown())
    updateRows();
  else
    refreshPending = true;
}

void PresetBrowserPage::onSelectorChanged() {
  // Both selectors are read whichever of them changed, so the browser and the highlights cannot
  // drift apart from what the two show. The filter is highlighted when it hides something, the
  // sort selector when it orders by last load, which also brings up the clear button.
  browser.setSort(sortSelector.value());
  browser.setFilter(filterSelector.value());
  applyStateBits(filterSelector, kStatePressed, filterSelector.value() != PresetBrowser::kShowAll);
  applyStateBits(sortSelector, kStatePressed, sortSelector.value() == PresetBrowser::kByLastLoaded);
  if (clearRecentButton)
    showIf(*clearRecentButton, sortSelector.value() == PresetBrowser::kByLastLoaded);
  if (shown())
    updateRows();
  else
    refreshPending = true;
}

void PresetBrowserPage::searchChanged(const std::u32string& text) {
  // Polled rather than a timed wait: the thread checker does not see the
  // timed lock's clock-based call and takes its unlock for a stray one.
  if (!lockWithin(searchMutex, std::chrono::milliseconds(kSearchLockTime).count())) return;
  // The lock is already held at this point; adopt_lock takes it over without locking again and
  // releases it on every return below. The wait above is 10 seconds, passed as 10000 milliseconds.
  std::unique_lock<std::recursive_timed_mutex> lock(searchMutex, std::adopt_lock);
  // An unchanged text ends here, so a mere re-wrap of the field does not rebuild the list.
  if (text == browser.searchText()) return;
  browser.setSearchText(text);
  if (shown())
    updateRows();
  else
    refreshPending = true;
}

void PresetBrowserPage::openRow(const PresetListRow& row) {
  if (dialog == nullptr || row.index < 0) return;
  dialog->showEntry(row);
}

void PresetBrowserPage::openCurrentSettings() {
  if (dialog == nullptr) return;
  // The new preset must be findable in the list it lands in.
  if (browser.filter() == PresetBrowser::kShowBuiltIn)
    filterSelector.choose(PresetBrowser::kShowAll);
  if (browser.category() != 0) selectCategory(0);
  dialog->showNewPreset();
}

void PresetBrowserPage::takePendingImport() {
  // While the dialog's action waits the import stays handed over: the
  // refresh its outcome brings opens it.
  if (!shown() || dialog == nullptr || session == nullptr || dialog->dialog.busy()) return;
  // Taking the import removes it from the session's hand-over. If no row with an index is found
  // for it below, it is not tried again from here.
  const std::string stored = session->currentBrowser.take(this);
  if (stored.empty()) return;
  // The rows are rebuilt before the lookup, since a preset that has just been imported is not yet
  // in the list built earlier. The filter and the category are widened next, so that its row is
  // also visible behind the dialog.
  browser.rebuildRows();
  if (browser.filter() == PresetBrowser::kShowBuiltIn)
    filterSelector.choose(PresetBrowser::kShowAll);
  if (browser.category() != 0) selectCategory(0);
  updateRows();
  const PresetListRow* row = browser.row(stored);
  if (row == nullptr || row->index < 0) return;
  dialog->showEntry(*row);
  browser.importPending = true;
}

PresetRowButton* PresetBrowserPage::rowWidget(const std::string& stored) const {
  // Gives null for a preset that has not been listed since the page was made, as widgets are
  // created on first listing.
  auto it = rowWidgets_.find(stored);
  return it == rowWidgets_.end() ? nullptr : it->second.get();
}

// --- PresetBrowserButton ---

PresetBrowserButton::PresetBrowserButton(WidgetContext* context, Parameter* presets,
                                         InstanceSession* session, bool compact)
    : PushButton(context, ClickAction{nullptr, &PresetBrowserButton::clicked},
                 ButtonRecord{nullptr, kButtonKind}, true, kBrowserIconSlot, kBrowserIcon),
      item_(presets),
      session_(session),
      compact_(compact),
      binding(*this, *this, presets) {
  action.argument = this;
  if (session != nullptr && session->getModel() != nullptr)
    connectPresetImportButton(*session->getModel(), *session);
  updateVisibility();
  binding.attach();
}

PresetBrowserButton::~PresetBrowserButton() {
  binding.detach();
  // The page holds a reference to its host, so it goes before the host the button may own. The
  // host then ends its interaction and leaves its parent before it is destroyed.
  page_.reset();
  if (ownHost_) {
    ownHost_->releaseInteraction();
    if (ownHost_->parent != nullptr) ownHost_->parent->removeChild(ownHost_.get(), true);
    ownHost_.reset();
  }
}

void PresetBrowserButton::refreshValue() {
  if (item_ == nullptr) return;
  // A preset loaded from a web request renames it under the pass lock.
  std::string label;
  // The text is copied inside the guarded read, because the pointer is not to be used once a pass
  // may change the value. When the read cannot be had the old caption simply stays.
  if (!item_->readBesidePasses([&] {
        const char* text = item_->liveValueText();
        if (text != nullptr) label = text;
      }))
    return;
  if (label.empty()) label = paramCaption(*item_);
  if (TextWidget* t = caption()) {
    const std::u32string wanted = presetTextWide(label);
    // An unchanged name asks for no new measurement, so repeated refreshes do not cause layout
    // work.
    if (t->text != wanted) {
      t->setText(wanted);
      t->requestRemeasure();
    }
  }
}

// Replaces the caption's own width by a fixed room, so the button keeps its width whatever preset
// name it shows. With a measured width of 200, of which the caption takes 120, and a room of 150,
// the result is 230. Without a visible caption or its glyph cache the measured size is returned
// unchanged.
Point PresetBrowserButton::steadySize(Point measured, int32_t captionShare) {
  TextWidget* t = caption();
  if (t == nullptr || t->hidden || t->run.cache == nullptr) return measured;
  LayoutCursor cursor;
  cursor.measureOnly = 1;
  cursor.cache = t->run.cache;
  // Runs the glyphs through a cursor that only measures, so the width follows the current font and
  // the shown text is not touched.
  for (int32_t i = 0; i < kSteadyLabelChars; ++i) t->run.appendGlyph(U'n', cursor);
  const int32_t room = std::max(cursor.widest, cursor.penX) + t->caretWidth();
  measured.x = std::max(0, measured.x - captionShare + room);
  return measured;
}

// On a crowded bar the preset's name gives way first, down to its icon and
// "...": the page names and the statuses beside it stay whole (its tooltip
// shows the name whole).
Point PresetBrowserButton::measureMinimum() { return PushButton::measureMinimum(); }

Point PresetBrowserButton::measurePreferred() {
  TextWidget* t = caption();
  return steadySize(PushButton::measurePreferred(), t ? t->measurePreferredVirtual().x : 0);
}

void PresetBrowserButton::refreshEnabled() {
  if (item_ == nullptr) return;
  // Remembered here because the page may not exist yet; open passes a disabled state on when it
  // creates the page.
  dialogEnabled_ = item_->shownEnabled();
  if (page_) page_->setDialogEnabled(dialogEnabled_);
}

MenuPanel* PresetBrowserButton::menuAbove() const {
  for (CompositeWidget* w = parent; w != nullptr; w = w->parent)
    if (auto* menu = dynamic_cast<MenuPanel*>(w)) return menu;
  return nullptr;
}

OverlayPanel* PresetBrowserButton::pageAreaHost() {
  // Made once and then kept. Without a view, or with a page area of another class, the result
  // stays null and open gives up.
  if (!ownHost_ && context->view != nullptr) {
    // Over the page area, as a menu page's overlay lies over its page.
    if (auto* area = dynamic_cast<PlainContainer*>(context->view->pageArea)) {
      ownHost_ = std::make_unique<OverlayPanel>(context);
      area->addChild(ownHost_.get());
      ownHost_->updateVisibility();
    }
  }
  return ownHost_.get();
}

void PresetBrowserButton::inheritedStateChanged() {
  PushButton::inheritedStateChanged();
  // Outside a menu the host is made as soon as the button comes on screen, ahead of the first
  // click. A button inside a menu uses that menu's overlay panel and needs no host of its own.
  if (!offscreen && !ownHost_ && parent != nullptr && menuAbove() == nullptr) pageAreaHost();
}

PresetBrowserPage* PresetBrowserButton::open(OverlayPanel* host) {
  // The page's constructor follows the store pointer without a test of its own, so this check has
  // to come before it.
  if (item_ == nullptr || static_cast<PPresets*>(item_)->store == nullptr) return nullptr;
  if (!page_) {
    MenuPanel* menu = menuAbove();
    CompositeWidget* owner = menu;
    // The host is chosen in this order: the one passed in, the overlay of the menu above, the
    // button's own host over the page area. The choice is made when the page is created; on later
    // calls the argument has no effect.
    if (host == nullptr && menu != nullptr) host = menu->overlayPanel();
    if (host == nullptr && (host = pageAreaHost()) != nullptr) owner = host->parent;
    if (host == nullptr) return nullptr;
    page_ = std::make_unique<PresetBrowserPage>(context, owner != nullptr ? owner : parent, *host,
                                                item_, session_, compact_);
    if (!dialogEnabled_) page_->setDialogEnabled(false);
  }
  if (ownHost_ && ownHost_->parent != nullptr && ownHost_->parent->parent != nullptr) {
    // The page area is as long and wide as its longest page: the host takes
    // the part the window shows.
    // The page area keeps a margin at its right: the host stays inside it.
    Point shown = ownHost_->parent->parent->size;
    // The height comes from the outer container and the width from the narrower of the two: an
    // outer size of 1200 by 800 and a page area of 1180 by 3000 give 1180 by 800.
    shown.x = std::min(shown.x, ownHost_->parent->size.x);
    // Worked out at each opening, as the window may have been resized since, but a new layout is
    // requested only for a different size.
    if (!(ownHost_->fixedSize == shown)) {
      ownHost_->fixedSize = shown;
      ownHost_->setSizePolicy({0, 0});
      ownHost_->requestLayout();
    }
  }
  page_->opener = this;
  page_->open();
  return page_.get();
}

void PresetBrowserButton::clicked(void* button, int32_t /*value*/) {
  static_cast<PresetBrowserButton*>(button)->open();
}

}  // namespace quillon
