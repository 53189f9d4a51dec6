#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gui/fonts/font_set.h"
#include "gui/toolkit/messages.h"
#include "params/lists/page_tree.h"
#include "params/lists/pages.h"
#include "params/objects/int_params.h"
#include "params/objects/remote_request.h"
#include "params/settings_files/page_selection.h"
#include "presets_page_world.h"

namespace quillon {

// The preset world's fixture and helpers.
using presets_test::fileExists;
using presets_test::hiddenIn;
using presets_test::PageWorld;
using presets_test::press;
using presets_test::rowNamed;
using presets_test::writeFile;

namespace {

bool placedIn(const Widget& widget, const Widget& ancestor) {
  for (const Widget* w = &widget; w != nullptr; w = w->parent)
    if (w == &ancestor) return true;
  return false;
}

// A settings file a user (or a web client) brings in.
std::string incomingFile(PageWorld& w) {
  const std::string file = w.home.path + "/incoming.qls";
  writeFile(file, "[Preset info]\nName=Incoming\n[Common]\nkept=1\n");
  return file;
}

const PageNode* findNode(const std::vector<PageNode*>& nodes, bool other) {
  for (const PageNode* n : nodes) {
    if (n->page != nullptr && (n->id >= kOtherSettingsOffset) == other) return n;
    if (const PageNode* found = findNode(n->children, other)) return found;
  }
  return nullptr;
}

}  // namespace

// An import that arrives from elsewhere (a web client's upload, on its own
// thread) opens the window's dialog on the new preset, marked as not loaded
// yet, once the browser's page has been opened: at the next frame while
// the page is open, at its next opening while it is closed. Before any
// opening the preset is only listed.
TEST(PresetPanel, AnImportFromElsewhereOpensTheDialogInTheWindow) {
  enum Before { kNeverOpened, kOpen, kOpenedAndClosed };
  for (Before before : {kNeverOpened, kOpen, kOpenedAndClosed}) {
    PageWorld w;
    const std::string file = incomingFile(w);
    PresetBrowserPage* page = nullptr;
    if (before != kNeverOpened) page = &w.open();
    if (before == kOpenedAndClosed) page->close();
    w.frame();
    bool imported = false;
    std::thread web([&] { imported = importPresetFile(w.f.session(), file.c_str()); });
    web.join();
    ASSERT_TRUE(imported) << before;
    w.refresh();
    if (before != kOpen) page = &w.open();
    PresetDialogPanel& dialog = w.dialog();
    ASSERT_NE(rowNamed(*page, "Incoming"), nullptr) << before;
    if (before == kNeverOpened) {
      EXPECT_NE(dialog.host.openPage(), &dialog);
      EXPECT_FALSE(page->browser.importPending);
      continue;
    }
    ASSERT_EQ(dialog.host.openPage(), &dialog) << before;
    EXPECT_EQ(dialog.dialog.name(), "Incoming");
    EXPECT_EQ(dialog.dialog.stored(), rowNamed(*page, "Incoming")->stored);
    EXPECT_TRUE(page->browser.importPending);
  }
}

// The model's "Import preset from file" is the page's import button and
// does its work on the modal thread; a second request while the dialog
// program runs is refused.
TEST(PresetPanel, TheImportButtonIsTheModelsAndRunsOnTheModalThread) {
  PageWorld w;
  PresetBrowserPage& page = w.open();
  ASSERT_NE(page.importButton, nullptr);
  auto* create = dynamic_cast<PSelfButton*>(w.model().getParam(ID_PRESETBREVIK_CREATE));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(page.importButton->parameter(), create);
  EXPECT_NE(create->modalAction.function, nullptr);
  press(*page.importButton);
  EXPECT_EQ(modalRequestSlot.request.load(), &create->modalAction);
  EXPECT_EQ(PSelfButton::requestModal(create), 0);
  modalRequestSlot.request.store(nullptr);

  ASSERT_TRUE(w.importThroughButton(page, incomingFile(w)));
  ASSERT_EQ(w.dialog().host.openPage(), &w.dialog());
  EXPECT_EQ(w.dialog().dialog.name(), "Incoming");
}

// The browser disabled: the dialog's fields are read-only (a user preset's
// too), export and delete leave, nothing loads, and the page's save button
// leaves; enabled again with an empty Name, the save buttons stay off.
TEST(PresetPanel, ADisabledBrowserLeavesTheDialogReadOnly) {
  PageWorld w;
  PresetDialogPanel& dialog = w.openUserPreset("Mine", "Author=Ann\nDate=100\n");
  PresetBrowserPage& page = dialog.page;
  ASSERT_EQ(dialog.authorEntry.editable, 1);
  ASSERT_FALSE(hiddenIn(dialog.deleteButton));

  w.presets->setEnabled(false);
  w.refresh();
  for (PresetFieldEntry* e : {&dialog.nameEntry, &dialog.authorEntry, &dialog.descriptionEntry}) {
    EXPECT_EQ(e->editable, 0) << e->field;
    EXPECT_NE(e->stateMask & kStateDisabled, 0u) << e->field;
    // Read-only still reads: a light text on the page's dark ground (an
    // entry without a style draws black).
    ASSERT_NE(e->style, nullptr) << e->field;
    const uint32_t text = e->style->text.colorFor(e->style->text.base, e->stateMask);
    EXPECT_GT(text & 0xFFu, 0x80u) << e->field;
  }
  EXPECT_TRUE(hiddenIn(dialog.exportButton));
  EXPECT_TRUE(hiddenIn(dialog.deleteButton));
  for (PresetActionButton* b : {&dialog.loadButton, &dialog.exportButton, &dialog.deleteButton,
                                &dialog.deletePanel->confirmButton})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_TRUE(hiddenIn(page.saveCurrentButton));
  const std::string path = rowNamed(page, "Mine")->stored;
  press(dialog.loadButton);
  dialog.askDelete();
  EXPECT_FALSE(dialog.dialog.deletePending());
  EXPECT_TRUE(fileExists(path));
  EXPECT_EQ(dialog.host.openPage(), &dialog);

  w.presets->setEnabled(true);
  w.refresh();
  EXPECT_EQ(dialog.authorEntry.editable, 1);
  EXPECT_FALSE(hiddenIn(dialog.deleteButton));
  for (PresetActionButton* b : {&dialog.loadButton, &dialog.exportButton, &dialog.deleteButton,
                                &dialog.deletePanel->confirmButton})
    EXPECT_TRUE(b->isEnabled());
  press(page.saveCurrentButton);
  dialog.nameEntry.setText(U"");
  dialog.nameEntry.commitOpenEdit();
  w.presets->setEnabled(false);
  w.refresh();
  w.presets->setEnabled(true);
  w.refresh();
  EXPECT_FALSE(dialog.saveAsNewButton.isEnabled());
  EXPECT_FALSE(dialog.saveAndExportButton.isEnabled());
  dialog.nameEntry.setText(U"Named");
  EXPECT_TRUE(dialog.saveAsNewButton.isEnabled());
}

// A category whose active-preset slot is switched off by the settings
// cannot be chosen; the microphone chain's then shows its hint while it is
// the chosen category.
TEST(PresetPanel, ACategoryFollowsItsSlotAndTheMicrophoneHintShows) {
  PageWorld w;
  PresetBrowserPage& page = w.open();
  CategoryButton& voxil = *page.categoryButtons[1];
  if (voxil.parent == nullptr) GTEST_SKIP() << "this edition has no microphone chain page";
  Parameter* slot = w.model().getParam(ID_PRESETBREVIK_ACTIVE_VOXIL_H);
  ASSERT_NE(dynamic_cast<PInt*>(slot), nullptr);
  press(voxil);
  w.frame();
  EXPECT_TRUE(hiddenIn(page.voxilHint));

  slot->setEnabled(false);
  w.refresh();
  EXPECT_FALSE(voxil.isEnabled());
  EXPECT_FALSE(page.voxilUsable);
  EXPECT_FALSE(hiddenIn(page.voxilHint));
  EXPECT_EQ(page.voxilHint.text,
            U"To use the Built-In Microphone Processor, use your second input for the VOXIL");
  press(*page.categoryButtons[3]);
  w.frame();
  EXPECT_TRUE(hiddenIn(page.voxilHint));
  // Disabled, the button does not choose its category.
  press(voxil);
  EXPECT_EQ(page.browser.category(), 3);

  slot->setEnabled(true);
  w.refresh();
  EXPECT_TRUE(voxil.isEnabled());
  press(voxil);
  w.frame();
  EXPECT_EQ(page.browser.category(), 1);
  EXPECT_TRUE(hiddenIn(page.voxilHint));
}

// The dialog's groups fold under their headers; the compact dialog places
// only the load group and the Name, Author and Description rows.
TEST(PresetPanel, GroupsFoldAndTheCompactDialogOnlyLoads) {
  PageWorld w;
  PresetDialogPanel& dialog = w.openUserPreset("Mine", "Date=100\n");
  EXPECT_FALSE(dialog.compact);
  ASSERT_EQ(dialog.host.openPage(), &dialog);
  for (PresetDialogGroup* group : {&dialog.infoGroup, &dialog.loadGroup, &dialog.manageGroup}) {
    ASSERT_TRUE(group->expanded());
    press(group->header);
    w.frame();
    EXPECT_FALSE(group->expanded());
    EXPECT_EQ(group->header.glyph()->glyphCode, PresetDialogGroup::kCollapsedGlyph);
  }
  EXPECT_TRUE(hiddenIn(dialog.nameEntry));
  EXPECT_TRUE(hiddenIn(dialog.loadButton));
  EXPECT_TRUE(hiddenIn(dialog.deleteButton));
  EXPECT_FALSE(hiddenIn(dialog.loadGroup.header));
  press(dialog.loadGroup.header);
  w.frame();
  EXPECT_FALSE(hiddenIn(dialog.loadButton));
  EXPECT_EQ(dialog.loadGroup.header.glyph()->glyphCode, PresetDialogGroup::kExpandedGlyph);
  EXPECT_TRUE(placedIn(dialog.loadButton, dialog.optionsPanel));
  EXPECT_TRUE(placedIn(dialog.deleteButton, dialog.manageGroup));
  EXPECT_TRUE(placedIn(dialog.includeTree, dialog.infoGroup));

  PresetBrowserButton compact(&w.context, w.presets, &w.f.session(), true);
  w.menu->column.addChild(&compact);
  compact.updateVisibility();
  PresetBrowserPage* small = compact.open();
  ASSERT_NE(small, nullptr);
  w.frame();
  PresetDialogPanel& d = *small->dialog;
  EXPECT_TRUE(d.compact);
  for (Widget* placed : {static_cast<Widget*>(&d.loadButton), static_cast<Widget*>(&d.loadTree),
                         static_cast<Widget*>(&d.nameRow), static_cast<Widget*>(&d.authorRow),
                         static_cast<Widget*>(&d.descriptionRow)})
    EXPECT_TRUE(placedIn(*placed, d));
  for (Widget* left : {static_cast<Widget*>(&d.timeRow), static_cast<Widget*>(&d.saveRow),
                       static_cast<Widget*>(&d.includeTree), static_cast<Widget*>(&d.manageGroup),
                       static_cast<Widget*>(&d.deleteButton)})
    EXPECT_FALSE(placedIn(*left, d));
  EXPECT_EQ(d.deletePanel, nullptr);
  // The options come before the texts.
  ASSERT_FALSE(d.column.children.empty());
  const auto& order = d.column.children;
  const auto options = std::find(order.begin(), order.end(), &d.optionsPanel);
  const auto info = std::find(order.begin(), order.end(), &d.infoGroup);
  ASSERT_NE(options, order.end());
  ASSERT_NE(info, order.end());
  EXPECT_LT(options - order.begin(), info - order.begin());
  small->close();
  w.menu->column.removeChild(&compact, true);
}

// The clear-recent button names itself in the window's tooltip while it
// holds the hover; the find key puts the caret at the end of the search
// text, but not while the dialog lies over the list.
TEST(PresetPanel, ClearRecentTooltipAndTheFindKey) {
  PageWorld w;
  TextWidget tip(&w.context, 1);
  w.root.addChild(&tip);
  tip.setVisible(false);
  w.view.tooltip = &tip;
  PresetBrowserPage& page = w.open();
  ASSERT_NE(page.clearRecentButton, nullptr);
  ASSERT_TRUE(page.sortSelector.choose(PresetBrowser::kByLastLoaded));
  w.frame();
  ClearRecentButton& clear = *page.clearRecentButton;
  w.view.hoverWidget = &clear;
  w.view.hoverActive = 1;
  clear.updateHoverState();
  EXPECT_EQ(tip.text, U"Clear recently loaded");
  EXPECT_FALSE(tip.effectivelyHidden);
  w.view.hoverWidget = nullptr;
  clear.updateHoverState();
  EXPECT_TRUE(tip.effectivelyHidden);

  page.searchEntry.setText(U"ban");
  EXPECT_FALSE(page.searchEntry.isEditing());
  EXPECT_EQ(page.searchEntry.handleMessage(static_cast<int>(Msg::Find)), 1);
  EXPECT_TRUE(page.searchEntry.isEditing());
  EXPECT_EQ(page.searchEntry.caret, 3);
  page.searchEntry.cancelEdit();
  press(page.saveCurrentButton);
  w.frame();
  ASSERT_EQ(w.dialog().host.openPage(), &w.dialog());
  EXPECT_EQ(page.searchEntry.handleMessage(static_cast<int>(Msg::Find)), 0);
  EXPECT_FALSE(page.searchEntry.isEditing());
  w.view.tooltip = nullptr;
  w.root.removeChild(&tip, true);
}

// "Clear recent presets" pressed in the window (its button beside the
// browser's order) or through "/json" (a web view's press of the same
// item), with a preset loaded and then shown in the browser: while the
// browser lists the recently loaded presets it is left with none of them,
// so its selection moves to the current settings' empty entry: the open
// dialog leaves the preset and the settings export, pressed next, is
// named as a new preset. Listed any other way (the window shows the
// button with the recent list alone, so a web view presses it), the
// browser keeps the preset, its dialog stays and the export is named
// after it.
TEST(PresetPanel, ClearingRecentMovesTheRecentListsSelectionToTheEmptyEntry) {
  struct Case {
    const char* through;
    int32_t sort;
    bool moves;
  };
  const Case cases[] = {
      {"window", PresetBrowser::kByLastLoaded, true},
      {"json", PresetBrowser::kByLastLoaded, true},
      {"json", PresetBrowser::kByCreation, false},
      {"json", PresetBrowser::kAlphabetical, false},
  };
  for (const Case& c : cases) {
    const bool json = std::string(c.through) == "json";
    SCOPED_TRACE(std::string(c.through) + " sort " + std::to_string(c.sort));
    PageWorld w;
    const std::string path = w.addPreset("u.qls", "Name=Loud\nAuthor=Ann\nDate=200\n");
    PresetBrowserPage& page = w.open();
    press(*page.categoryButtons[0]);
    w.frame();
    const PresetListRow* row = rowNamed(page, "Loud");
    ASSERT_NE(row, nullptr);
    page.openRow(*row);
    w.frame();
    press(w.dialog().loadButton);
    w.settle();
    ASSERT_GE(w.f.store->findByPath(path)->activation, 0);
    ASSERT_TRUE(page.sortSelector.choose(c.sort));
    w.frame();
    row = rowNamed(page, "Loud");
    ASSERT_NE(row, nullptr);
    ASSERT_FALSE(row->hidden);
    page.openRow(*row);
    w.frame();
    ASSERT_EQ(w.dialog().host.openPage(), &w.dialog());

    auto* clear = dynamic_cast<PButton*>(w.model().getParam(ID_PRESETBREVIK_CLEAR_RECENT));
    ASSERT_NE(clear, nullptr);
    if (json) {
      // A web view presses while the window's dialog shows the preset.
      RemoteRequest request{1};
      clear->applyJson(&request, "1");
    } else {
      // In the window the dialog lies over the button: closed first.
      w.dialog().cancel();
      w.frame();
      ASSERT_NE(page.clearRecentButton, nullptr);
      press(*page.clearRecentButton);
    }
    w.refresh();
    EXPECT_EQ(w.f.store->findByPath(path)->activation, -1);
    if (json) {
      EXPECT_EQ(w.dialog().host.openPage() == &w.dialog(), !c.moves);
    }

    // The settings export pressed next: the name its save dialog suggests.
    const std::string suggested = w.exportSuggestion();
    EXPECT_NE(suggested, "(not asked)");
    const bool namedAfterThePreset = suggested.find("Ann - Loud") != std::string::npos;
    EXPECT_EQ(namedAfterThePreset, !c.moves) << suggested;
  }
}

// A page's settings beside its sub-pages are named with the model's
// pattern, the page's name in place of %s and nothing else of the pattern
// read as a format; the label follows the pattern and the page's caption.
TEST(PresetPanel, OtherSettingsAreNamedByTheModelsPattern) {
  PageWorld w;
  const std::vector<PageNode*>& roots = w.f.session().pageSelection->roots;
  const PageNode* plain = findNode(roots, false);
  const PageNode* other = findNode(roots, true);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(other, nullptr);
  const std::string name = paramCaption(*other->page);
  ASSERT_FALSE(name.empty());
  struct Case {
    const char* pattern;
    std::string label;
  };
  for (const Case& c : {
           Case{"Other '%s' settings", "Other '" + name + "' settings"},
           Case{"Weitere %s", "Weitere " + name},
           Case{"%d%n '%s' %s", "%d%n '" + name + "' %s"},
           Case{"No name", "No name"},
       })
    EXPECT_EQ(pageTickLabel(*other, c.pattern), c.label) << c.pattern;
  EXPECT_EQ(pageTickLabel(*plain, "Other '%s' settings"), paramCaption(*plain->page));

  PresetBrowserPage& page = w.open();
  PageTickRow* row = nullptr;
  for (auto& r : w.dialog().loadTree.rows)
    if (r->node == other) row = r.get();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->name.text, presetTextWide(pageTickLabel(*other, w.model().otherSettingsText)));
  std::snprintf(w.model().otherSettingsText, sizeof w.model().otherSettingsText, "Rest: %%s");
  row->refreshCaption();
  EXPECT_EQ(row->name.text, presetTextWide("Rest: " + name));
  (void)page;
}

// A long Description wraps within the room of the one-line fields: the
// dialog keeps its width.
TEST(PresetPanel, ALongDescriptionKeepsTheDialogsWidth) {
  PageWorld w({1600, 1400});
  w.addPreset("s.qls", "Name=Short\nDescription=x\nDate=200\n");
  std::string words;
  while (words.size() < 380) words += "wide words ";
  w.addPreset("l.qls", "Name=Long\nDescription=" + words + "\nDate=100\n");
  PresetBrowserPage& page = w.open();
  press(*page.categoryButtons[0]);
  PresetDialogPanel& dialog = w.dialog();
  // Opened first on the long one: its wrapped height is there at once.
  page.openRow(*rowNamed(page, "Long"));
  w.frame();
  EXPECT_GT(dialog.descriptionEntry.size.y, 2 * dialog.nameEntry.size.y);
  const Glyph* n = dialog.descriptionEntry.run.cache->glyphFor(U'n');
  ASSERT_NE(n, nullptr);
  const int32_t room = 64 * n->advance + dialog.descriptionEntry.caretWidth();
  const int32_t longColumn = dialog.column.prefSize.x;
  EXPECT_LE(dialog.descriptionEntry.measurePreferredVirtual().x, room);
  page.openRow(*rowNamed(page, "Short"));
  w.frame();
  // Before, the dialog asked for the Description's whole length on one
  // line: several times the window's width.
  EXPECT_LE(longColumn, std::max(dialog.column.prefSize.x, room) + room / 4);
}

}  // namespace quillon

namespace quillon {
namespace {

// The menu page of the reset and preset items is in the page tree (its
// settings are the model's) but no page to pick: both lists leave its row
// out, and keep the rows of the navigator's pages.
TEST(PresetPanel, ThePageListsLeaveOutTheMenuPage) {
  presets_test::PageWorld w;
  w.open();
  PresetDialogPanel& dialog = w.dialog();
  int32_t menuRows = 0, ioRows = 0;
  for (PageTickView* view : {&dialog.includeTree, &dialog.loadTree}) {
    for (const auto& row : view->rows) {
      if (row->node->id == ID_SUBLEVEL_BUTTONS) {
        ++menuRows;
        EXPECT_TRUE(row->hidden);
      }
      if (row->node->id == ID_SUBLEVEL_IO) {
        ++ioRows;
        EXPECT_FALSE(row->hidden);
      }
    }
  }
  EXPECT_EQ(menuRows, 2);
  EXPECT_EQ(ioRows, 2);
}

}  // namespace
}  // namespace quillon
