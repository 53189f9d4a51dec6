#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_entry.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/menu_panel.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/presets/page_tick_tree.h"
#include "gui/widgets/presets/preset_browser_page.h"
#include "gui/widgets/presets/preset_dialog.h"
#include "gui/widgets/quiet_listener.h"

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
  // A long Description wraps within the room of the one-line fields
  // rather than asking for a line as long as itself.
  Point measurePreferredVirtual() override;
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
class PageTickRow : public LabeledButton, public QuietListener {
 public:
  PageTickRow(WidgetContext* context, PresetDialogPanel& panel, PageTickTree& tree, PageNode* node,
              int32_t depth);
  ~PageTickRow() override;

  void refresh();
  // The label follows the page's caption (a change of language).
  Parameter* parameter() override;
  void refreshCaption() override { refreshLabel(); }
  void refreshLabel();

  static constexpr char32_t kGlyphs[4] = {0xF0C8, 0xF146, 0xF14A, 0xF0E2};

  PageTickTree& tree;
  PageNode* node;
  PlainWidget indent;
  SimpleLabel tick;
  TextWidget name;

 private:
  static void clicked(void* row, int32_t value);
  PresetDialogPanel& panel_;
  // Last: the listener leaves the page before the parts go.
  ParamBinding binding;
};

// A page's label in the tick tree: its display name, or for the settings
// of a page beside its sub-pages the model's (translated) "Other '%s'
// settings" with the name in place of %s. At most 575 bytes, cut between
// characters.
std::string pageTickLabel(const PageNode& node, const char* otherPattern);

// A group of the dialog under a header that folds it away and back.
class PresetDialogGroup : public BoxLayout {
 public:
  PresetDialogGroup(WidgetContext* context, PresetBrowserPage& page, const std::string& caption);
  ~PresetDialogGroup() override;

  void add(Widget& child);
  void setExpanded(bool expanded);
  bool expanded() const { return body.hidden == 0; }

  PresetActionButton header;
  BoxLayout body;

  static constexpr char32_t kExpandedGlyph = 0xF078;
  static constexpr char32_t kCollapsedGlyph = 0xF054;
};

// The question before a delete, its own panel over the dialog: only its
// yes deletes; its "Cancel", its close button and Escape leave the preset.
class PresetDeletePanel : public SubPage {
 public:
  PresetDeletePanel(WidgetContext* context, PresetDialogPanel& dialog, const std::string& caption);
  ~PresetDeletePanel() override;

  int close() override;
  // Opens over the dialog, naming the preset.
  void ask(const std::string& name);
  bool asking() const { return host.openPage() == this; }

  PresetDialogPanel& dialog;
  BoxLayout titleRow;
  TextWidget titleText;
  TextWidget question;
  BoxLayout confirmRow;
  PresetActionButton confirmCancelButton;
  PresetActionButton confirmButton;

 private:
  bool confirming_ = false;
  friend class PresetDialogPanel;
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
  // Compact: only the load group and the Name, Author and Description
  // rows are placed.
  PresetDialogPanel(WidgetContext* context, PresetBrowserPage& page, bool compact = false);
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
  // The browser's enabled state: disabled, every field is read-only, the
  // export and delete buttons leave and nothing loads or saves.
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }

  void loadSelected();
  void saveAsNew();
  void saveAndExport();
  void exportShown();
  void askDelete();
  void deleteConfirmed();
  void cancelDelete();
  void cancel();
  // A frame's look at the dialog's actions: the outcomes of those done
  // show, the rows follow.
  void takeFinished();

  PresetBrowserPage& page;
  // The dialog's loads, saves and deletes run there.
  PresetJobs jobs;
  PresetDialog dialog;
  bool compact;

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
  // Save as new and save and export side by side, cancel below them.
  BoxLayout saveRow;
  BoxLayout saveButtons;
  PresetActionButton saveAsNewButton;
  PresetActionButton saveAndExportButton;
  PresetActionButton cancelButton;
  PresetActionButton exportButton;
  PresetActionButton deleteButton;
  // The information group (fields, time, what a save includes), and the
  // options: the load group and the manage group.
  PresetDialogGroup infoGroup;
  BoxLayout optionsPanel;
  TextWidget optionsCaption;
  PresetDialogGroup loadGroup;
  PresetDialogGroup manageGroup;
  std::unique_ptr<PresetDeletePanel> deletePanel;

 private:
  void commitFields();
  // After an action: the rows and this dialog follow the store.
  void afterAction();
  bool closing_ = false;
  bool enabled_ = true;
};

}  // namespace quillon
