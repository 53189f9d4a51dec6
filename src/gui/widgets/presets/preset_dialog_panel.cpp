/*
 * Shows a preset in a page over the preset browser, where its texts can be read or edited,
 * settings pages ticked, and the preset loaded, saved, exported or deleted. The widgets hold no
 * preset state of their own: a committed field goes through its binding into the PresetDialog, the
 * buttons call that dialog, and refresh() then copies the dialog's state back into the widgets.
 * Store actions may finish later on a jobs thread, so takeFinished() must be called for their
 * outcomes to show, and ticks and the shown preset stay fixed while one waits. Widgets are members
 * linked into layouts by hand, so the destructors unlink them before the members go.
 */
#include "gui/widgets/presets/preset_dialog_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "gui/fonts/font_set.h"
#include "gui/toolkit/frame_record.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/presets/child_visibility.h"
#include "params/lists/pages.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/services/structure_document.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_store.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

constexpr int32_t kDialogLabelSlot = 1;
constexpr int32_t kFieldSlot = 9;
constexpr int32_t kDialogTextSlot = 3;
constexpr int32_t kDialogHintSlot = 5;
constexpr int32_t kDialogIconSlot = 18;
// Width of one tree level: a row at depth 2 gets a spacer 32 wide before its tick, a root row gets
// none.
constexpr int32_t kIndentPerDepth = 16;
// Room the fields ask for, in characters; the Description's more than it
// may store, so a long one still reads in a few lines.
constexpr int32_t kFieldChars = 64;
constexpr int32_t kDescriptionChars = 464;
// Between a field's caption and its text: the field's ground starts where
// the caption ends, and its text would start right there ("NameNew preset").
constexpr FrameRecord kFieldRowFrame{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1000, -1000, 8, 0};
// The dialog's content may be shown shorter than it is, and then scrolls:
// its host is as large as the window shows the page area, and a dialog
// taller than that (the trees of every settings page) was cut off there,
// its last rows out of reach.
constexpr FrameRecord kDialogScrollFrame{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1000, 0, 0, 0};

// Null when the store has no page tree; PageTickView then builds an empty list.
std::vector<PageNode*>* treeOf(PresetBrowserPage& page) { return page.browser.store().tree; }

// The fallback serves three cases alike: no model, no parameter of that id, and a parameter whose
// caption is empty. The buttons and groups therefore have a text even without a session.
std::string captionOf(Model* model, int32_t id, const char* fallback) {
  Parameter* p = model != nullptr ? model->getParam(id) : nullptr;
  std::string caption = p != nullptr ? paramCaption(*p) : std::string();
  return caption.empty() ? fallback : caption;
}

Model* modelOf(PresetBrowserPage& page) {
  return page.session != nullptr ? page.session->getModel() : nullptr;
}

// Both limits count bytes of UTF-8, not characters.
constexpr size_t kTickLabelBytes = 575;
constexpr size_t kPatternBytes = 47;

}  // namespace

// Gives a plain page its caption, and a node at or above kOtherSettingsOffset the caption set into
// the pattern. A page captioned "Delay" reads "Delay" in the first case and "Other 'Delay'
// settings" in the second with the default pattern. A node without a page gets an empty label.
std::string pageTickLabel(const PageNode& node, const char* otherPattern) {
  if (node.page == nullptr) return {};
  std::string name = paramCaption(*node.page);
  cutUtf8(name, static_cast<size_t>(kNameCapacity));
  if (node.id < kOtherSettingsOffset) return name;
  // strnlen bounds the read, so at most the first 47 bytes of a translation are used; null and
  // empty both take the English text.
  std::string pattern = otherPattern != nullptr && otherPattern[0] != '\0'
                            ? std::string(otherPattern, strnlen(otherPattern, kPatternBytes))
                            : std::string("Other '%s' settings");
  // The pattern is a translation: only its first %s is filled, nothing in
  // it is read as a format.
  std::string label;
  // In "Other '%s' settings" the mark is found at 7, so the label is the first 7 bytes, the name,
  // and the rest from byte 9. A pattern without the mark is shown as it is, without the name.
  const size_t at = pattern.find("%s");
  if (at == std::string::npos)
    label = pattern;
  else
    label = pattern.substr(0, at) + name + pattern.substr(at + 2);
  // The caption was cut before it was filled in, but the pattern adds its own length, so the whole
  // label is bounded once more.
  cutUtf8(label, kTickLabelBytes);
  return label;
}

// --- PresetFieldEntry ---

PresetFieldEntry::PresetFieldEntry(WidgetContext* context, PresetDialogPanel& panel, Field field)
    : PresetFieldBindingPart(panel, field),
      TextEntry(context, &fieldBinding, false, field == kDescription),
      field(field),
      panel_(panel) {
  TextEntry::maxChars = fieldBinding.maxChars();
  setMinChars(field == kDescription ? kDescriptionChars : kFieldChars);
  if (field == kDescription) setMode(kTextWrapped);
  // The base constructor and the calls above may wrap lines while the panel that owns this field
  // is still being constructed. Until this flag is set, wrapLines() keeps away from the panel.
  ready_ = true;
}

// Rewrapping doubles as the sign that the text changed, which lets the save buttons follow the
// Name while it is typed and not only once it is committed.
void PresetFieldEntry::wrapLines() {
  TextEntry::wrapLines();
  if (ready_) panel_.fieldTyped(*this);
}

// Keeps the Description from asking for one very long line: its width is capped at 64 times the
// advance of an 'n', or at shortSize.x if that is larger. With an advance of 7, a preferred width
// of 3248 becomes 448, and the wrapped text takes more lines instead. Without a font cache or a
// usable glyph the base's size stands.
Point PresetFieldEntry::measurePreferredVirtual() {
  Point preferred = TextEntry::measurePreferredVirtual();
  if (field != kDescription || run.cache == nullptr) return preferred;
  const Glyph* glyph = run.cache->glyphFor(U'n');
  if (glyph == nullptr || glyph->advance <= 0) return preferred;
  preferred.x = std::min(preferred.x, std::max(shortSize.x, kFieldChars * glyph->advance));
  return preferred;
}

// Brings what the field shows into the dialog before a save reads it, because a button can be
// clicked while the field is still being edited.
void PresetFieldEntry::commitOpenEdit() {
  if (isEditing()) {
    activate();
    return;
  }
  // A text set while no edit was open still counts as typed.
  const std::string shown = presetTextUtf8(text);
  // Only a difference is committed: for a stored user preset each commit also starts a write of
  // its file.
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

// Hands the text to the dialog, whose setters clean and cut it and ignore it when the preset is
// not editable. A new preset's texts stay in the dialog until one of the save buttons is used.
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
    // The answer is not needed here: a refused or failed save leaves its message in the dialog. An
    // emptied Name, for example, writes nothing and leaves "A preset needs a name." there.
    d.save();
    panel.page.updateRows();
  }
  return true;
}

// These are the byte limits of the stored texts, used as character limits for typing. A text with
// characters of several bytes can fit the field and still be shortened by the dialog's setter.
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
      tick(context, kDialogIconSlot, kGlyphs[0]),
      name(context, kDialogTextSlot),
      panel_(panel),
      binding(*this, *this, node->page) {
  // The click action is built with a null argument in the initializer list; the static callback
  // needs the row itself to find its tree and panel.
  action.argument = this;
  panel.page.styleText(tick);
  panel.page.styleText(name);
  indent.fixedSize = Point{kIndentPerDepth * depth, 1};
  indent.setSizePolicy({2, 2});
  if (depth > 0) addShown(*this, indent);
  addShown(*this, tick);
  addShown(*this, name);
  refreshLabel();
  refresh();
  // Attached last, when label and tick already have their first content. A node without a page has
  // no parameter to follow.
  if (node->page != nullptr) binding.attach();
}

Parameter* PageTickRow::parameter() { return node->page; }

// Recomputes the label from the page's caption and the model's translated pattern, and asks for a
// new measurement only when the text really differs.
void PageTickRow::refreshLabel() {
  Model* model = modelOf(panel_.page);
  const std::u32string label =
      presetTextWide(pageTickLabel(*node, model != nullptr ? model->otherSettingsText : nullptr));
  if (name.text != label) {
    name.setText(label);
    name.requestRemeasure();
  }
}

PageTickRow::~PageTickRow() {
  // Detached before the child widgets are taken out, so that the binding no longer refers to a row
  // that is being taken apart.
  binding.detach();
  for (Widget* w :
       {static_cast<Widget*>(&name), static_cast<Widget*>(&tick), static_cast<Widget*>(&indent)})
    removeFrom(*this, *w);
}

void PageTickRow::refresh() {
  // The clamp keeps the state a valid index into the glyphs, whatever the tree answers: a 5 would
  // draw as 3.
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
  // The ticks handed over with a load or save are read on the dialog's
  // jobs thread until it is done.
  if (r->panel_.dialog.busy()) return;
  r->tree.toggle(r->node);
  // One toggle can change the state of parent and child pages and thereby which rows are open, so
  // whole views are refreshed and not just this row.
  r->panel_.includeTree.refresh();
  r->panel_.loadTree.refresh();
}

// --- PageTickView ---

PageTickView::PageTickView(WidgetContext* context, PresetDialogPanel& panel,
                           std::vector<PageNode*>* roots, int32_t set)
    : BoxLayout(context, 1), tree(roots != nullptr ? *roots : std::vector<PageNode*>{}, set) {
  // Row widgets are made once, for the rows the tree lists at construction. Later refreshes only
  // redraw, show or hide them, so the addresses of rows and nodes stay valid for the callbacks.
  for (const PageTickTree::Row& row : tree.rows()) {
    rows.push_back(std::make_unique<PageTickRow>(context, panel, tree, row.node, row.depth));
    addShown(*this, *rows.back());
  }
  refresh();
}

PageTickView::~PageTickView() {
  // The rows are owned by this view's vector; they leave the layout's child list before the vector
  // destroys them.
  for (auto& row : rows) removeFrom(*this, *row);
}

void PageTickView::refresh() {
  for (auto& row : rows) {
    row->refresh();
    // A page's sub-pages show while it is partly ticked: there the choice
    // lies among them; ticked or not, the page answers for them all.
    // The menu page of the reset and preset items is no page to pick.
    bool open = true;
    // Every ancestor must be partly ticked (state 1). If A is partly ticked and its child B fully
    // ticked, B is shown but B's own child is hidden, because B answers for it.
    for (const PageNode* n = row->node->parent; n != nullptr && open; n = n->parent)
      open = tree.state(n) == 1;
    // This walk starts at the node itself, unlike the one above, so the menu page is hidden along
    // with everything below it.
    for (const PageNode* n = row->node; n != nullptr && open; n = n->parent)
      open = !isMenuPage(n->id);
    showIf(*row, open);
  }
}

// --- PresetDialogGroup ---

PresetDialogGroup::PresetDialogGroup(WidgetContext* context, PresetBrowserPage& page,
                                     const std::string& caption)
    : BoxLayout(context, 1),
      header(context, presetTextWide(caption).c_str(), kExpandedGlyph,
             [this] { setExpanded(!expanded()); }),
      body(context, 1) {
  page.styleText(header);
  addShown(*this, header);
  addShown(*this, body);
}

PresetDialogGroup::~PresetDialogGroup() {
  // Iterates over a copy, because removeFrom changes the child list being walked.
  for (Widget* w : std::vector<Widget*>(body.children)) removeFrom(body, *w);
  removeFrom(*this, body);
  removeFrom(*this, header);
}

void PresetDialogGroup::add(Widget& child) { addShown(body, child); }

// Collapsing hides only the body; its widgets stay linked and keep their state. The header's glyph
// is swapped and remeasured only when it actually changes.
void PresetDialogGroup::setExpanded(bool expanded) {
  showIf(body, expanded);
  if (SimpleLabel* glyph = header.glyph()) {
    const char32_t wanted = expanded ? kExpandedGlyph : kCollapsedGlyph;
    if (glyph->glyphCode != wanted) {
      glyph->glyphCode = wanted;
      glyph->requestRemeasure();
      glyph->invalidateRect(glyph->outerRect);
    }
  }
}

// --- PresetDeletePanel ---

PresetDeletePanel::PresetDeletePanel(WidgetContext* context, PresetDialogPanel& dialog,
                                     const std::string& caption)
    : SubPage(context, &dialog, *dialog.overlayPanel()),
      dialog(dialog),
      titleRow(context, 0),
      titleText(context, kDialogHintSlot),
      question(context, kDialogTextSlot),
      confirmRow(context, 0),
      confirmCancelButton(context, U"Cancel", 0xF057, [this] { close(); }),
      confirmButton(context, U"Yes, delete this preset", 0xF2ED,
                    [this] { this->dialog.deleteConfirmed(); }) {
  title = caption;
  setStyle(&dialog.page.pageStyle);
  titleText.setText(presetTextWide(caption));
  dialog.page.styleText(titleText);
  dialog.page.styleText(question);
  question.setMode(kTextWrapped);
  addShown(titleRow, titleText);
  setHeaderSlot(&titleRow);
  addShown(column, question);
  addShown(confirmRow, confirmCancelButton);
  addShown(confirmRow, confirmButton);
  addShown(column, confirmRow);
}

PresetDeletePanel::~PresetDeletePanel() {
  // With this set, close() gives the dialog no answer to the question while the panel is being
  // destroyed.
  confirming_ = true;
  // The close button belongs to the host and only sits in this title row. It goes back to the host
  // first, or its parent would be a destroyed widget.
  if (host.closeButton.parent == &titleRow) host.placeCloseButton(&host);
  setHeaderSlot(nullptr);
  removeFrom(titleRow, titleText);
  removeFrom(confirmRow, confirmButton);
  removeFrom(confirmRow, confirmCancelButton);
  removeFrom(column, confirmRow);
  removeFrom(column, question);
}

// Expects the dialog's delete request to be pending already, since a close without a yes is what
// withdraws it.
void PresetDeletePanel::ask(const std::string& name) {
  question.setText(presetTextWide("Delete the preset \"" + name + "\"?"));
  opener = &dialog.deleteButton;
  // A panel that was already asking needs a new layout too: another name can wrap the question to
  // another height.
  if (open() != 0 || asking()) host.requestLayout();
}

int PresetDeletePanel::close() {
  const int result = SubPage::close();
  // Closed any way but by its yes: the preset stays.
  if (!confirming_ && dialog.dialog.deletePending()) {
    // This clears the pending flag and the question's message, so a repeated close finds nothing
    // left to answer.
    dialog.dialog.confirmDelete(false);
    dialog.refresh();
  }
  return result;
}

// --- PresetDialogPanel ---

PresetDialogPanel::PresetDialogPanel(WidgetContext* context, PresetBrowserPage& page, bool compact)
    : SubPage(context, &page, *page.overlayPanel()),
      page(page),
      dialog(page.browser),
      compact(compact),
      titleRow(context, 0),
      titleText(context, kDialogHintSlot),
      nameRow(context, 0),
      authorRow(context, 0),
      descriptionRow(context, 0),
      timeRow(context, 0),
      nameLabel(context, kDialogLabelSlot),
      authorLabel(context, kDialogLabelSlot),
      descriptionLabel(context, kDialogLabelSlot),
      timeLabel(context, kDialogLabelSlot),
      nameEntry(context, *this, PresetFieldEntry::kName),
      authorEntry(context, *this, PresetFieldEntry::kAuthor),
      descriptionEntry(context, *this, PresetFieldEntry::kDescription),
      timeText(context, kFieldSlot),
      message(context, kDialogHintSlot),
      includeLabel(context, kDialogLabelSlot),
      includeTree(context, *this, treeOf(page), kIncludeSelection),
      loadLabel(context, kDialogLabelSlot),
      loadTree(context, *this, treeOf(page), kLoadSelection),
      loadButton(context, U"Load selected settings", 0xF56F, [this] { loadSelected(); }),
      saveRow(context, 1),
      saveButtons(context, 0),
      saveAsNewButton(context, U"Save as new preset", 0xF0C7, [this] { saveAsNew(); }),
      saveAndExportButton(context, U"Save and export", 0xF56E, [this] { saveAndExport(); }),
      cancelButton(context, U"Cancel", 0xF057, [this] { cancel(); }),
      exportButton(context,
                   presetTextWide(captionOf(modelOf(page), ID_PRESETBREVIK_EXPORT_PRESET,
                                            "Export preset to file"))
                       .c_str(),
                   0xF56E, [this] { exportShown(); }),
      deleteButton(
          context,
          presetTextWide(captionOf(modelOf(page), ID_OPEN_DELETE_EDITED_PRESET, "Delete preset"))
              .c_str(),
          0xF2ED, [this] { askDelete(); }),
      infoGroup(context, page,
                captionOf(modelOf(page), ID_OPEN_PRESETBREVIK_INFO, "Preset information")),
      optionsPanel(context, 1),
      optionsCaption(context, kDialogHintSlot),
      loadGroup(context, page, captionOf(modelOf(page), ID_OPEN_PRESETBREVIK_LOAD, "Load preset")),
      manageGroup(context, page,
                  captionOf(modelOf(page), ID_OPEN_PRESETBREVIK_MANAGE, "Manage preset")) {
  Model* model = modelOf(page);
  title = captionOf(model, ID_OPEN_PRESETBREVIK_INFO, "Preset information");
  setStyle(&page.pageStyle);
  scroller.setFrame(&kDialogScrollFrame);
  titleText.setText(presetTextWide(title));
  page.styleText(titleText);
  addShown(titleRow, titleText);
  setHeaderSlot(&titleRow);
  for (Widget* t : {static_cast<Widget*>(&nameLabel), static_cast<Widget*>(&authorLabel),
                    static_cast<Widget*>(&descriptionLabel), static_cast<Widget*>(&timeLabel),
                    static_cast<Widget*>(&timeText), static_cast<Widget*>(&message),
                    static_cast<Widget*>(&includeLabel), static_cast<Widget*>(&loadLabel),
                    static_cast<Widget*>(&optionsCaption)})
    page.styleText(*t);
  for (PresetFieldEntry* e : {&nameEntry, &authorEntry, &descriptionEntry})
    if (e->style == nullptr) e->setStyle(&page.fieldStyle);
  InstanceSession* session = page.session;
  // The rescan runs where the failed action ran, which is the jobs thread, so it captures the
  // session and nothing of the panel or its widgets.
  dialog.rescan = [session] {
    if (session != nullptr && session->presetStore != nullptr) session->presetStore->rescan();
  };
  // An action done marks the page's preset item changed: the change
  // reaches the page (and this dialog) at the next frame.
  dialog.jobs = &jobs;
  // The item and session pointers are copied into the callback, so it need not touch the panel.
  // The item is preferred; without one the store's preset menu is marked instead.
  jobs.finished = [item = page.parameter(), session] {
    if (item != nullptr)
      item->markValueChangedAll();
    else if (session != nullptr && session->presetStore != nullptr)
      session->presetStore->markPresetMenuChanged(false);
  };
  nameLabel.setText(U"Name");
  authorLabel.setText(U"Author");
  descriptionLabel.setText(U"Description");
  timeLabel.setText(U"Time of creation");
  includeLabel.setText(U"Select settings to include");
  loadLabel.setText(U"Select settings to load");
  optionsCaption.setText(
      presetTextWide(captionOf(model, ID_OPEN_PRESETBREVIK_OPTIONS, "Preset options")));
  // The captions keep their whole text: the field beside them gives way
  // (to the dialog's scroll bar, say), not the caption ("Descrip...").
  for (TextWidget* label : {&nameLabel, &authorLabel, &descriptionLabel, &timeLabel})
    label->setMode(kTextUnbounded);
  timeText.setMinChars(kFieldChars);
  message.setMode(kTextWrapped);
  const std::pair<BoxLayout*, std::pair<Widget*, Widget*>> fieldRows[] = {
      {&nameRow, {&nameLabel, &nameEntry}},
      {&authorRow, {&authorLabel, &authorEntry}},
      {&descriptionRow, {&descriptionLabel, &descriptionEntry}},
      {&timeRow, {&timeLabel, &timeText}}};
  for (const auto& [row, parts] : fieldRows) {
    row->setFrame(&kFieldRowFrame);
    addShown(*row, *parts.first);
    addShown(*row, *parts.second);
  }
  addShown(saveButtons, saveAsNewButton);
  addShown(saveButtons, saveAndExportButton);
  addShown(saveRow, saveButtons);
  addShown(saveRow, cancelButton);
  // In each group the actions come before the page trees, which can be
  // long: they stay in sight when the dialog opens.
  loadGroup.add(loadButton);
  loadGroup.add(loadLabel);
  loadGroup.add(loadTree);
  addShown(optionsPanel, optionsCaption);
  addShown(optionsPanel, loadGroup);
  addShown(column, message);
  // The compact form leaves the time, save, include, export and delete widgets without a parent.
  // They still exist as members, so refresh() can set them without asking which form this is.
  if (compact) {
    // Only loading: the options first, then the preset's texts.
    addShown(column, optionsPanel);
    for (BoxLayout* row : {&nameRow, &authorRow, &descriptionRow}) infoGroup.add(*row);
    addShown(column, infoGroup);
    return;
  }
  for (BoxLayout* row : {&nameRow, &authorRow, &descriptionRow, &timeRow}) infoGroup.add(*row);
  infoGroup.add(saveRow);
  infoGroup.add(includeLabel);
  infoGroup.add(includeTree);
  addShown(column, infoGroup);
  manageGroup.add(exportButton);
  manageGroup.add(deleteButton);
  addShown(optionsPanel, manageGroup);
  addShown(column, optionsPanel);
  // Made only in the full form, hence the null tests on deletePanel elsewhere. It comes last
  // because it uses this panel's page, style and overlay.
  deletePanel = std::make_unique<PresetDeletePanel>(
      context, *this, captionOf(model, ID_OPEN_DELETE_EDITED_PRESET, "Delete preset"));
}

PresetDialogPanel::~PresetDialogPanel() {
  // Turns close() into a no-op for the rest of the teardown.
  closing_ = true;
  // The delete panel refers to this panel, its dialog and its delete button, so it goes while all
  // of them still exist.
  deletePanel.reset();
  // The close button and the title row leave before the menu page's parts.
  if (host.closeButton.parent == &titleRow) host.placeCloseButton(&host);
  setHeaderSlot(nullptr);
  removeFrom(titleRow, titleText);
  // The rows, labels and buttons in the groups are members of this panel, not of the groups. They
  // are unlinked here so that no group keeps a pointer to a widget destroyed before it.
  for (PresetDialogGroup* g : {&manageGroup, &loadGroup, &infoGroup})
    for (Widget* w : std::vector<Widget*>(g->body.children)) removeFrom(g->body, *w);
  for (Widget* w : std::vector<Widget*>(optionsPanel.children)) removeFrom(optionsPanel, *w);
  for (Widget* w : std::vector<Widget*>(column.children)) removeFrom(column, *w);
  removeFrom(saveRow, cancelButton);
  removeFrom(saveRow, saveButtons);
  removeFrom(saveButtons, saveAndExportButton);
  removeFrom(saveButtons, saveAsNewButton);
  for (auto [row, a, b] :
       {std::tuple<BoxLayout*, Widget*, Widget*>{&timeRow, &timeLabel, &timeText},
        {&descriptionRow, &descriptionLabel, &descriptionEntry},
        {&authorRow, &authorLabel, &authorEntry},
        {&nameRow, &nameLabel, &nameEntry}}) {
    removeFrom(*row, *b);
    removeFrom(*row, *a);
  }
}

// Closes the delete question, then the page, then the dialog's own state. The closing_ flag stops
// re-entry: answering the question calls refresh(), and a refresh of a hidden dialog calls close()
// again.
int PresetDialogPanel::close() {
  if (closing_) return 0;
  closing_ = true;
  // Closed while the dialog still shows its entry, so an open question is answered with no before
  // that entry goes.
  if (deletePanel && deletePanel->asking()) deletePanel->close();
  const int result = SubPage::close();
  // Closing without a load: the dialog's own close tells of a pending
  // import.
  if (dialog.mode() != PresetDialog::kHidden) dialog.close();
  closing_ = false;
  return result;
}

void PresetDialogPanel::showEntry(const PresetListRow& row) {
  // Another preset's ticks would replace those an action waiting on the
  // jobs thread reads: the dialog stays on its action until it is done.
  if (dialog.busy()) return;
  const int32_t category = page.browser.category();
  // An entry the browser does not list leaves the panel showing what it showed before.
  if (!dialog.selectEntry(row.stored, category)) return;
  // The load ticks start from the pages this preset holds, and replace the ticks made for the
  // preset shown before.
  loadTree.tree.showEntry(row.pages, category);
  loadTree.refresh();
  refresh();
  opener = page.rowWidget(row.stored);
  // The second test covers a panel that is already open and only switches to another preset: its
  // content changed size and needs a new layout.
  if (open() != 0 || host.openPage() == this) host.requestLayout();
}

void PresetDialogPanel::showNewPreset() {
  if (dialog.busy()) return;
  dialog.openNew();
  // A new preset has no page list of its own to start from, so the tree gets an empty one and only
  // the category.
  includeTree.tree.showEntry({}, page.browser.category());
  includeTree.refresh();
  refresh();
  opener = &page.saveCurrentButton;
  if (open() != 0 || host.openPage() == this) host.requestLayout();
}

// Puts the dialog's state into the widgets and may be called at any time. A dialog that became
// hidden, as after a successful load or delete, closes the page here.
void PresetDialogPanel::refresh() {
  const PresetDialog::Mode mode = dialog.mode();
  if (mode == PresetDialog::kHidden) {
    if (deletePanel && deletePanel->asking()) deletePanel->close();
    if (host.openPage() == this) close();
    return;
  }
  const bool isNew = mode == PresetDialog::kNewPreset;
  const bool editable = enabled_ && dialog.editable();
  for (PresetFieldEntry* e : {&nameEntry, &authorEntry, &descriptionEntry}) {
    // A field being edited keeps what the user has typed; overwriting it would lose text not yet
    // committed.
    if (!e->isEditing()) {
      const std::string text = e == &nameEntry     ? dialog.name()
                               : e == &authorEntry ? dialog.author()
                                                   : dialog.description();
      e->setText(presetTextWide(text));
    }
    // A read-only field ends an edit the disabling caught open.
    if (!editable && e->isEditing()) e->cancelEdit();
    e->editable = editable ? 1 : 0;
    applyStateBits(*e, kStateDisabled, !editable);
  }
  // An empty Description takes no room when it is read-only, but stays visible when editable so
  // that one can be typed.
  showIf(descriptionRow, editable || !dialog.description().empty());
  const PresetListRow* row = isNew ? nullptr : page.browser.row(dialog.stored());
  // A creation time of 0 counts as unknown, and built-in presets show none.
  const bool dated = row != nullptr && !row->builtIn && row->created != 0;
  showIf(timeRow, dated);
  if (dated) timeText.setText(presetTextWide(row->dateText));
  // The delete question speaks in its own panel.
  const bool messageShown = !dialog.message().empty() && !dialog.deletePending();
  if (messageShown) message.setText(presetTextWide(dialog.message()));
  showIf(message, messageShown);
  for (Widget* w : {static_cast<Widget*>(&includeLabel), static_cast<Widget*>(&includeTree),
                    static_cast<Widget*>(&saveRow)})
    showIf(*w, isNew);
  Model* model = modelOf(page);
  Parameter* options = model != nullptr ? model->getParam(ID_OPEN_PRESETBREVIK_OPTIONS) : nullptr;
  // A missing options parameter counts as available: only one that exists and is marked
  // unavailable hides the options.
  showIf(optionsPanel, !isNew && (options == nullptr || options->available));
  showIf(exportButton, enabled_);
  showIf(deleteButton, !isNew && editable);
  if (loadButton.isEnabled() != enabled_) loadButton.setEnabled(enabled_);
  if (exportButton.isEnabled() != enabled_) exportButton.setEnabled(enabled_);
  if (deleteButton.isEnabled() != enabled_) deleteButton.setEnabled(enabled_);
  if (deletePanel && deletePanel->confirmButton.isEnabled() != enabled_)
    deletePanel->confirmButton.setEnabled(enabled_);
  // The Name may have been set above, and enabled_ may have changed, so the save buttons are
  // decided again from both.
  fieldTyped(nameEntry);
}

void PresetDialogPanel::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  // A hidden dialog needs only its save buttons updated now; the other widgets take the new state
  // from the refresh that comes with the next showing.
  if (dialog.mode() != PresetDialog::kHidden)
    refresh();
  else
    fieldTyped(nameEntry);
}

void PresetDialogPanel::fieldTyped(PresetFieldEntry& field) {
  if (&field != &nameEntry) return;
  // A preset is found by its Name: without one there is nothing to save.
  const bool named = enabled_ && !nameEntry.text.empty();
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

// Refreshes once for however many outcomes were taken, and not at all when there were none.
void PresetDialogPanel::takeFinished() {
  if (dialog.takeFinished()) afterAction();
}

void PresetDialogPanel::loadSelected() {
  if (!enabled_) return;
  // The answer is not used: refused, queued or done, the dialog holds the resulting mode and
  // message, and the refresh shows them. A load that succeeds at once has hidden the dialog, so
  // that refresh closes the page.
  dialog.load();
  afterAction();
}

void PresetDialogPanel::saveAsNew() {
  if (!enabled_) return;
  // Committing comes before the check, which must see the name as the dialog cleaned it, not the
  // one it held before typing.
  commitFields();
  if (dialog.mode() != PresetDialog::kNewPreset || dialog.name().empty()) return;
  dialog.save();
  afterAction();
}

void PresetDialogPanel::saveAndExport() {
  if (!enabled_) return;
  commitFields();
  if (dialog.mode() != PresetDialog::kNewPreset || dialog.name().empty()) return;
  InstanceSession* session = page.session;
  FileChooser choose = page.chooseExport;
  // The export follows a save that succeeded.
  dialog.save([session, choose] {
    if (session == nullptr || session->presetStore == nullptr) return;
    // The preset just written, as the store names it.
    const std::string stored = session->presetStore->newPreset.path;
    handToModalThread(
        [session, stored, choose] { exportPresetToChosenFile(*session, stored, choose); });
  });
  afterAction();
}

// Built-in presets can be exported too, so only the mode is tested and not whether the texts are
// editable. The stored path is copied, so a later change of the shown entry does not alter what is
// exported.
void PresetDialogPanel::exportShown() {
  InstanceSession* session = page.session;
  if (!enabled_ || dialog.mode() != PresetDialog::kEntry || session == nullptr) return;
  const std::string stored = dialog.stored();
  FileChooser choose = page.chooseExport;
  handToModalThread(
      [session, stored, choose] { exportPresetToChosenFile(*session, stored, choose); });
}

void PresetDialogPanel::askDelete() {
  // requestDelete() refuses built-in presets and a dialog showing no entry. It must succeed before
  // the panel opens, because the pending flag it sets is what both answers act on.
  if (!enabled_ || deletePanel == nullptr || !dialog.requestDelete()) return;
  refresh();
  deletePanel->ask(dialog.name());
}

void PresetDialogPanel::deleteConfirmed() {
  if (!enabled_ || deletePanel == nullptr || !dialog.deletePending()) return;
  // The question closes first, then the dialog, then the file goes.
  deletePanel->confirming_ = true;
  deletePanel->close();
  deletePanel->confirming_ = false;
  dialog.confirmDelete(true);
  afterAction();
}

void PresetDialogPanel::cancelDelete() {
  // An open question is withdrawn by closing its panel, which answers the dialog itself; only
  // without one is the dialog answered directly.
  if (deletePanel != nullptr && deletePanel->asking()) {
    deletePanel->close();
    return;
  }
  dialog.confirmDelete(false);
  refresh();
}

// Texts typed for a new preset are not kept: the next showNewPreset() starts again from "New
// preset" and empty fields.
void PresetDialogPanel::cancel() { close(); }

}  // namespace quillon
