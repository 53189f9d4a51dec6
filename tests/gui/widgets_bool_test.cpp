/*
 * Drives the on/off control over real model items and checks both directions. Clicks go through
 * pointer messages into the stored value; a stored change then waits in the session's change list
 * until the world's refresh applies it and runs a frame, and only then does the look follow. The
 * later tests watch two separate records: an item becomes bound when a widget is built on it and
 * is released with the last one, while its shown count follows what is on screen.
 */
#include "gui/widgets/bool_control.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/widgets/bool_item.h"
#include "params/messages/queued_changes.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "text_fixture.h"
#include "widgets_bool_items.h"

namespace quillon {
namespace {

// A window world over a model with real on/off items.
struct BoolWorld : text_test::TextWorld {
  BoolWorld() : model(new Model(&session)) { session.model = model.get(); }
  // The widget list sits in the base class, which is destroyed after this struct's own members.
  // Left to that order the model would go first, so the widgets are taken out of the tree and
  // freed here by hand.
  ~BoolWorld() {
    // The widgets go before the model they show.
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
  }

  Parameter* item(int32_t style = 0, uint8_t inverted = 0, uint8_t initial = 0) {
    return widgets_test::addBoolItem(model.get(), nextId++, "Stereo Enhancer", style, inverted,
                                     initial);
  }

  BoolControl& control(Parameter* p, Parameter* owner = nullptr) {
    auto widget = std::make_unique<BoolControl>(&context, p, owner);
    BoolControl& c = *widget;
    c.setPosition({10, 10});
    // The tree gets a plain pointer and this list keeps the ownership, so a test that drops one
    // widget must remove it from the root and then erase it here.
    owned.push_back(std::move(widget));
    root.addChild(&c);
    c.updateVisibility();
    frame();
    return c;
  }

  // What the window's frame step does with the instance's change list.
  void refresh() {
    std::vector<Parameter*> changed;
    applyQueuedChanges(session, changed, 1);
    frame();
  }

  void click(BoolControl& c) {
    // Two units in from the top left corner lies within the control. The move comes before the
    // press so that the pointer is already over the control when the button goes down.
    const Point at{c.outerRect.x0 + 2, c.outerRect.y0 + 2};
    pointerAt(at, Msg::PointerMove);
    pointerAt(at, Msg::LeftPress);
    pointerAt(at, Msg::LeftRelease);
  }

  InstanceSession session;
  std::unique_ptr<Model> model;
  int32_t nextId = 100;
};

TEST(BoolControl, ClickFlipsStoredValueAndTheLookFollows) {
  struct Case {
    int32_t style;
    uint8_t inverted;
    char32_t offGlyph;
    char32_t onGlyph;
  };
  for (const Case& c :
       {Case{0, 0, 0xF0C8, 0xF14A}, Case{0, 1, 0xF0C8, 0xF14A}, Case{1, 0, 0xF011, 0xF011}}) {
    BoolWorld w;
    Parameter* p = w.item(c.style, c.inverted);
    ASSERT_TRUE(p->editableInView(0));
    BoolControl& control = w.control(p);
    // An inverted item shows the on glyph for a stored 0.
    EXPECT_EQ(control.showsOn(), c.inverted != 0) << c.style;

    // With an inverted item the stored 0 shows as on; this click stores 1, which shows as off, and
    // the second click goes back to 0.
    w.click(control);
    EXPECT_TRUE(bool_item::stored(p)) << "the stored value flips, not the display";
    w.refresh();
    EXPECT_EQ(control.showsOn(), c.inverted == 0) << c.style;
    EXPECT_EQ((control.stateMask & kStateToggled) != 0, c.inverted == 0);

    w.click(control);
    EXPECT_FALSE(bool_item::stored(p));
    w.refresh();
    EXPECT_EQ(control.showsOn(), c.inverted != 0);
  }
}

TEST(BoolControl, SetterOnAnotherThreadShowsAtTheNextRefresh) {
  BoolWorld w;
  Parameter* p = w.item();
  BoolControl& control = w.control(p);
  std::thread([p] { widgets_test::setBoolValue(p, 1); }).join();
  EXPECT_FALSE(control.showsOn()) << "nothing shows before the frame's refresh";
  w.refresh();
  EXPECT_TRUE(control.showsOn());
  EXPECT_TRUE(control.stateMask & kStateToggled);
}

TEST(BoolControl, GreyedStillTakesClicksButNoInputRefusesThem) {
  BoolWorld w;
  Parameter* p = w.item();
  Parameter* owner = w.item();
  BoolControl& control = w.control(p, owner);

  owner->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(control.stateMask & kStateGreyed) << "the owner's switch-off greys the control";
  w.click(control);
  EXPECT_TRUE(bool_item::stored(p));

  control.refreshEditable(false);
  EXPECT_FALSE(control.handlers->hoverEnabled);
  EXPECT_EQ(control.handlers->cursor, 0);
  EXPECT_TRUE(control.stateMask & kStateDisabled);
  // The value is 1 from the click above, so an accepted click would have turned it to 0.
  w.click(control);
  EXPECT_TRUE(bool_item::stored(p)) << "no input, no toggle";

  control.refreshEditable(true);
  EXPECT_EQ(control.handlers->cursor, 2);
  w.click(control);
  EXPECT_FALSE(bool_item::stored(p));
}

TEST(BoolControl, ListenerLeavesBeforeTheWidgetAndCountsFollowShowing) {
  BoolWorld w;
  Parameter* p = w.item();
  Parameter* owner = w.item();
  BoolControl& first = w.control(p, owner);
  EXPECT_EQ(p->shownWidgetCount, 1);
  EXPECT_TRUE(p->bound);
  EXPECT_TRUE(owner->bound);

  first.setSuppressed(true);
  w.frame();
  EXPECT_EQ(p->shownWidgetCount, 0) << "a hidden control is not counted";
  first.setSuppressed(false);
  w.frame();
  EXPECT_EQ(p->shownWidgetCount, 1);

  BoolControl& second = w.control(p);
  EXPECT_EQ(p->shownWidgetCount, 2);
  // The two are p and owner; the second widget on p adds to its shown count but not to this one.
  EXPECT_EQ(w.session.boundCount, 2u);

  // One of two widgets gone: the item stays bound; its owner does not.
  w.root.removeChild(&first, true);
  // The first control made is the front entry, and its reference is dead after this.
  w.owned.erase(w.owned.begin());
  EXPECT_EQ(p->shownWidgetCount, 1);
  EXPECT_TRUE(p->bound);
  EXPECT_FALSE(owner->bound);
  EXPECT_EQ(w.session.boundCount, 1u);

  // The last one gone: unbound, and a later change queues nothing that
  // would reach a freed listener (ASan).
  w.root.removeChild(&second, true);
  w.owned.clear();
  EXPECT_EQ(p->shownWidgetCount, 0);
  EXPECT_FALSE(p->bound);
  EXPECT_EQ(w.session.boundCount, 0u);
  widgets_test::setBoolValue(p, 1);
  EXPECT_TRUE(w.session.changeList.empty());
  p->applyQueuedChange(nullptr);
}

TEST(BoolControl, ABuiltControlCountsOnlyOnceShown) {
  BoolWorld w;
  Parameter* p = w.item();
  // Built by hand because control() would show it at once.
  auto control = std::make_unique<BoolControl>(&w.context, p);
  EXPECT_TRUE(p->bound);
  EXPECT_EQ(p->shownWidgetCount, 0) << "built, not shown yet";
  w.root.addChild(control.get());
  control->updateVisibility();
  w.frame();
  EXPECT_EQ(p->shownWidgetCount, 1);
  w.root.removeChild(control.get(), true);
  EXPECT_EQ(p->shownWidgetCount, 0);
  control.reset();
  EXPECT_FALSE(p->bound);
}

TEST(BoolControl, OnlyOnOffItemsAreItsParameter) {
  BoolWorld w;
  Parameter* p = w.item();
  BoolControl& control = w.control(p);
  EXPECT_EQ(control.parameter(), p);
  // A hidden parameter hides the control.
  p->setAvailable(false);
  w.refresh();
  EXPECT_TRUE(control.suppressed);
}

}  // namespace
}  // namespace quillon
