#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/widget_factory.h"
#include "params/lists/page_tree.h"
#include "params/lists/pages.h"
#include "params/settings_files/page_selection.h"
#include "presets_page_world.h"
#include "processing/multiband_views.h"
#include "shell_world.h"

namespace quillon {

using presets_test::fileExists;
using presets_test::hiddenIn;
using presets_test::PageWorld;
using presets_test::press;
using presets_test::processingSwitch;
using presets_test::readFile;
using presets_test::rowNamed;
using presets_test::setSetting;
using presets_test::settingText;

namespace {

std::vector<HighlightRange> marksOf(const TextWidget& text) { return text.highlights; }

void loadStates(const PageNode* node, std::vector<uint16_t>& out) {
  out.push_back(node->checks[kLoadSelection][0].state);
  for (const PageNode* child : node->children) loadStates(child, out);
}

std::vector<uint16_t> loadSelection(InstanceSession& session) {
  std::vector<uint16_t> states;
  for (const PageNode* root : session.pageSelection->roots) loadStates(root, states);
  return states;
}

// The contains keys a preset saved with (1) or without (0) a page and all
// its sub-pages carries.
std::string containsKeys(const PageNode* node, int value) {
  std::string keys;
  if (node->page != nullptr && node->page->hasGroupName)
    keys += node->page->selectionLabel(node->id >= kOtherSettingsOffset) + "=" +
            std::to_string(value) + "\n";
  for (const PageNode* child : node->children) keys += containsKeys(child, value);
  return keys;
}

// A saved switch before the settings pages (the configuration), which a
// reset of the preset's scope would change.
Parameter* configurationSwitch(Model& model) {
  const IndexRange settings = settingsScopeRange(model, ID_SAVE_SELECTED_SUBLEVELS);
  for (int32_t i = 0; i < settings.begin; ++i) {
    Parameter* p = model.at(i);
    if (p->kind != TYPE_BOOL || !p->isSaved() || p->guarded || !p->settable || !p->styleBitA() ||
        !p->loadsForView(true, 0))
      continue;
    const std::string text = p->settingText(0);
    if (text == "0" || text == "1") return p;
  }
  return nullptr;
}

}  // namespace

// The kind's control is the browser's button; opened, the page shows the
// store's presets under "Processing", ordered by creation, everything
// shown; a preset whose contains records say it holds no processing
// settings is not listed there, and judging it leaves the ticks of a load
// as they were.
TEST(PresetPage, OpensWithTheStoresPresetsAndItsStartingChoices) {
  PageWorld w;
  CellOptions cell;
  WidgetOptions options;
  EXPECT_NE(
      dynamic_cast<PresetBrowserButton*>(createWidget(&w.context, w.presets, cell, options).get()),
      nullptr);

  const PageNode* processing = nullptr;
  for (const PageNode* root : w.f.session().pageSelection->roots)
    if (root->id == ID_SUBLEVEL_TOP2) processing = root;
  ASSERT_NE(processing, nullptr);
  w.addPreset("a.qls", "Name=Loud\nDate=200\n" + containsKeys(processing, 1));
  w.addPreset("b.qls", "Name=Voice only\nDate=100\n" + containsKeys(processing, 0));
  const std::vector<uint16_t> ticks = loadSelection(w.f.session());
  PresetBrowserPage& page = w.open();
  ASSERT_TRUE(page.shown());
  EXPECT_EQ(loadSelection(w.f.session()), ticks);
  // The chosen category carries the highlight on its face, caption and icon.
  for (const auto& b : page.categoryButtons) {
    EXPECT_EQ((b->stateMask & kStatePressed) != 0, b->code == 3) << b->code;
    EXPECT_EQ((b->caption()->stateMask & kStatePressed) != 0, b->code == 3) << b->code;
    EXPECT_EQ(b->caption()->stateMask & kStateToggled, 0u) << b->code;
  }
  EXPECT_EQ(page.sortSelector.value(), PresetBrowser::kByCreation);
  EXPECT_EQ(page.filterSelector.value(), PresetBrowser::kShowAll);
  ASSERT_NE(page.clearRecentButton, nullptr);
  EXPECT_TRUE(page.clearRecentButton->effectivelyHidden);
  EXPECT_EQ(w.shownNames(), (std::vector<std::string>{"Loud"}));

  // The button names the active preset, or the browser when none is.
  ASSERT_NE(w.button->caption(), nullptr);
  EXPECT_FALSE(w.button->caption()->text.empty());
  ASSERT_EQ(page.categoryButtons.size(), 5u);
  for (int32_t code = 0; code < 5; ++code) {
    EXPECT_EQ(page.categoryButtons[static_cast<size_t>(code)]->code, code);
    EXPECT_EQ(page.categoryButtons[static_cast<size_t>(code)]->parent, &page.categoryBar);
  }

  press(*page.categoryButtons[0]);
  w.frame();
  EXPECT_EQ(w.shownNames(), (std::vector<std::string>{"Loud", "Voice only"}));
  press(*page.categoryButtons[3]);
  w.frame();
  EXPECT_EQ(w.shownNames(), (std::vector<std::string>{"Loud"}));
  press(*page.categoryButtons[0]);
  w.frame();

  // Ordered by the last load, presets never loaded leave: none is left.
  ASSERT_TRUE(page.sortSelector.choose(PresetBrowser::kByLastLoaded));
  w.frame();
  EXPECT_FALSE(page.clearRecentButton->effectivelyHidden);
  EXPECT_TRUE(w.shownNames().empty());
  EXPECT_FALSE(page.noResults.effectivelyHidden);
  EXPECT_TRUE(page.list.effectivelyHidden);
  ASSERT_TRUE(page.sortSelector.choose(PresetBrowser::kAlphabetical));
  w.frame();
  EXPECT_TRUE(page.clearRecentButton->effectivelyHidden);
  EXPECT_TRUE(page.noResults.effectivelyHidden);
}

// Typing narrows the list to the presets whose Name, Author or Description
// holds the text (case ignored) and marks every occurrence, overlapping
// ones as one stretch; leaving the page clears the search.
TEST(PresetPage, SearchNarrowsTheListAndMarksEveryOccurrence) {
  PageWorld w;
  w.addPreset("a.qls", "Name=Banana\nAuthor=Ann\nDescription=Yellow\nDate=200\n");
  w.addPreset("b.qls", "Name=Cherry\nAuthor=Bob\nDescription=red, banana-free\nDate=100\n");
  PresetBrowserPage& page = w.open();
  press(*page.categoryButtons[0]);
  using Marks = std::vector<HighlightRange>;
  struct Case {
    const char32_t* typed;
    std::vector<std::string> shown;
    Marks bananaName, cherryAuthor, cherryDescription;
  };
  for (const Case& c : {
           Case{U"ANA", {"Banana", "Cherry"}, Marks{{1, 6}}, Marks{}, Marks{{6, 11}}},
           Case{U"bob", {"Cherry"}, Marks{}, Marks{{0, 3}}, Marks{}},
           Case{U"n", {"Banana", "Cherry"}, Marks{{2, 3}, {4, 5}}, Marks{}, Marks{{7, 8}, {9, 10}}},
           Case{U"zzz", {}, Marks{}, Marks{}, Marks{}},
           Case{U"", {"Banana", "Cherry"}, Marks{}, Marks{}, Marks{}},
       }) {
    const std::string at(c.typed, c.typed + std::char_traits<char32_t>::length(c.typed));
    page.searchEntry.setText(c.typed);
    w.frame();
    EXPECT_EQ(w.shownNames(), c.shown) << at.size();
    PresetRowButton* banana = page.rowWidget(w.f.processing.presetFolder + "a.qls");
    PresetRowButton* cherry = page.rowWidget(w.f.processing.presetFolder + "b.qls");
    ASSERT_NE(banana, nullptr);
    ASSERT_NE(cherry, nullptr);
    EXPECT_EQ(marksOf(banana->nameText), c.bananaName);
    EXPECT_EQ(marksOf(cherry->authorText), c.cherryAuthor);
    EXPECT_EQ(marksOf(cherry->descriptionText), c.cherryDescription);
    EXPECT_EQ(page.noResults.effectivelyHidden, !c.shown.empty());
  }

  page.searchEntry.setText(U"zzz");
  w.frame();
  EXPECT_TRUE(w.shownNames().empty());
  page.close();
  w.frame();
  EXPECT_TRUE(page.searchEntry.text.empty());
  w.button->open();
  w.frame();
  EXPECT_EQ(w.shownNames(), (std::vector<std::string>{"Banana", "Cherry"}));
  EXPECT_TRUE(marksOf(page.rowWidget(w.f.processing.presetFolder + "a.qls")->nameText).empty());
}

// A row shows a Description too long for its width on one line ending in
// "...", and one that fits as it is; the row keeps the whole text for the
// tooltip and the search.
TEST(PresetPage, ALongDescriptionIsCutWithAnEllipsis) {
  PageWorld w;
  std::string longText;
  while (longText.size() < 360) longText += "the AGC comes down slowly on a louder passage, ";
  w.addPreset("a.qls", "Name=Long\nDescription=" + longText + "\nDate=200\n");
  w.addPreset("b.qls", "Name=Short\nDescription=Gentle levelling\nDate=100\n");
  PresetBrowserPage& page = w.open();
  press(*page.categoryButtons[0]);
  w.frame();
  const struct {
    const char* file;
    bool cut;
  } rows[] = {{"a.qls", true}, {"b.qls", false}};
  for (const auto& c : rows) {
    PresetRowButton* row = page.rowWidget(w.f.processing.presetFolder + c.file);
    ASSERT_NE(row, nullptr) << c.file;
    const TextWidget& d = row->descriptionText;
    ASSERT_GE(d.run.entries.size(), 3u) << c.file;
    std::u32string shown;
    for (const RunEntry& e : d.run.entries) {
      EXPECT_EQ(e.lineTop, 0) << c.file;  // one line
      shown += static_cast<char32_t>(e.code);
    }
    EXPECT_EQ(shown.size() >= 3 && shown.substr(shown.size() - 3) == U"...", c.cut) << c.file;
    EXPECT_LE(d.run.measuredWidth, d.outerRect.x1 - d.outerRect.x0) << c.file;
    if (c.cut) {
      EXPECT_GT(d.text.size(), shown.size()) << c.file;
    }
  }
}

// Through the dialog: the current settings saved as a new preset (nothing
// without a Name), loaded back into view 0, the Author edited into the
// file, and the file deleted only after the yes.
TEST(PresetPage, SavesNewLoadsEditsAndDeletesWithAYes) {
  PageWorld w;
  presets_test::FlippedSwitch setting(w.model());
  ASSERT_NE(setting.item, nullptr);
  ASSERT_TRUE(setting.showsSaved());

  PresetBrowserPage& page = w.open();
  PresetDialogPanel& dialog = w.dialog();
  press(page.saveCurrentButton);
  w.frame();
  ASSERT_EQ(dialog.host.openPage(), &dialog);
  EXPECT_FALSE(hiddenIn(dialog.includeTree));
  EXPECT_FALSE(hiddenIn(dialog.saveRow));
  EXPECT_TRUE(hiddenIn(dialog.loadButton));
  EXPECT_TRUE(hiddenIn(dialog.manageGroup));

  dialog.nameEntry.setText(U"");
  EXPECT_FALSE(dialog.saveAsNewButton.isEnabled());
  EXPECT_FALSE(dialog.saveAndExportButton.isEnabled());
  dialog.saveAsNew();
  EXPECT_EQ(dialog.host.openPage(), &dialog);

  dialog.nameEntry.setText(U"Morning");
  dialog.authorEntry.setText(U"Ann");
  EXPECT_TRUE(dialog.saveAsNewButton.isEnabled());
  press(dialog.saveAsNewButton);
  w.settle();
  EXPECT_NE(dialog.host.openPage(), &dialog);
  const PresetListRow* row = rowNamed(page, "Morning");
  ASSERT_NE(row, nullptr);
  const std::string path = row->stored;
  ASSERT_TRUE(fileExists(path));
  EXPECT_NE(readFile(path).find(setting.savedLine()), std::string::npos);

  setting.restore();
  ASSERT_FALSE(setting.showsSaved());
  page.openRow(*row);
  w.frame();
  ASSERT_EQ(dialog.host.openPage(), &dialog);
  EXPECT_TRUE(hiddenIn(dialog.includeTree));
  EXPECT_FALSE(hiddenIn(dialog.loadButton));
  EXPECT_FALSE(hiddenIn(dialog.deleteButton));
  EXPECT_FALSE(hiddenIn(dialog.timeRow));
  EXPECT_EQ(dialog.authorEntry.editable, 1);
  EXPECT_EQ(dialog.nameEntry.text, U"Morning");
  EXPECT_EQ(dialog.authorEntry.text, U"Ann");
  press(dialog.loadButton);
  w.settle();
  EXPECT_TRUE(setting.showsSaved());
  EXPECT_NE(dialog.host.openPage(), &dialog);
  // The loaded preset is the active one: its row alone has the bright look.
  PresetRowButton* loaded = page.rowWidget(path);
  EXPECT_TRUE(loaded->row.active);
  EXPECT_EQ(loaded->nameText.stateMask & kStateDisabled, 0u);

  page.openRow(*row);
  dialog.authorEntry.setText(U"Bea");
  dialog.authorEntry.commitOpenEdit();
  w.settle();
  EXPECT_NE(readFile(path).find("Author=Bea"), std::string::npos);
  EXPECT_EQ(page.rowWidget(path)->authorText.text, U"Bea");

  // The question is a panel of its own over the dialog; only its yes
  // deletes.
  ASSERT_NE(dialog.deletePanel, nullptr);
  PresetDeletePanel& question = *dialog.deletePanel;
  press(dialog.deleteButton);
  w.frame();
  ASSERT_TRUE(question.asking());
  EXPECT_EQ(question.host.openPage(), &question);
  EXPECT_EQ(dialog.overlayPanel(), &question.host);
  EXPECT_NE(question.question.text.find(U"Morning"), std::u32string::npos);
  press(question.confirmCancelButton);
  w.frame();
  EXPECT_FALSE(question.asking());
  EXPECT_EQ(dialog.host.openPage(), &dialog);
  EXPECT_TRUE(fileExists(path));
  press(dialog.deleteButton);
  question.close();
  EXPECT_TRUE(fileExists(path));
  EXPECT_FALSE(dialog.dialog.deletePending());
  press(question.confirmButton);
  EXPECT_TRUE(fileExists(path));
  press(dialog.deleteButton);
  press(question.confirmButton);
  w.settle();
  EXPECT_FALSE(question.asking());
  EXPECT_FALSE(fileExists(path));
  EXPECT_TRUE(page.rowWidget(path)->effectivelyHidden);
  EXPECT_NE(dialog.host.openPage(), &dialog);
}

// A load through the dialog changes only what the preset holds: an item
// it does not name keeps its value, on the ticked pages as on the
// unticked ones and in the configuration; a preset that cannot be read
// changes nothing. After each load asked for the two main multiband
// stages lose their band histories, once.
TEST(PresetPage, ALoadChangesOnlyWhatThePresetHoldsAndClearsTheMultibandStates) {
  struct Case {
    const char* name;
    bool untickProcessing, damaged;
  };
  const Case cases[] = {
      {"a preset without the item", false, false},
      {"the item's pages unticked", true, false},
      {"a preset damaged before the load", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageWorld w;
    std::mutex resetsLock;
    std::vector<int32_t> resets;
    w.model().hooks.resetMultibandStates = [&](int32_t reason) {
      std::lock_guard<std::mutex> hold(resetsLock);
      resets.push_back(reason);
    };
    presets_test::FlippedSwitch setting(w.model());
    ASSERT_NE(setting.item, nullptr);
    ASSERT_TRUE(setting.showsSaved());
    // A resettable switch of the configuration, which no preset loads.
    Parameter* configuration = configurationSwitch(w.model());
    ASSERT_NE(configuration, nullptr);
    const std::string configured = settingText(configuration) == "0" ? "1" : "0";
    {
      SettingsMap map;
      parseSettingsBuffer(std::string("[") + configuration->sectionName() + "]\n" +
                              configuration->entryName(0) + "=" + configured + "\n",
                          false, map);
      applySettings(w.model(), false, map, ID_SAVE_TOTALINI, false, "test", -1);
    }
    ASSERT_EQ(settingText(configuration), configured);
    PresetDialogPanel& dialog = w.openUserPreset("Other", "");
    ASSERT_EQ(dialog.host.openPage(), &dialog);
    if (c.untickProcessing)
      for (auto& row : dialog.loadTree.rows)
        if (row->node->id == ID_SUBLEVEL_TOP2) press(*row);
    if (c.damaged)
      presets_test::writeFile(w.f.processing.presetFolder + "u.qls", "no settings in here\n");
    press(dialog.loadButton);
    w.settle();
    EXPECT_EQ(settingText(setting.item), setting.saved);
    EXPECT_EQ(settingText(configuration), configured);
    std::lock_guard<std::mutex> hold(resetsLock);
    EXPECT_EQ(resets, std::vector<int32_t>{kMultibandResetPresetLoad});
  }
}

// "Save and export" saves the preset and hands its export to the modal
// thread; the exported file, imported back and loaded, gives the settings
// that were saved.
TEST(PresetPage, SaveAndExportWritesAFileThatImportsBackToTheSameSettings) {
  PageWorld w;
  presets_test::FlippedSwitch setting(w.model());
  ASSERT_NE(setting.item, nullptr);
  ASSERT_TRUE(setting.showsSaved());

  PresetBrowserPage& page = w.open();
  PresetDialogPanel& dialog = w.dialog();
  const std::string exported = w.home.path + "/exported.qls";
  page.chooseExport = [&](const std::string&) { return std::optional<std::string>(exported); };
  press(page.saveCurrentButton);
  dialog.nameEntry.setText(U"Export me");
  press(dialog.saveAndExportButton);
  w.settle();
  ASSERT_NE(rowNamed(page, "Export me"), nullptr);
  const std::string savedPath = rowNamed(page, "Export me")->stored;
  // A second file task while the first waits is refused, not queued.
  EXPECT_FALSE(handToModalThread([] { ADD_FAILURE() << "ran a refused task"; }));
  ASSERT_TRUE(w.runModalTask());
  ASSERT_TRUE(fileExists(exported));
  EXPECT_NE(readFile(exported).find(setting.savedLine()), std::string::npos);

  setting.restore();
  ASSERT_FALSE(setting.showsSaved());
  ASSERT_TRUE(w.importThroughButton(page, exported));
  ASSERT_EQ(dialog.host.openPage(), &dialog);
  EXPECT_TRUE(page.browser.importPending);
  EXPECT_NE(dialog.dialog.stored(), savedPath);
  press(dialog.loadButton);
  w.settle();
  EXPECT_TRUE(setting.showsSaved());
  EXPECT_FALSE(page.browser.importPending);
}

// An imported preset closed without a load shows the not-loaded warning in
// view 0, once; one loaded from the dialog shows none.
TEST(PresetPage, AnImportClosedWithoutALoadWarns) {
  for (bool load : {false, true}) {
    PageWorld w;
    Parameter* warning = w.model().getParam(PARAM_WARNING_PRESET_NOT_LOADED);
    ASSERT_NE(warning, nullptr);
    warning->setVisibleInView(0, false);
    Parameter* setting = processingSwitch(w.model());
    ASSERT_NE(setting, nullptr);
    const std::string file = w.home.path + "/incoming.qls";
    presets_test::writeFile(file, std::string("[Preset info]\nName=Incoming\n[") +
                                      setting->sectionName() + "]\n" + setting->entryName(0) + "=" +
                                      settingText(setting) + "\n");
    PresetBrowserPage& page = w.open();
    PresetDialogPanel& dialog = w.dialog();
    ASSERT_TRUE(w.importThroughButton(page, file));
    ASSERT_EQ(dialog.host.openPage(), &dialog) << load;
    EXPECT_EQ(dialog.dialog.name(), "Incoming");
    if (load)
      press(dialog.loadButton);
    else
      dialog.cancel();
    w.settle();
    EXPECT_NE(dialog.host.openPage(), &dialog);
    EXPECT_EQ(warning->visible.test(0), !load) << load;

    // The warning is the import's, not every closing's.
    warning->setVisibleInView(0, false);
    page.openRow(*rowNamed(page, "Incoming"));
    dialog.cancel();
    EXPECT_FALSE(warning->visible.test(0)) << load;
  }
}

}  // namespace quillon

namespace quillon {

// In the window the top bar carries the browser's button; opened, the page
// lies over the page area.
TEST(PresetPage, TheTopBarButtonOpensThePageOverThePageArea) {
  presets_test::TempHome home;
  PresetStore store(home.path + "/", nullptr);
  shell_test::ShellWorld w;
  auto* presets = dynamic_cast<PPresets*>(w.model().getParam(kPresetsId));
  ASSERT_NE(presets, nullptr);
  presets->store = store.access();
  w.buildAll();
  PresetBrowserButton* button = nullptr;
  for (const auto& widget : w.controller->registry)
    if (auto* b = dynamic_cast<PresetBrowserButton*>(widget.get())) button = b;
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->parent, &w.controller->statusRow);
  w.frame();
  // The bar keeps the button's name readable, not only its ellipsis.
  ASSERT_NE(button->caption(), nullptr);
  EXPECT_GE(button->caption()->size.x, button->caption()->naturalSize.x);
  PresetBrowserPage* page = button->open();
  ASSERT_NE(page, nullptr);
  w.frame();
  EXPECT_TRUE(page->shown());
  EXPECT_FALSE(page->effectivelyHidden);
  const Rect area = w.controller->navigator.outerRect;
  const Rect r = page->outerRect;
  EXPECT_FALSE(r.empty());
  EXPECT_TRUE(r.x0 >= area.x0 && r.y0 >= area.y0 && r.x1 <= area.x1 && r.y1 <= area.y1);
  // No wider or longer than the part of the page area the window shows.
  EXPECT_LE(page->size.x, w.controller->pageScroll.size.x);
  EXPECT_LE(page->size.y, w.controller->pageScroll.size.y);
  // Drawn on top: the host's close button sits in the title row, not over
  // the page.
  EXPECT_EQ(page->host.closeButton.parent, &page->titleRow);
  const Rect text = page->noResults.outerRect;
  ASSERT_FALSE(text.empty());
  std::set<uint32_t> colours;
  for (int32_t y = text.y0; y < text.y1; ++y)
    for (int32_t x = text.x0; x < text.x1; ++x)
      colours.insert(w.buffer.pixels()[y * w.buffer.width() + x]);
  EXPECT_GT(colours.size(), 2u);
  page->close();
  w.frame();
  EXPECT_FALSE(page->shown());
}

}  // namespace quillon
