#include "gui/widgets/presets/preset_dialog_panel.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "gui/widgets/param_binding.h"
#include "params/instance_session.h"
#include "params/pages.h"
#include "params/parameter.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_store.h"

namespace quillon {

namespace {

constexpr int32_t kLabelSlot = 1;
constexpr int32_t kFieldSlot = 9;
constexpr int32_t kTextSlot = 3;
constexpr int32_t kHintSlot = 5;
constexpr int32_t kIconSlot = 18;
constexpr int32_t kIndentPerDepth = 16;
// Room the fields ask for, in characters; the Description's more than it
// may store, so a long one still reads in a few lines.
constexpr int32_t kFieldChars = 64;
constexpr int32_t kDescriptionChars = 464;

void showIf(Widget& w, bool shown) {
  if ((w.hidden == 0) != shown) w.setVisible(shown);
}

void addShown(CompositeWidget& parent, Widget& child) {
  parent.addChild(&child);
  child.updateVisibility();
}

void removeFrom(CompositeWidget& parent, Widget& child) {
  if (child.parent == &parent) parent.removeChild(&child, true);
}

std::vector<PageNode*>* treeOf(PresetBrowserPage& page) { return page.browser.store().tree; }

std::string pageName(const PageNode& node) {
  if (node.page == nullptr) return {};
  const std::string caption = paramCaption(*node.page);
  if (node.id >= kOtherSettingsOffset) return "Other '" + caption + "' settings";
  return caption;
}

}  // namespace

// --- PresetFieldEntry ---

PresetFieldEntry::PresetFieldEntry(WidgetContext* context, PresetDialogPanel& panel, Field field)
    : PresetFieldBindingPart(panel, field),
      TextEntry(context, &fieldBinding, false, field == kDescription),
      field(field),
      panel_(panel) {
  TextEntry::maxChars = fieldBinding.maxChars();
  setMinChars(field == kDescription ? kDescriptionChars : kFieldChars);
  if (field == kDescription) setMode(kTextWrapped);
  ready_ = true;
}

void PresetFieldEntry::wrapLines() {
  TextEntry::wrapLines();
  if (ready_) panel_.fieldTyped(*this);
}

void PresetFieldEntry::commitOpenEdit() {
  if (isEditing()) {
    activate();
    return;
  }
  // A text set while no edit was open still counts as typed.
  const std::string shown = presetTextUtf8(text);
  if (shown != fieldBinding.editText()) fieldBinding.commit(shown.c_str());
}

std::string PresetFieldBinding::editText() {
  switch (field) {
    case PresetFieldEntry::kName:
      return panel.dialog.name();
    case PresetFieldEntry::kAuthor:
      return panel.dialog.author();
    default:
      return panel.dialog.description();
  }
}

bool PresetFieldBinding::commit(const char* utf8) {
  PresetDialog& d = panel.dialog;
  switch (field) {
    case PresetFieldEntry::kName:
      d.setName(utf8);
      break;
    case PresetFieldEntry::kAuthor:
      d.setAuthor(utf8);
      break;
    default:
      d.setDescription(utf8);
      break;
  }
  // A stored user preset keeps its texts in its file: each committed field
  // is written at once (a failure rescans and shows what the file holds).
  if (d.mode() == PresetDialog::kEntry && d.editable()) {
    d.save();
    panel.page.updateRows();
  }
  return true;
}

int32_t PresetFieldBinding::maxChars() const {
  return field == PresetFieldEntry::kDescription ? static_cast<int32_t>(kPresetDescriptionBytes)
                                                 : static_cast<int32_t>(kPresetFieldBytes);
}

// --- PageTickRow ---

PageTickRow::PageTickRow(WidgetContext* context, PresetDialogPanel& panel, PageTickTree& tree,
                         PageNode* node, int32_t depth)
    : LabeledButton(context, ClickAction{nullptr, &PageTickRow::clicked}, 0, 0),
      tree(tree),
      node(node),
      indent(context),
      tick(context, kIconSlot, kGlyphs[0]),
      name(context, kTextSlot),
      panel_(panel) {
  action.argument = this;
  panel.page.styleText(tick);
  panel.page.styleText(name);
  indent.fixedSize = Point{kIndentPerDepth * depth, 1};
  indent.setSizePolicy({2, 2});
  if (depth > 0) addShown(*this, indent);
  addShown(*this, tick);
  name.setText(presetTextWide(pageName(*node)));
  addShown(*this, name);
  refresh();
}

PageTickRow::~PageTickRow() {
  for (Widget* w :
       {static_cast<Widget*>(&name), static_cast<Widget*>(&tick), static_cast<Widget*>(&indent)})
    removeFrom(*this, *w);
}

void PageTickRow::refresh() {
  const int32_t state = std::clamp(tree.state(node), 0, 3);
  const char32_t glyph = kGlyphs[state];
  if (tick.glyphCode != glyph) {
    tick.glyphCode = glyph;
    tick.requestRemeasure();
    tick.invalidateRect(tick.outerRect);
  }
}

void PageTickRow::clicked(void* row, int32_t /*value*/) {
  auto* r = static_cast<PageTickRow*>(row);
  r->tree.toggle(r->node);
  r->panel_.includeTree.refresh();
  r->panel_.loadTree.refresh();
}

// --- PageTickView ---

PageTickView::PageTickView(WidgetContext* context, PresetDialogPanel& panel,
                           std::vector<PageNode*>* roots, int32_t set)
    : BoxLayout(context, 1), tree(roots != nullptr ? *roots : std::vector<PageNode*>{}, set) {
  for (const PageTickTree::Row& row : tree.rows()) {
    rows.push_back(std::make_unique<PageTickRow>(context, panel, tree, row.node, row.depth));
    addShown(*this, *rows.back());
  }
  refresh();
}

PageTickView::~PageTickView() {
  for (auto& row : rows) removeFrom(*this, *row);
}

void PageTickView::refresh() {
  for (auto& row : rows) {
    row->refresh();
    // A page's sub-pages show while it is partly ticked: there the choice
    // lies among them; ticked or not, the page answers for them all.
    bool open = true;
    for (const PageNode* n = row->node->parent; n != nullptr && open; n = n->parent)
      open = tree.state(n) == 1;
    showIf(*row, open);
  }
}

// --- PresetDialogPanel ---

PresetDialogPanel::PresetDialogPanel(WidgetContext* context, PresetBrowserPage& page)
    : SubPage(context, &page, *page.overlayPanel()),
      page(page),
      dialog(page.browser),
      titleRow(context, 0),
      titleText(context, kHintSlot),
      nameRow(context, 0),
      authorRow(context, 0),
      descriptionRow(context, 0),
      timeRow(context, 0),
      nameLabel(context, kLabelSlot),
      authorLabel(context, kLabelSlot),
      descriptionLabel(context, kLabelSlot),
      timeLabel(context, kLabelSlot),
      nameEntry(context, *this, PresetFieldEntry::kName),
      authorEntry(context, *this, PresetFieldEntry::kAuthor),
      descriptionEntry(context, *this, PresetFieldEntry::kDescription),
      timeText(context, kFieldSlot),
      message(context, kHintSlot),
      includeLabel(context, kLabelSlot),
      includeTree(context, *this, treeOf(page), kIncludeSelection),
      loadLabel(context, kLabelSlot),
      loadTree(context, *this, treeOf(page), kLoadSelection),
      loadButton(context, U"Load selected settings", 0xF56F, [this] { loadSelected(); }),
      saveRow(context, 0),
      saveAsNewButton(context, U"Save as new preset", 0xF0C7, [this] { saveAsNew(); }),
      saveAndExportButton(context, U"Save and export", 0xF56E, [this] { saveAndExport(); }),
      cancelButton(context, U"Cancel", 0xF057, [this] { cancel(); }),
      manageRow(context, 0),
      exportButton(context, U"Export preset to file", 0xF56E, [this] { exportShown(); }),
      deleteButton(context, U"Delete preset", 0xF2ED, [this] { askDelete(); }),
      confirmRow(context, 0),
      confirmCancelButton(context, U"Cancel", 0xF057, [this] { cancelDelete(); }),
      confirmButton(context, U"Yes, delete this preset", 0xF2ED, [this] { deleteConfirmed(); }) {
  title = "Preset information";
  setStyle(&page.pageStyle);
  titleText.setText(U"Preset information");
  page.styleText(titleText);
  addShown(titleRow, titleText);
  setHeaderSlot(&titleRow);
  for (Widget* t : {static_cast<Widget*>(&nameLabel), static_cast<Widget*>(&authorLabel),
                    static_cast<Widget*>(&descriptionLabel), static_cast<Widget*>(&timeLabel),
                    static_cast<Widget*>(&timeText), static_cast<Widget*>(&message),
                    static_cast<Widget*>(&includeLabel), static_cast<Widget*>(&loadLabel)})
    page.styleText(*t);
  InstanceSession* session = page.session;
  dialog.rescan = [session] {
    if (session != nullptr && session->presetStore != nullptr) session->presetStore->rescan();
  };
  nameLabel.setText(U"Name");
  authorLabel.setText(U"Author");
  descriptionLabel.setText(U"Description");
  timeLabel.setText(U"Time of creation");
  includeLabel.setText(U"Select settings to include");
  loadLabel.setText(U"Select settings to load");
  timeText.setMinChars(kFieldChars);
  message.setMode(kTextWrapped);
  const std::pair<BoxLayout*, std::pair<Widget*, Widget*>> fieldRows[] = {
      {&nameRow, {&nameLabel, &nameEntry}},
      {&authorRow, {&authorLabel, &authorEntry}},
      {&descriptionRow, {&descriptionLabel, &descriptionEntry}},
      {&timeRow, {&timeLabel, &timeText}}};
  for (const auto& [row, parts] : fieldRows) {
    addShown(*row, *parts.first);
    addShown(*row, *parts.second);
    addShown(column, *row);
  }
  addShown(column, message);
  // The actions come before the page trees, which can be long: they stay
  // in sight when the dialog opens.
  addShown(saveRow, saveAsNewButton);
  addShown(saveRow, saveAndExportButton);
  addShown(saveRow, cancelButton);
  addShown(column, saveRow);
  addShown(column, loadButton);
  addShown(manageRow, exportButton);
  addShown(manageRow, deleteButton);
  addShown(column, manageRow);
  addShown(confirmRow, confirmCancelButton);
  addShown(confirmRow, confirmButton);
  addShown(column, confirmRow);
  confirmRow.setVisible(false);
  addShown(column, includeLabel);
  addShown(column, includeTree);
  addShown(column, loadLabel);
  addShown(column, loadTree);
}

PresetDialogPanel::~PresetDialogPanel() {
  closing_ = true;
  // The close button and the title row leave before the menu page's parts.
  if (host.closeButton.parent == &titleRow) host.placeCloseButton(&host);
  setHeaderSlot(nullptr);
  removeFrom(titleRow, titleText);
  for (Widget* w : {static_cast<Widget*>(&confirmRow), static_cast<Widget*>(&manageRow),
                    static_cast<Widget*>(&saveRow), static_cast<Widget*>(&loadButton),
                    static_cast<Widget*>(&loadTree), static_cast<Widget*>(&loadLabel),
                    static_cast<Widget*>(&includeTree), static_cast<Widget*>(&includeLabel),
                    static_cast<Widget*>(&message), static_cast<Widget*>(&timeRow),
                    static_cast<Widget*>(&descriptionRow), static_cast<Widget*>(&authorRow),
                    static_cast<Widget*>(&nameRow)})
    removeFrom(column, *w);
  removeFrom(confirmRow, confirmButton);
  removeFrom(confirmRow, confirmCancelButton);
  removeFrom(manageRow, deleteButton);
  removeFrom(manageRow, exportButton);
  removeFrom(saveRow, cancelButton);
  removeFrom(saveRow, saveAndExportButton);
  removeFrom(saveRow, saveAsNewButton);
  for (auto [row, a, b] :
       {std::tuple<BoxLayout*, Widget*, Widget*>{&timeRow, &timeLabel, &timeText},
        {&descriptionRow, &descriptionLabel, &descriptionEntry},
        {&authorRow, &authorLabel, &authorEntry},
        {&nameRow, &nameLabel, &nameEntry}}) {
    removeFrom(*row, *b);
    removeFrom(*row, *a);
  }
}

int PresetDialogPanel::close() {
  if (closing_) return 0;
  closing_ = true;
  const int result = SubPage::close();
  // Closing without a load: the dialog's own close tells of a pending
  // import.
  if (dialog.mode() != PresetDialog::kHidden) dialog.close();
  closing_ = false;
  return result;
}

void PresetDialogPanel::showEntry(const PresetListRow& row) {
  const int32_t category = page.browser.category();
  if (!dialog.selectEntry(row.stored, category)) return;
  loadTree.tree.showEntry(row.pages, category);
  loadTree.refresh();
  refresh();
  opener = page.rowWidget(row.stored);
  if (open() != 0 || host.openPage() == this) host.requestLayout();
}

void PresetDialogPanel::showNewPreset() {
  dialog.openNew();
  includeTree.tree.showEntry({}, page.browser.category());
  includeTree.refresh();
  refresh();
  opener = &page.saveCurrentButton;
  if (open() != 0 || host.openPage() == this) host.requestLayout();
}

void PresetDialogPanel::refresh() {
  const PresetDialog::Mode mode = dialog.mode();
  if (mode == PresetDialog::kHidden) {
    if (host.openPage() == this) close();
    return;
  }
  const bool isNew = mode == PresetDialog::kNewPreset;
  const bool editable = dialog.editable();
  for (PresetFieldEntry* e : {&nameEntry, &authorEntry, &descriptionEntry}) {
    if (!e->isEditing()) {
      const std::string text = e == &nameEntry     ? dialog.name()
                               : e == &authorEntry ? dialog.author()
                                                   : dialog.description();
      e->setText(presetTextWide(text));
    }
    e->editable = editable ? 1 : 0;
    applyStateBits(*e, kStateDisabled, !editable);
  }
  showIf(descriptionRow, editable || !dialog.description().empty());
  const PresetListRow* row = isNew ? nullptr : page.browser.row(dialog.stored());
  const bool dated = row != nullptr && !row->builtIn && row->created != 0;
  showIf(timeRow, dated);
  if (dated) timeText.setText(presetTextWide(row->dateText));
  message.setText(presetTextWide(dialog.message()));
  showIf(message, !dialog.message().empty());
  for (Widget* w : {static_cast<Widget*>(&includeLabel), static_cast<Widget*>(&includeTree),
                    static_cast<Widget*>(&saveRow)})
    showIf(*w, isNew);
  for (Widget* w : {static_cast<Widget*>(&loadLabel), static_cast<Widget*>(&loadTree),
                    static_cast<Widget*>(&loadButton), static_cast<Widget*>(&manageRow)})
    showIf(*w, !isNew);
  showIf(deleteButton, !isNew && editable);
  showIf(confirmRow, dialog.deletePending());
  fieldTyped(nameEntry);
}

void PresetDialogPanel::fieldTyped(PresetFieldEntry& field) {
  if (&field != &nameEntry) return;
  // A preset is found by its Name: without one there is nothing to save.
  const bool named = !nameEntry.text.empty();
  saveAsNewButton.setEnabled(named);
  saveAndExportButton.setEnabled(named);
}

void PresetDialogPanel::commitFields() {
  for (PresetFieldEntry* e : {&nameEntry, &authorEntry, &descriptionEntry}) e->commitOpenEdit();
}

void PresetDialogPanel::afterAction() {
  page.updateRows();
  refresh();
}

void PresetDialogPanel::loadSelected() {
  const std::string name = dialog.name();
  if (!dialog.load()) std::fprintf(stderr, "Failed to load preset %s\n", name.c_str());
  afterAction();
}

void PresetDialogPanel::saveAsNew() {
  commitFields();
  if (dialog.mode() != PresetDialog::kNewPreset || dialog.name().empty()) return;
  dialog.save();
  afterAction();
}

void PresetDialogPanel::saveAndExport() {
  commitFields();
  if (dialog.mode() != PresetDialog::kNewPreset || dialog.name().empty()) return;
  if (!dialog.save()) {
    afterAction();
    return;
  }
  afterAction();
  InstanceSession* session = page.session;
  if (session == nullptr || session->presetStore == nullptr) return;
  // The preset just written, as the store names it.
  const std::string stored = session->presetStore->newPreset.path;
  FileChooser choose = page.chooseExport;
  handToModalThread(
      [session, stored, choose] { exportPresetToChosenFile(*session, stored, choose); });
}

void PresetDialogPanel::exportShown() {
  InstanceSession* session = page.session;
  if (dialog.mode() != PresetDialog::kEntry || session == nullptr) return;
  const std::string stored = dialog.stored();
  FileChooser choose = page.chooseExport;
  handToModalThread(
      [session, stored, choose] { exportPresetToChosenFile(*session, stored, choose); });
}

void PresetDialogPanel::askDelete() {
  dialog.requestDelete();
  refresh();
}

void PresetDialogPanel::deleteConfirmed() {
  const std::string name = dialog.name();
  if (!dialog.confirmDelete(true))
    std::fprintf(stderr, "Failed to delete preset %s\n", name.c_str());
  afterAction();
}

void PresetDialogPanel::cancelDelete() {
  dialog.confirmDelete(false);
  refresh();
}

void PresetDialogPanel::cancel() { close(); }

}  // namespace quillon
