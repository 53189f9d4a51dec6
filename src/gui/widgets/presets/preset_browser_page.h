#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/draw/gui_theme.h"
#include "gui/text/text_entry.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/drop_down_button.h"
#include "gui/toolkit/list_box.h"
#include "gui/toolkit/menu_panel.h"
#include "gui/toolkit/push_button.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/param_buttons.h"
#include "gui/widgets/presets/page_tick_tree.h"
#include "gui/widgets/presets/preset_dialog.h"
#include "gui/widgets/presets/preset_file_jobs.h"
#include "gui/widgets/presets/preset_rows.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class InstanceSession;
class PresetBrowserPage;
class PresetDialogPanel;

// A shown text back to UTF-8, as the store keeps it.
std::string presetTextUtf8(const std::u32string& text);
// A stored UTF-8 text as shown (line feeds kept).
std::u32string presetTextWide(const std::string& utf8);

// A labelled push button with an icon of the solid face that calls a
// member of its owner.
class PresetActionButton : public PushButton {
 public:
  PresetActionButton(WidgetContext* context, const char32_t* label, char32_t icon,
                     std::function<void()> onClick);
  std::function<void()> onClick;

 private:
  static void clicked(void* button, int32_t value);
};

// One preset of the list: its Name, and unless compact its Author, time of
// creation and Description, each marked where the search text occurs. A
// click opens the dialog on it.
class PresetRowButton : public LabeledButton {
 public:
  PresetRowButton(WidgetContext* context, PresetBrowserPage& page, const PresetListRow& row,
                  bool compact);
  ~PresetRowButton() override;

  // Texts, search marks, the active mark and the row's visibility from the
  // list's row.
  void update();

  const PresetListRow& row;
  TextWidget nameText;
  TextWidget authorText;
  TextWidget dateText;
  TextWidget descriptionText;

 private:
  static void clicked(void* button, int32_t value);
  PresetBrowserPage& page_;
  bool compact_;
};

// A category of pages the list narrows to (All, VOXIL, Repair, Processing,
// Broadcasting); the chosen one shows the toggled look. It follows its
// active-preset slot: the slot's enabled flag, which the settings' passes
// set, says whether the category can be used now.
class CategoryButton : public PresetActionButton, public QuietListener {
 public:
  CategoryButton(WidgetContext* context, PresetBrowserPage& page, int32_t code,
                 const char32_t* label, char32_t icon, Parameter* activeSlot);
  ~CategoryButton() override;

  Parameter* parameter() override { return slot_; }
  void refreshEnabled() override { onStateChanged(); }
  void refreshValue() override { onStateChanged(); }
  void onStateChanged();
  // Binds the slot's listener: once the button is in its bar.
  void attach();

  int32_t code;
  bool usable = true;

 private:
  PresetBrowserPage& page_;
  Parameter* slot_;
  // Last: the listener leaves the slot before the parts go.
  ParamBinding binding;
};

// A drop-down of a few fixed choices (the list's filter and order): the
// chosen item's text on the face, the items in the popup.
class PresetSelector : public DropDownButton {
 public:
  struct Item {
    const char32_t* text;
    int32_t value;
  };
  PresetSelector(WidgetContext* context, char32_t icon, std::vector<Item> items,
                 std::function<void(int32_t)> changed);
  ~PresetSelector() override;

  // Makes the item of this value the chosen one, as a pick in the popup
  // does; false for a value no item has.
  bool choose(int32_t value);
  int32_t value() const { return value_; }

  class Rows : public ListBox {
   public:
    Rows(WidgetContext* context, PresetSelector& selector);
    bool commitSelection() override;
    PresetSelector& selector;
  };
  Rows rows;

 private:
  void show(int32_t value);
  std::vector<Item> items_;
  std::function<void(int32_t)> changed_;
  int32_t value_ = 0;
};

// The search box's binding: it keeps what is typed (a commit changes
// nothing, an edit that ends shows the text again).
class PresetSearchBinding : public EntryBinding {
 public:
  std::string editText() override;
  bool commit(const char* /*utf8*/) override { return true; }
  int32_t maxChars() const override { return kMaxChars; }

  static constexpr int32_t kMaxChars = 256;
  TextEntry* entry = nullptr;
};

// Made before the entry, which reads its binding while it is built.
struct PresetSearchBindingPart {
  PresetSearchBinding searchBinding;
};

// The search box: every change of its text searches the rows again (Name,
// Author and Description, case ignored) and marks each occurrence; leaving
// the page clears it.
class PresetSearchEntry : private PresetSearchBindingPart, public TextEntry {
 public:
  explicit PresetSearchEntry(WidgetContext* context, PresetBrowserPage& page);
  ~PresetSearchEntry() override;

  void wrapLines() override;
  // The browser's page was hidden: an edit ends, a search is cleared.
  // True when it changed something.
  bool onPageHidden();
  // The find key while the page shows no dialog: the entry takes the
  // hover and opens an edit with the caret after its text.
  bool onFind();

 private:
  static int findPressed(void* entry, void** slot);
  PresetBrowserPage& page_;
  bool ready_ = false;
};

// The button that empties the list of recently loaded presets: it names
// itself in the window's tooltip while it holds the hover.
class ClearRecentButton : public ParamButton {
 public:
  ClearRecentButton(WidgetContext* context, Parameter* clear, const Look& look);
  ~ClearRecentButton() override;
  void updateHoverState() override;
  static constexpr std::u32string_view kTooltip = U"Clear recently loaded";
};

// The preset browser's page: the import and save buttons, the search box,
// the category buttons, the filter and order selectors with the button
// that clears the recently loaded list, the rows (or "No results"), and
// the dialog that opens over it.
class PresetBrowserPage : public SubPage, public QuietListener {
 public:
  static constexpr int32_t kCategoryCount = 5;

  PresetBrowserPage(WidgetContext* context, CompositeWidget* owner, OverlayPanel& host,
                    Parameter* presets, InstanceSession* session, bool compact);
  ~PresetBrowserPage() override;

  Parameter* parameter() override { return item_; }
  // The store changed (rescan, activation, import, a dialog's action
  // done): the dialog shows what its actions did, new rows, fresh texts.
  void refreshValue() override;

  int open() override;
  int close() override;

  // Builds rows for new presets and brings every row up to date; while the
  // page is hidden only remembers to do so when it is shown.
  void storeChanged();
  // Every row's texts, marks and place from the list.
  void updateRows();
  void selectCategory(int32_t code);
  // The browser's own enabled state: the dialog becomes read-only and the
  // save button leaves while it is off.
  void setDialogEnabled(bool enabled);
  // A category slot's usability changed; the microphone chain's shows the
  // hint while its category is chosen.
  void categoryUsable(int32_t code, bool usable);
  void onSelectorChanged();
  // The search text changed (the search box's hook).
  void searchChanged(const std::u32string& text);
  // Opens the dialog on a row's preset, or on the current settings.
  void openRow(const PresetListRow& row);
  void openCurrentSettings();
  // An import handed a preset over (the session's hand-over): the dialog
  // opens on it and warns when it closes without a load.
  void takePendingImport();

  bool shown() const { return host.openPage() == this; }
  PresetRowButton* rowWidget(const std::string& stored) const;

  // The page's own looks: an opaque ground over the page it covers and
  // its texts (the quiet look of rows that are not the active preset's).
  Style pageStyle;
  Style textStyle;
  // The text entries (search box, the dialog's fields): light text in a
  // framed box, the read-only look greyed; without it they draw black on
  // the page's dark ground.
  Style fieldStyle;
  void styleText(Widget& text) {
    if (text.style == nullptr) text.setStyle(&textStyle);
  }

  // Who chooses the export's file (the desktop's dialog; tests put their
  // own).
  FileChooser chooseExport = presetExportChooser();

  PresetBrowser browser;
  InstanceSession* session;
  bool compact;
  bool refreshPending = true;
  std::recursive_timed_mutex searchMutex;

  // The page's title row; the host's close button sits in it while the
  // page is open.
  BoxLayout titleRow;
  TextWidget titleText;
  BoxLayout header;
  // The model's "Import preset from file": its press is the button's own
  // work on the modal thread.
  std::unique_ptr<ParamButton> importButton;
  PresetActionButton saveCurrentButton;
  BoxLayout searchRow;
  SimpleLabel searchIcon;
  PresetSearchEntry searchEntry;
  // Shown while "VOXIL" is chosen and the microphone chain cannot be used.
  TextWidget voxilHint;
  bool voxilUsable = true;
  BoxLayout categoryBar;
  std::vector<std::unique_ptr<CategoryButton>> categoryButtons;
  BoxLayout selectorBar;
  std::unique_ptr<ClearRecentButton> clearRecentButton;
  PresetSelector sortSelector;
  PresetSelector filterSelector;
  BoxLayout list;
  TextWidget noResults;
  std::unique_ptr<PresetDialogPanel> dialog;

 private:
  // The page of each category code, -1 when the model has none.
  int32_t categoryPage(int32_t code) const;
  std::vector<int32_t> activeIds() const;
  void syncRowWidgets();

  Parameter* item_;
  std::map<std::string, std::unique_ptr<PresetRowButton>> rowWidgets_;
  std::vector<PresetRowButton*> order_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

// The preset kind's control on a page: a button with the active preset's
// name that opens the browser's page over the page it sits on.
class PresetBrowserButton : public PushButton, public QuietListener {
 public:
  PresetBrowserButton(WidgetContext* context, Parameter* presets, InstanceSession* session,
                      bool compact);
  ~PresetBrowserButton() override;

  Parameter* parameter() override { return item_; }
  void refreshCaption() override { refreshValue(); }
  void refreshValue() override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  // The preset item's enabled state reaches the page's dialog too.
  void refreshEnabled() override;
  // On screen for the first time outside any menu page: the host over the
  // page area is made now, so it is laid out before the first opening.
  void inheritedStateChanged() override;
  // As wide whatever preset is loaded: the items beside it on a bar stay
  // in place, so a press at one spot opens the same page under every
  // preset. A longer name is cut with "..." (its tooltip shows it whole).
  Point measureMinimum() override;
  Point measurePreferred() override;

  // Shows the page, made on the first opening in the overlay of the menu
  // page the button sits on (or `host` when given); a button outside any
  // menu page (the top bar) opens it over the view's page area.
  PresetBrowserPage* open(OverlayPanel* host = nullptr);
  PresetBrowserPage* page() const { return page_.get(); }

 private:
  static void clicked(void* button, int32_t value);
  // The measured size with the caption's share replaced by the room of a
  // name of kSteadyLabelChars characters.
  Point steadySize(Point measured, int32_t captionShare);
  MenuPanel* menuAbove() const;
  OverlayPanel* pageAreaHost();

  Parameter* item_;
  InstanceSession* session_;
  bool compact_;
  bool dialogEnabled_ = true;
  std::unique_ptr<OverlayPanel> ownHost_;
  std::unique_ptr<PresetBrowserPage> page_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
