/*
 * Runs the real context menu in a test window, over plain widgets, a slider and a text entry bound
 * to a parameter. A right press on a control opens the menu with the rows that control offers;
 * choosing a row runs its action, which the tests follow to the parameter's live value, the
 * clipboard or the help view. ContextMenuWorld supplies session, model and clipboard, and addMenu
 * must come after the controls. Its message helper draws a frame after each message, so positions
 * read afterwards are current.
 */
#include "gui/toolkit/context_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/text/control_binding.h"
#include "gui/toolkit/slider.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/text_params.h"
#include "params/texts/help_texts.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::TextWorld;
using widget_test::Leaf;
using widget_test::Recorder;

// The window's clipboard as another program fills it.
struct LastCopyClipboard : TextClipboard {
  bool copyText(std::string_view utf8) override {
    copied = utf8;
    return true;
  }
  // Counts the request and delivers nothing. The text is picked up through takePasted when a test
  // sends Msg::ClipboardText.
  bool requestPaste() override {
    ++requests;
    return true;
  }
  bool takePasted(std::string* utf8) override {
    *utf8 = offered;
    return true;
  }
  std::string copied, offered;
  int requests = 0;
};

struct ContextMenuWorld : TextWorld {
  // The session is declared before the model, so it exists when its address is passed here and is
  // destroyed after the model.
  ContextMenuWorld() : model(new Model(&session)) {
    session.model = model.get();
    installGlyphPagePainter();
    view.clipboard = &clipboard;
  }
  // The menu goes in last, so that it lies above every control.
  ContextMenu& addMenu() {
    auto widget = std::make_unique<ContextMenu>(&context);
    menu = widget.get();
    // Ownership moves to the world's list; the menu member, the tree and the view refer to the
    // same object by plain pointer.
    owned.push_back(std::move(widget));
    root.addChild(menu);
    view.contextMenu = menu;
    return *menu;
  }
  PFloat* makeGain() {
    auto* p = new PFloat(model.get(), 8, 8, -10.0f, 10.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1, TYPE_FLOAT, 1,
                         "Key", nullptr, nullptr, "Gain", "%.1f dB", 0, 0);
    // Construction is finished before the parameter joins the model, where count() as the index
    // puts it at the end.
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  // The frame after each message lets a menu that has just opened get its layout before the next
  // position is computed from it.
  int at(Point p, Msg code) {
    const int r = pointerAt(p, code);
    frame();
    return r;
  }
  Point middleOf(const Widget& w) const {
    return {(w.outerRect.x0 + w.outerRect.x1) / 2, (w.outerRect.y0 + w.outerRect.y1) / 2};
  }
  // The middle is computed again for the release, because the press has run a frame in between.
  void click(const Widget& w) {
    at(middleOf(w), Msg::LeftPress);
    at(middleOf(w), Msg::LeftRelease);
  }
  // Shown entries as x, shown separators by group number.
  std::string shown() const {
    // Gives six entry marks, a space and the numbers of the shown separators. "x....x 0" means
    // that entries 0 and 5 are shown with the separator after group 0.
    std::string s;
    for (const ContextMenuEntry* e : menu->entries) s += e->hidden ? '.' : 'x';
    s += ' ';
    for (size_t g = 0; g < menu->separators.size(); ++g)
      if (!menu->separators[g]->hidden) s += std::to_string(g);
    return s;
  }

  LastCopyClipboard clipboard;
  InstanceSession session;
  std::unique_ptr<Model> model;
  ContextMenu* menu = nullptr;
};

int ran = 0;
int countRun(void*, void**) { return ++ran; }

TEST(ParameterContextMenu, SeparatorsOnlyBetweenShownGroups) {
  struct Case {
    std::vector<int32_t> rows;
    const char* expected;
  };
  // A separator follows a shown group when a later group is shown too. Rows 0, 1, 2 and 5 lie in
  // groups 0, 1 and 3, which gives separators 0 and 1. Rows 1 and 3 lie in groups 0 and 2, which
  // gives separator 0 alone.
  const Case cases[] = {
      {{5}, ".....x "},        {{0, 1, 2}, "xxx... 0"}, {{0, 1, 2, 5}, "xxx..x 01"},
      {{3, 4, 5}, "...xxx 2"}, {{0, 5}, "x....x 0"},    {{1, 3}, ".x.x.. 0"},
  };
  for (const Case& c : cases) {
    ContextMenuWorld world;
    auto& control = world.make<Leaf>({20, 20}, {60, 20}, Point{60, 20});
    control.enableHover();
    for (int32_t row : c.rows) control.addContextMenu(row, {nullptr, &countRun});
    ContextMenu& menu = world.addMenu();
    world.frame();
    EXPECT_TRUE(menu.hidden);
    EXPECT_EQ(world.at({30, 25}, Msg::RightPress), 1);
    EXPECT_FALSE(menu.effectivelyHidden);
    EXPECT_EQ(world.shown(), c.expected);
    // Closing hides the separators; opening again shows none that are stale.
    EXPECT_EQ(world.at({300, 190}, Msg::Escape), 1);
    // Position 7 is just past the six entry marks and the space, so this looks at the separators
    // alone.
    EXPECT_EQ(world.shown().substr(7), "");
    EXPECT_EQ(world.at({300, 190}, Msg::Escape), 0) << "closed already";
  }
}

TEST(ParameterContextMenu, ResetsOfASliderReachTheParameter) {
  ContextMenuWorld world;
  PFloat* gain = world.makeGain();
  // Makes the loaded value 5 while the live value stays at the default 0, so the two reset entries
  // lead to different values.
  gain->storeLastLoaded(5.0f);
  // The slider gets the same parameter twice, once for formatting its value and once for
  // controlling it.
  auto& slider =
      world.make<Slider>({10, 10}, {200, 24}, U"Gain", true, static_cast<ValueFormatter*>(gain),
                         static_cast<ControlInterface*>(gain));
  slider.applyAvailability(false);
  ContextMenu& menu = world.addMenu();
  world.frame();
  const Point onBar{60, 20};
  world.at(onBar, Msg::PointerMove);
  ASSERT_EQ(world.at(onBar, Msg::RightPress), 1);
  EXPECT_EQ(world.shown(), "xxx... 0");
  // The loaded value passes through the parameter's own format "%.1f dB", so 5 is shown as 5.0 dB.
  EXPECT_EQ(menu.entries[0]->detailText.text, U"5.0 dB");
  EXPECT_FALSE(menu.entries[1]->isEnabled()) << "the value is the factory default already";
  world.click(*menu.entries[0]);
  EXPECT_TRUE(menu.hidden);
  EXPECT_EQ(gain->live, 5.0f);
  // The bar has followed the reset without a call to refreshValue.
  EXPECT_EQ(slider.bar.position, gain->position(VARIANT_LIVE));

  world.at(onBar, Msg::RightPress);
  // The live value is now the loaded one, so the two reset entries have swapped their enabled
  // states.
  EXPECT_FALSE(menu.entries[0]->isEnabled());
  EXPECT_TRUE(menu.entries[1]->isEnabled());
  world.click(*menu.entries[1]);
  EXPECT_EQ(gain->live, 0.0f);

  // A second right press where the menu opened repeats the first entry;
  // with that entry disabled it only closes the menu.
  world.at(onBar, Msg::RightPress);
  EXPECT_EQ(world.at(onBar, Msg::RightPress), 1);
  EXPECT_TRUE(menu.hidden);
  // The live value was 0 before the repeated press, so 5 shows that the first entry ran.
  EXPECT_EQ(gain->live, 5.0f);
  world.at(onBar, Msg::RightPress);
  // With 5 in force again the first entry has nothing to change, which sets up the case where the
  // repeated press only closes.
  EXPECT_FALSE(menu.entries[0]->isEnabled());
  EXPECT_EQ(world.at(onBar, Msg::RightPress), 1);
  EXPECT_TRUE(menu.hidden);
  EXPECT_EQ(gain->live, 5.0f);
  // Moved away first: the press only closes.
  gain->setValue(1.0f);
  // The value was set on the parameter itself, past the slider, so the slider is told to read it
  // again.
  slider.refreshValue();
  world.at(onBar, Msg::RightPress);
  // One pixel is enough to count as moved. The value stays 1, where the first entry would have
  // made it 5.
  EXPECT_EQ(world.at({onBar.x + 1, onBar.y}, Msg::RightPress), 1);
  EXPECT_EQ(gain->live, 1.0f);

  // The right button chooses an entry as well: press and release on it.
  world.at(onBar, Msg::RightPress);
  world.at(world.middleOf(*menu.entries[1]), Msg::RightPress);
  EXPECT_FALSE(menu.hidden) << "the press alone chooses nothing";
  world.at(world.middleOf(*menu.entries[1]), Msg::RightRelease);
  EXPECT_TRUE(menu.hidden);
  // The value goes from 1 to the default 0, which shows that the release ran the second entry and
  // not the first.
  EXPECT_EQ(gain->live, 0.0f);

  // "Type a value" opens the entry.
  world.at(onBar, Msg::RightPress);
  world.click(*menu.entries[2]);
  EXPECT_EQ(slider.current, &slider.textEntry);
  EXPECT_TRUE(slider.textEntry.editing);
}

TEST(ParameterContextMenu, LeftPressOutsideClosesAndStillReachesTheWidgetThere) {
  ContextMenuWorld world;
  auto& control = world.make<Leaf>({20, 20}, {60, 20}, Point{60, 20});
  control.enableHover();
  control.addContextMenu(5, {nullptr, &countRun});
  // Placed at y 150, apart from the menu that opens at (30, 25), so that one press can be outside
  // the menu and on this widget.
  auto& below = world.make<Leaf>({20, 150}, {60, 20}, Point{60, 20});
  Recorder recorder;
  recorder.on(below, Msg::LeftPress, "below", 1);
  ContextMenu& menu = world.addMenu();
  world.frame();
  world.at({30, 25}, Msg::RightPress);
  ASSERT_FALSE(menu.hidden);
  // A press inside the menu but on no entry keeps it open, and the menu
  // holds the hover.
  EXPECT_EQ(world.at({menu.outerRect.x0, menu.outerRect.y0}, Msg::LeftPress), 1);
  EXPECT_FALSE(menu.hidden);
  EXPECT_EQ(world.view.hoverWidget, &menu);
  // Sets the pointer and calls the menu's handler directly, so the result of 1 cannot come from
  // another widget in the tree.
  inputState().pointer = {menu.outerRect.x0, menu.outerRect.y0};
  EXPECT_EQ(menu.handleMessage(static_cast<int>(Msg::LeftPress)), 1) << "the menu's own answer";
  // Clears the target after the direct call, before the next press goes through the world again.
  inputState().eventTarget = nullptr;
  EXPECT_EQ(world.at({30, 155}, Msg::LeftPress), 1);
  EXPECT_TRUE(menu.hidden);
  ASSERT_FALSE(recorder.calls.empty());
  EXPECT_TRUE(recorder.calls.back().wasTarget) << recorder.order();
}

TEST(ParameterContextMenu, ClosesWhenTheControlItIsOpenForGoes) {
  ContextMenuWorld world;
  // Held here and not by the world, so that the test can destroy the control while its menu is
  // open. Position, parent and visibility are therefore set by hand.
  auto control = std::make_unique<Leaf>(&world.context, Point{60, 20});
  control->setPosition({20, 20});
  world.root.addChild(control.get());
  control->updateVisibility();
  control->enableHover();
  control->addContextMenu(5, {nullptr, &countRun});
  ContextMenu& menu = world.addMenu();
  world.frame();
  world.at({30, 25}, Msg::RightPress);
  ASSERT_FALSE(menu.hidden);
  EXPECT_EQ(world.view.contextMenuOwner, control.get());
  control.reset();
  EXPECT_TRUE(menu.hidden);
  // The view refers to the owner by plain pointer, which would dangle if the control's destruction
  // did not clear it.
  EXPECT_EQ(world.view.contextMenuOwner, nullptr);
}

TEST(ParameterContextMenu, PasteReachesTheParameterAndRefusedTextChangesNothing) {
  ContextMenuWorld world;
  PFloat* gain = world.makeGain();
  ControlEntryBinding binding(*gain, 16);
  auto& entry = world.make<TextEntry>({20, 20}, {120, kNotFixed}, &binding, false, false);
  ContextMenu& menu = world.addMenu();
  world.frame();
  const Point onEntry{30, 25};
  world.at(onEntry, Msg::PointerMove);
  world.at(onEntry, Msg::RightPress);
  // A text entry offers no row 2. Rows 0 and 1 are in group 0, rows 3 and 4 in group 2, so
  // separator 0 divides them.
  EXPECT_EQ(world.shown(), "xx.xx. 0");
  EXPECT_FALSE(menu.entries[0]->isEnabled()) << "the value is the loaded one";
  world.clipboard.offered = "-4.5";
  world.click(*menu.entries[3]);
  // Choosing paste makes one request and no more; the text reaches the entry with the message sent
  // next.
  EXPECT_EQ(world.clipboard.requests, 1);
  world.at(onEntry, Msg::ClipboardText);
  EXPECT_EQ(entry.text, U"-4.5");
  // The menu has been in use since the entry was last hovered, so the entry is made the active
  // hover again before Return is sent to it.
  world.view.hoverWidget = &entry;
  world.view.hoverActive = 1;
  world.at(onEntry, Msg::Return);
  // The pasted text first changes the entry alone; the parameter's value is checked after Return
  // has committed it.
  EXPECT_EQ(gain->live, -4.5f);

  world.at(onEntry, Msg::RightPress);
  world.clipboard.offered = "nan";
  world.click(*menu.entries[3]);
  world.at(onEntry, Msg::ClipboardText);
  world.view.hoverWidget = &entry;
  world.view.hoverActive = 1;
  world.at(onEntry, Msg::Return);
  // The refused text leaves the earlier -4.5 in force. The entry stays in editing and keeps the
  // reason in refusal.
  EXPECT_EQ(gain->live, -4.5f);
  EXPECT_TRUE(entry.editing);
  EXPECT_NE(entry.refusal.find("not a valid value"), std::string::npos);
}

TEST(ParameterContextMenu, SixEntriesInFourGroupsWithThreeSeparators) {
  ContextMenuWorld world;
  ContextMenu& menu = world.addMenu();
  std::string groups;
  // One digit per row: rows 0 and 1 share group 0, row 2 is group 1, rows 3 and 4 share group 2,
  // and row 5 is group 3.
  for (int row = 0; row < 6; ++row) groups += std::to_string(menu.rowGroup(row));
  EXPECT_EQ(groups, "001223");
  EXPECT_EQ(menu.rowGroup(6), -1);
  EXPECT_EQ(menu.rowGroup(-1), -1);
  // The separator of group g lies between its last entry and the next one.
  ASSERT_EQ(menu.separators.size(), 3u);
  const std::vector<Widget*> order{menu.entries[0], menu.entries[1],    menu.separators[0],
                                   menu.entries[2], menu.separators[1], menu.entries[3],
                                   menu.entries[4], menu.separators[2], menu.entries[5]};
  // Nine children in all, with separators after rows 1, 2 and 4, where the group changes.
  EXPECT_EQ(menu.children, order);
  EXPECT_EQ(menu.entries[2]->caption->text, U"Type a value");
  EXPECT_EQ(menu.entries[5]->icon->glyphCode, U'\uF059');
  // Indexes outside the six, or taken, add nothing.
  const size_t children = menu.children.size();
  // Rows 6 and -1 are out of range and row 2 is taken, so the number of children and the caption
  // of row 2 must stay the same.
  menu.addEntry(6, 15, U'x', true, U"Seventh", false);
  menu.addEntry(-1, 15, U'x', true, U"None", false);
  menu.addEntry(2, 15, U'x', true, U"Again", true);
  EXPECT_EQ(menu.children.size(), children);
  EXPECT_EQ(menu.entries[2]->caption->text, U"Type a value");
}

TEST(ParameterContextMenu, EntryLooksReachItsParts) {
  ContextMenuWorld world;
  ContextMenu& menu = world.addMenu();
  world.frame();
  ContextMenuEntry& reset = *menu.entries[0];
  // The pressed look without the pressed byte stays on the entry.
  reset.setPressedLook(true);
  EXPECT_TRUE(reset.stateMask & kStatePressed);
  EXPECT_TRUE(reset.caption->stateMask & kStatePressed);
  EXPECT_FALSE(reset.icon->stateMask & kStatePressed);
  EXPECT_FALSE(reset.detailText.stateMask & kStatePressed);
  // The look is taken back first, so that the next call is a real change, this time with the
  // pressed byte set.
  reset.setPressedLook(false);
  reset.pressed = 1;
  reset.setPressedLook(true);
  EXPECT_TRUE(reset.icon->stateMask & kStatePressed);
  EXPECT_TRUE(reset.detailText.stateMask & kStatePressed);

  // Focus with an empty detail text repaints the icon only.
  for (Widget* w :
       {static_cast<Widget*>(reset.icon.get()), static_cast<Widget*>(&reset.detailText)})
    w->clearDirty();
  // The dirty areas were cleared just before, so whatever is dirty afterwards comes from this
  // call. The detail text takes the focus bit but has nothing to redraw.
  reset.setStateFlags(kStateFocus, true);
  EXPECT_TRUE(reset.icon->stateMask & kStateFocus);
  EXPECT_TRUE(reset.detailText.stateMask & kStateFocus);
  EXPECT_TRUE(reset.detailText.dirtyRect.empty());

  // Disabled: the look everywhere.
  reset.setEnabled(false);
  for (const Widget* w :
       {static_cast<const Widget*>(&reset), static_cast<const Widget*>(reset.icon.get()),
        static_cast<const Widget*>(reset.caption.get()),
        static_cast<const Widget*>(&reset.detailText)})
    EXPECT_TRUE(w->stateMask & kStateDisabled);

  // An entry without an icon.
  ContextMenuEntry bare(&world.context, &menu, 6, 4, 15, 0, U"Bare");
  // The icon pointer of this entry is null, so a state change has to get past it and still reach
  // the caption.
  bare.setStateFlags(kStateFocus, true);
  bare.setStateFlags(kStatePressed, true);
  EXPECT_EQ(bare.icon, nullptr);
  EXPECT_TRUE(bare.caption->stateMask & kStateFocus);
}

TEST(ParameterContextMenu, HelpEntryShowsTheParametersHelpText) {
  // Fills the help texts, which must happen before the search below reads them.
  init_help_texts();
  // Looks for the lowest id with a text that is not empty. The assertion after the loop catches
  // the case where the search ran past the last id.
  int32_t id = 1;
  while (id <= kLastHelpTextId && !*helpText(id)) ++id;
  ASSERT_LE(id, kLastHelpTextId);
  struct HelpView : GuiView {
    using GuiView::GuiView;
    void setHelpText(std::string_view caption, std::string_view text) override {
      // Both arguments are views, so they are copied into strings that can still be read after the
      // call.
      shownCaption = caption;
      shownText = text;
    }
    std::string shownCaption, shownText;
  };
  ContextMenuWorld world;
  HelpView help(&world.context);
  // Shares fonts and theme with the world but points to the recording view, so the help text of
  // controls made with it arrives there.
  WidgetContext helpContext{world.context.fonts, world.context.theme, &help};
  auto* p = new PFloat(world.model.get(), 8, 8, 0, 1, 1, 0, 1, 1, id, TYPE_FLOAT, 1, "Key", nullptr,
                       nullptr, "Helped", "%.1f", 0, 0);
  p->finishConstruction();
  world.model->addItem(p, world.model->count());
  Leaf control(&helpContext, {10, 10});
  offerHelpEntry(control, *p);
  // The offered item is kept among the handlers' owned objects. The cast passes over objects of
  // other types, and row 5 is the help entry.
  const ContextMenuItem* item = nullptr;
  for (const auto& owned : control.handlers->ownedObjects)
    if (auto* i = dynamic_cast<const ContextMenuItem*>(owned.get()); i && i->rowId == 5) item = i;
  ASSERT_NE(item, nullptr);
  // Runs the item's action directly, so the test needs no menu.
  item->action.function(item->action.data, nullptr);
  EXPECT_EQ(help.shownText, helpText(id));
  EXPECT_EQ(help.shownCaption, "Helped");

  // Without a help text nothing is offered.
  auto* quiet = new PFloat(world.model.get(), 8, 8, 0, 1, 1, 0, 1, 1, kLastHelpTextId + 1,
                           TYPE_FLOAT, 1, "Key", nullptr, nullptr, "Quiet", "%.1f", 0, 0);
  quiet->finishConstruction();
  world.model->addItem(quiet, world.model->count());
  Leaf silent(&helpContext, {10, 10});
  // The id is one past the last help text. The offer adds nothing, and the control does not even
  // ask for right presses.
  offerHelpEntry(silent, *quiet);
  EXPECT_FALSE(silent.wantsCode(static_cast<int>(Msg::RightPress)));
}

}  // namespace
}  // namespace quillon
