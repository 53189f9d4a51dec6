#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_entry.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/menu_panel.h"
#include "gui/widgets/presets/page_tick_tree.h"
#include "gui/widgets/presets/preset_browser_page.h"
#include "gui/widgets/presets/preset_dialog.h"

namespace quillon {

class PresetDialogPanel;

// What one of the dialog's three texts edits: the dialog's copy of Name,
// Author or Description; a commit on a stored user preset rewrites the
// file's preset information at once.
class PresetFieldBinding : public EntryBinding {
 public:
  PresetFieldBinding(PresetDialogPanel& panel, int32_t field) : panel(panel), field(field) {}
  std::string editText() override;
  bool commit(const char* utf8) override;
  int32_t maxChars() const override;

  PresetDialogPanel& panel;
  int32_t field;
};

// Made before the entry, which reads its binding while it is built.
struct PresetFieldBindingPart {
  PresetFieldBindingPart(PresetDialogPanel& panel, int32_t field) : fieldBinding(panel, field) {}
  PresetFieldBinding fieldBinding;
};

// One of the dialog's three texts (Name, Author, Description).
class PresetFieldEntry : private PresetFieldBindingPart, public TextEntry {
 public:
  enum Field : int32_t { kName = 0, kAuthor = 1, kDescription = 2 };
  PresetFieldEntry(WidgetContext* context, PresetDialogPanel& panel, Field field);

  void wrapLines() override;
  // Ends an open edit, handing its text over (also a text set without
  // one).
  void commitOpenEdit();

  Field field;

 private:
  PresetDialogPanel& panel_;
  bool ready_ = false;
};

// A page of the tick tree: its tick glyph (unticked, partly, ticked) and
// its name, indented by its depth; a click ticks or unticks it with its
// sub-pages.
class PageTickRow : public LabeledButton {
 public:
  PageTickRow(WidgetContext* context, PresetDialogPanel& panel, PageTickTree& tree, PageNode* node,
              int32_t depth);
  ~PageTickRow() override;

  void refresh();

  static constexpr char32_t kGlyphs[4] = {0xF0C8, 0xF146, 0xF14A, 0xF0E2};

  PageTickTree& tree;
  PageNode* node;
  PlainWidget indent;
  SimpleLabel tick;
  TextWidget name;

 private:
  static void clicked(void* row, int32_t value);
  PresetDialogPanel& panel_;
};

// The tick tree of one selection (what a save includes, what a load
// takes) as rows; a page's sub-pages are listed while it is partly
// ticked.
class PageTickView : public BoxLayout {
 public:
  PageTickView(WidgetContext* context, PresetDialogPanel& panel, std::vector<PageNode*>* roots,
               int32_t set);
  ~PageTickView() override;
  void refresh();

  PageTickTree tree;
  std::vector<std::unique_ptr<PageTickRow>> rows;
};

// The preset dialog over the browser's page: the shown preset's (or the
// new preset's) Name, Author, Description and time of creation, the pages
// a load takes or a save includes, and the actions: load, save as new,
// save and export, export, delete after a yes, cancel.
class PresetDialogPanel : public SubPage {
 public:
  PresetDialogPanel(WidgetContext* context, PresetBrowserPage& page);
  ~PresetDialogPanel() override;

  int close() override;

  // Shows a row's preset or the current settings (the pages of the
  // browser's category ticked).
  void showEntry(const PresetListRow& row);
  void showNewPreset();
  // The dialog's state into its widgets: texts, what is editable, which
  // groups and buttons are shown; closes when the dialog closed.
  void refresh();
  // A field's text changed while typing: the save buttons follow the Name.
  void fieldTyped(PresetFieldEntry& field);

  void loadSelected();
  void saveAsNew();
  void saveAndExport();
  void exportShown();
  void askDelete();
  void deleteConfirmed();
  void cancelDelete();
  void cancel();

  PresetBrowserPage& page;
  PresetDialog dialog;

  // The title row; the host's close button sits in it while open.
  BoxLayout titleRow;
  TextWidget titleText;
  BoxLayout nameRow, authorRow, descriptionRow, timeRow;
  TextWidget nameLabel, authorLabel, descriptionLabel, timeLabel;
  PresetFieldEntry nameEntry, authorEntry, descriptionEntry;
  TextWidget timeText;
  TextWidget message;
  TextWidget includeLabel;
  PageTickView includeTree;
  TextWidget loadLabel;
  PageTickView loadTree;
  PresetActionButton loadButton;
  BoxLayout saveRow;
  PresetActionButton saveAsNewButton;
  PresetActionButton saveAndExportButton;
  PresetActionButton cancelButton;
  BoxLayout manageRow;
  PresetActionButton exportButton;
  PresetActionButton deleteButton;
  BoxLayout confirmRow;
  PresetActionButton confirmCancelButton;
  PresetActionButton confirmButton;

 private:
  void commitFields();
  // After an action: the rows and this dialog follow the store.
  void afterAction();
  bool closing_ = false;
};

}  // namespace quillon
