/*
 * Drives group panels through a small widget world and checks what a user would meet: the header
 * and its toggle, hidden advanced members, caption links, search matches and column widths.
 * Controls go into cells and cells into the panel, which derives its toggle, visibility and column
 * lists from them. Tests that use positions or the pointer run a frame first, since rectangles
 * come from layout. The panel holds plain pointers to controls and to its link host, so the
 * fixtures keep those alive and take the panel out of the tree before anything is destroyed.
 */
#include "gui/toolkit/group_panel.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/page_navigator.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/param_listener.h"
#include "params/objects/text_params.h"
#include "text_fixture.h"

namespace quillon::widget_test {
namespace {

using text_test::TextWorld;

// The navigator's side of a caption link: the group is shown on "/here".
struct Links : PageLinkHost {
  std::string_view shownAddress() const override { return "/here"; }
  bool canShow(std::string_view address) const override { return address == "/there"; }
  bool openAddress(std::string_view address) override {
    opened.emplace_back(address);
    return true;
  }
  std::vector<std::string> opened;
};

// A group panel at (10, 10) under the root of a text world, with controls
// the test makes.
struct GroupWorld {
  explicit GroupWorld(int32_t kind, bool captions = false, std::string link = {},
                      WeightedLayout* aligner = nullptr)
      : panel(&world.context, &links, U"Group", 0, std::move(link), captions, kind, aligner) {
    panel.setPosition({10, 10});
    world.root.addChild(&panel);
    panel.updateVisibility();
  }
  ~GroupWorld() {
    // Detaches the panel while the root and the context still exist. A panel already taken out by
    // the test has no parent and is skipped.
    if (panel.parent) world.root.removeChild(&panel, true);
  }
  // Controls are held by unique_ptr so that their addresses stay the same when the vector grows;
  // cells and panel keep those addresses.
  Leaf& control(Point size = {30, 12}) {
    controls.push_back(std::make_unique<Leaf>(&world.context, size));
    controls.back()->updateVisibility();
    return *controls.back();
  }
  int at(Point p, Msg code) { return world.pointerAt(p, code); }
  // A point inside the header, right of the caption.
  Point onHeader() const {
    const Rect r = panel.header.outerRect;
    // The rectangle's right edge is exclusive, so x1 - 2 lies just inside the header.
    return {r.x1 - 2, (r.y0 + r.y1) / 2};
  }

  TextWorld world;
  Links links;
  std::vector<std::unique_ptr<Leaf>> controls;
  GroupPanel panel;
};

TEST(GroupPanel, FirstAdvancedMemberBringsTheCollapsedToggle) {
  struct Case {
    int32_t kind;
    char32_t collapsed;
  };
  for (const Case c :
       {Case{0, kGlyphChevronRight}, Case{1, kGlyphEllipsis}, Case{4, kGlyphChevronRight}}) {
    GroupWorld w(c.kind);
    CaptionedCell* plain = w.panel.addCell(false, false, nullptr);
    plain->addControl(&w.control());
    // A group with plain members alone has no toggle object at all, so code that reads toggle has
    // to expect null.
    EXPECT_EQ(w.panel.toggle, nullptr) << c.kind;
    EXPECT_FALSE(w.panel.hasAdvanced);

    CaptionedCell* advanced = w.panel.addCell(true, false, nullptr);
    Leaf& hiddenControl = w.control();
    advanced->addControl(&hiddenControl);
    ASSERT_NE(w.panel.toggle, nullptr) << c.kind;
    EXPECT_TRUE(w.panel.hasAdvanced);
    EXPECT_EQ(w.panel.toggle->shownGlyph(), c.collapsed) << c.kind;
    EXPECT_FALSE(w.panel.toggle->effectivelyHidden);
    // The advanced cell and its control are created hidden.
    EXPECT_TRUE(advanced->hidden);
    EXPECT_TRUE(hiddenControl.hidden);
    EXPECT_FALSE(plain->effectivelyHidden);
  }
}

TEST(GroupPanel, CaptionByKind) {
  // Kind 2 is the one kind here without a caption, and setFocusable has no effect on it.
  for (const int32_t kind : {0, 1, 2, 3, 4}) {
    GroupWorld w(kind);
    EXPECT_EQ(w.panel.caption == nullptr, kind == 2) << kind;
    w.panel.setFocusable("g", true);
    // Without a caption the group is no focus stop.
    EXPECT_EQ(w.panel.isFocusable(), kind != 2) << kind;
  }
  // A compact group shows its caption only with its advanced members (or
  // with none).
  GroupWorld w(1);
  w.panel.addCell(false, false, nullptr)->addControl(&w.control());
  EXPECT_FALSE(w.panel.caption->hidden);
  w.panel.addCell(true, false, nullptr)->addControl(&w.control());
  // From here on the compact caption follows the advanced members: hidden while they are
  // collapsed, visible while they are shown. The pressed state runs the other way and is set while
  // collapsed.
  EXPECT_TRUE(w.panel.caption->hidden);
  EXPECT_FALSE(w.panel.handlers && w.panel.handlers->hoverEnabled);
  w.panel.setAdvancedShown(true);
  EXPECT_FALSE(w.panel.caption->hidden);
  EXPECT_EQ(w.panel.toggle->shownGlyph(), kGlyphChevronLeft);
  EXPECT_FALSE(w.panel.stateMask & kStatePressed);
  w.panel.setAdvancedShown(false);
  EXPECT_TRUE(w.panel.caption->hidden);
  EXPECT_TRUE(w.panel.stateMask & kStatePressed);
}

TEST(GroupPanel, PressingTheToggleTwiceCollapsesAgain) {
  installGlyphPagePainter();
  // Kind 0 takes the press on the whole header, kind 1 on the toggle.
  struct Case {
    int32_t kind;
    char32_t collapsed;
    char32_t expanded;
  };
  for (const Case c : {Case{0, kGlyphChevronRight, kGlyphChevronDown},
                       Case{1, kGlyphEllipsis, kGlyphChevronLeft}}) {
    GroupWorld w(c.kind);
    w.panel.addCell(false, false, nullptr)->addControl(&w.control());
    CaptionedCell* advanced = w.panel.addCell(true, false, nullptr);
    advanced->addControl(&w.control());
    // The toggle's rectangle is empty until a frame has laid the panel out, and the pointer
    // positions below depend on it.
    w.world.frame();
    ASSERT_NE(w.panel.toggle, nullptr);
    // handle is the widget expected to hold the hover: the toggle itself for kind 1, the whole
    // header otherwise. The cast gives both branches the common type Widget, so the reference
    // names the real object and its address can be compared.
    Widget& handle = c.kind == 1 ? static_cast<Widget&>(*w.panel.toggle) : w.panel.header;
    // Reads the rectangle anew on each call, because expanding a kind 1 group brings its caption
    // back and shifts the toggle. A point stored before the first press could miss it on the
    // second.
    auto onHandle = [&] {
      if (c.kind != 1) return w.onHeader();
      const Rect r = w.panel.toggle->outerRect;
      return Point{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    };
    ASSERT_FALSE(w.panel.toggle->outerRect.empty()) << c.kind;

    EXPECT_EQ(w.at(onHandle(), Msg::LeftPress), 1) << c.kind;
    EXPECT_TRUE(w.panel.advancedShown);
    EXPECT_EQ(w.panel.toggle->shownGlyph(), c.expanded) << c.kind;
    EXPECT_EQ(w.world.view.hoverWidget, &handle) << c.kind;
    // A pressed toggle lets its hover go inactive (the caption beside it
    // comes back and moves it); the header keeps an active one.
    EXPECT_EQ(static_cast<bool>(w.world.view.hoverActive), c.kind != 1) << c.kind;
    EXPECT_FALSE(advanced->effectivelyHidden);
    // The press changes visibility at once, but the size and place of the revealed cell are only
    // known after another frame.
    w.world.frame();
    // The shown cell lies beside the first one in the body.
    EXPECT_GT(advanced->size.x, 0);
    EXPECT_GE(advanced->position.x,
              w.panel.groupCells[0]->position.x + w.panel.groupCells[0]->size.x);

    EXPECT_EQ(w.at(onHandle(), Msg::LeftPress), 1) << c.kind;
    EXPECT_FALSE(w.panel.advancedShown);
    EXPECT_EQ(w.panel.toggle->shownGlyph(), c.collapsed) << c.kind;
    EXPECT_TRUE(advanced->effectivelyHidden);

    // The keys flip it only while the handle holds an active hover.
    w.world.view.hoverActive = 0;
    EXPECT_EQ(w.panel.handleMessage(static_cast<int>(Msg::Return)), 0);
    w.at(onHandle(), Msg::PointerMove);
    EXPECT_EQ(w.world.view.hoverWidget, &handle) << c.kind;
    EXPECT_EQ(w.panel.handleMessage(static_cast<int>(Msg::Return)), 1) << c.kind;
    EXPECT_TRUE(w.panel.advancedShown);
  }
}

TEST(GroupPanel, LaysOutHeaderAboveCellsSideBySide) {
  installGlyphPagePainter();
  GroupWorld w(0);
  Leaf& a = w.control({30, 12});
  Leaf& b = w.control({40, 20});
  w.panel.addCell(false, false, nullptr)->addControl(&a);
  w.panel.addCell(false, false, nullptr)->addControl(&b);
  // Expected places follow from the panel's origin at (10, 10) and leaves of 30 x 12 and 40 x 20:
  // the header starts at y = 10, the first control at x = 10, the second right after the first
  // cell.
  w.world.frame();
  const Rect header = w.panel.header.outerRect;
  const TextWidget& caption = *w.panel.caption;
  EXPECT_EQ(header.y0, 10);
  EXPECT_GE(header.y1 - header.y0, caption.prefSize.y);
  // Both cells start on the body's top edge, below the header, one after
  // the other; the body is as tall as the taller cell.
  const Widget& left = *w.panel.groupCells[0];
  EXPECT_EQ(a.position.y, header.y1);
  EXPECT_EQ(b.position.y, header.y1);
  EXPECT_EQ(a.position.x, 10);
  // A cell may be wider than its control, so the second control is placed by the cell's width and
  // not by the leaf's 30.
  EXPECT_GE(left.size.x, 30);
  EXPECT_EQ(b.position.x, 10 + left.size.x);
  EXPECT_EQ(w.panel.body.size.y, 20);
  // The shorter cell keeps its own height of 12 and is not stretched to the body's 20.
  EXPECT_EQ(left.size.y, 12);
  EXPECT_EQ(w.panel.size.y, w.panel.header.size.y + 20);

  // An advanced member brings the toggle, beside the caption in the header.
  w.panel.addCell(true, false, nullptr)->addControl(&w.control());
  // The toggle was added after the first layout and gets its size and place in this frame.
  w.world.frame();
  ASSERT_NE(w.panel.toggle, nullptr);
  const Widget& toggle = *w.panel.toggle;
  EXPECT_GT(toggle.size.x, 0);
  EXPECT_GE(toggle.position.x, caption.position.x + caption.size.x);
  EXPECT_LT(toggle.position.y, w.panel.header.position.y + w.panel.header.size.y);
}

TEST(GroupPanel, DisappearsWhenAllCellsAreSuppressedExceptKind3) {
  for (const int32_t kind : {0, 3}) {
    GroupWorld w(kind);
    Leaf& a = w.control();
    Leaf& b = w.control();
    w.panel.addCell(false, false, nullptr)->addControl(&a);
    w.panel.addCell(false, false, nullptr)->addControl(&b);
    EXPECT_FALSE(w.panel.effectivelyHidden) << kind;
    a.setSuppressed(true);
    // One visible cell is enough to keep the group; it takes the second suppression to empty it.
    EXPECT_FALSE(w.panel.effectivelyHidden) << kind;
    b.setSuppressed(true);
    EXPECT_TRUE(w.panel.groupCells[0]->isSuppressed());
    // A cell whose only control is suppressed becomes suppressed itself, and a group left with
    // none follows it. Kind 3 stays visible even when empty.
    EXPECT_EQ(static_cast<bool>(w.panel.effectivelyHidden), kind != 3) << kind;
    EXPECT_EQ(w.panel.isSuppressed(), kind != 3) << kind;
    // Bringing back a single control restores its cell and the group, with no call on the panel
    // itself.
    b.setSuppressed(false);
    EXPECT_FALSE(w.panel.effectivelyHidden) << kind;
  }
}

TEST(GroupPanel, LinkToAnotherPageOpensIt) {
  struct Case {
    const char* link;
    bool handled;
  };
  // A link counts only if its target can be shown and is not the page already on screen. An empty
  // link leaves the caption plain.
  for (const Case c : {Case{"/there", true}, Case{"/here", false}, Case{"", false}}) {
    GroupWorld w(0, false, c.link);
    w.panel.addCell(false, false, nullptr)->addControl(&w.control());
    w.world.frame();
    EXPECT_EQ(w.panel.handlers != nullptr && w.panel.handlers->handles(2), c.handled) << c.link;
    // Two pixels inside the panel's corner at (10, 10), so the point falls on the panel whatever
    // size the layout gives it.
    const Point inside{12, 12};
    w.at(inside, Msg::PointerMove);
    // A group without a usable link is not hovered and returns 0 for the press, so the press stays
    // unhandled.
    EXPECT_EQ(w.world.view.hoverWidget == &w.panel, c.handled) << c.link;
    EXPECT_EQ(w.at(inside, Msg::LeftPress), c.handled ? 1 : 0) << c.link;
    EXPECT_EQ(w.links.opened.size(), c.handled ? 1u : 0u) << c.link;
    if (c.handled) {
      EXPECT_EQ(w.links.opened[0], "/there");
      EXPECT_EQ(inputState().cursorIndex, 2);
    }
  }
}

// The page a group sits on answers for its caption link: a link to another
// available page opens it in the navigator's history; a link to the page
// itself is no link; a page that went away is not hovered nor opened.
TEST(GroupPanel, CaptionLinkOpensThePageThroughItsNavigatorPage) {
  TextWorld world;
  PageNavigator navigator(&world.context);
  world.root.addChild(&navigator);
  navigator.updateVisibility();
  std::vector<std::unique_ptr<Leaf>> content;
  for (const char* url : {"/here", "/there", "/gone"}) {
    NavigatorPage& page =
        navigator.addPage(std::make_unique<NavigatorPage>(&world.context, url, url));
    content.push_back(std::make_unique<Leaf>(&world.context, Point{30, 12}));
    page.addChild(content.back().get());
    content.back()->updateVisibility();
  }
  NavigatorPage& here = *navigator.pages[0];
  NavigatorPage& gone = *navigator.pages[2];
  GroupPanel toThere(&world.context, &here, U"Group", 0, "/there", false, 0, nullptr);
  GroupPanel toGone(&world.context, &here, U"Group", 0, "/gone", false, 0, nullptr);
  GroupPanel toHere(&world.context, &here, U"Group", 0, "/here", false, 0, nullptr);
  Leaf a(&world.context, {30, 12}), b(&world.context, {30, 12}), c(&world.context, {30, 12});
  for (auto [group, leaf] : {std::pair{&toThere, &a}, {&toGone, &b}, {&toHere, &c}}) {
    leaf->updateVisibility();
    group->addCell(false, false, nullptr)->addControl(leaf);
    here.addChild(group);
    group->updateVisibility();
  }
  ASSERT_TRUE(navigator.openUrl("/here"));
  // The page is suppressed after the group linking to it was built, so availability has to be
  // judged when the pointer arrives and not once at construction.
  gone.setSuppressed(true);
  world.frame();
  const auto inside = [](const Widget& w) {
    return Point{w.outerRect.x0 + 2, (w.outerRect.y0 + w.outerRect.y1) / 2};
  };

  EXPECT_EQ(toHere.handlers != nullptr && toHere.handlers->handles(2), false);
  EXPECT_EQ(world.pointerAt(inside(toHere), Msg::LeftPress), 0);

  world.pointerAt(inside(toGone), Msg::PointerMove);
  EXPECT_NE(world.view.hoverWidget, &toGone);
  // The result of this press is left open; what counts is that the current page does not change.
  world.pointerAt(inside(toGone), Msg::LeftPress);
  EXPECT_EQ(navigator.currentPage(), &here);

  world.pointerAt(inside(toThere), Msg::PointerMove);
  EXPECT_EQ(world.view.hoverWidget, &toThere);
  EXPECT_EQ(world.pointerAt(inside(toThere), Msg::LeftPress), 1);
  EXPECT_EQ(navigator.currentPage(), navigator.pages[1].get());
  // The click adds to the history: "/here" from openUrl stays at index 0 and "/there" follows it.
  ASSERT_EQ(navigator.history.size(), 2u);
  EXPECT_EQ(navigator.history[0], &here);
  world.frame();
  // Groups and navigator are locals that the tree merely points to, so they are unlinked, children
  // before parents, while both ends still exist.
  for (GroupPanel* group : {&toThere, &toGone, &toHere}) here.removeChild(group, true);
  world.root.removeChild(&navigator, true);
}

TEST(GroupPanel, SearchMatchOnlyInHiddenAdvancedCellsMarksTheToggle) {
  GroupWorld w(0);
  w.panel.addCell(false, false, nullptr)->addControl(&w.control());
  Leaf& hit = w.control();
  w.panel.addCell(true, false, nullptr)->addControl(&hit);
  ASSERT_NE(w.panel.toggle, nullptr);
  EXPECT_FALSE(w.panel.toggle->focusCandidate);

  // The match lies on a control that cannot be seen, so the toggle stands in for it: it becomes a
  // focus candidate and carries the selected state until the members are shown.
  hit.setFocusable("gain", true);
  EXPECT_TRUE(w.panel.advancedMatch);
  EXPECT_TRUE(w.panel.toggle->focusCandidate);
  EXPECT_TRUE(w.panel.toggle->canTakeFocus());
  EXPECT_TRUE(w.panel.toggle->second.stateMask & kStateSelected);
  // The hidden match is counted once, for the header.
  EXPECT_EQ(w.panel.focusablesBefore(nullptr) - w.panel.focusIndex(), w.panel.focusableTotal + 1);

  // Shown, the match stands for itself; the focus the toggle held goes on
  // to it.
  ASSERT_TRUE(w.panel.toggle->setFocusWidget());
  w.panel.setAdvancedShown(true);
  EXPECT_FALSE(w.panel.toggle->focusCandidate);
  EXPECT_EQ(w.world.view.focusWidget, &hit);
  // The extra stop for the toggle is gone and the match is counted as itself, so the difference
  // drops back to focusableTotal.
  EXPECT_EQ(w.panel.focusablesBefore(nullptr) - w.panel.focusIndex(), w.panel.focusableTotal);
  hit.setFocusable("", false);
  EXPECT_FALSE(w.panel.advancedMatch);
}

TEST(GroupPanel, RemovingTheLastAdvancedControlHidesTheToggle) {
  GroupWorld w(0);
  CaptionedCell* cell = w.panel.addCell(false, false, nullptr);
  Leaf& plain = w.control();
  Leaf& first = w.control();
  Leaf& second = w.control();
  cell->addControl(&plain);
  // An advanced control may sit in a plain cell. The panel tracks the control and not the cell, so
  // the toggle appears although the cell remains visible.
  cell->addControl(&first, true, nullptr, 0.0f);
  cell->addControl(&second, true, nullptr, 0.0f);
  ASSERT_NE(w.panel.toggle, nullptr);
  EXPECT_EQ(w.panel.advancedMembers.size(), 2u);

  EXPECT_EQ(cell->removeChild(&first, true), 1);
  EXPECT_EQ(w.panel.advancedMembers.count(&first), 0u);
  EXPECT_FALSE(w.panel.toggle->effectivelyHidden);
  EXPECT_EQ(cell->removeChild(&second, true), 1);
  EXPECT_TRUE(w.panel.advancedMembers.empty());
  EXPECT_FALSE(w.panel.hasAdvanced);
  // The toggle object is kept and merely hidden once the last advanced member is gone, so it is
  // non-null from the first such member on.
  EXPECT_TRUE(w.panel.toggle->effectivelyHidden);
  // Removing a control that is no longer a child returns 0 and changes nothing.
  EXPECT_EQ(cell->removeChild(&second, true), 0);
}

TEST(GroupPanel, ColumnListsFollowAddedRemovedAndDestroyedControls) {
  WeightedLayout aligner;
  GroupWorld w(0, false, {}, &aligner);
  // The panel enters itself as a line of the aligner on construction, before it has any cells; its
  // width as a line is 0 until then.
  ASSERT_EQ(aligner.lines.size(), 1u);
  EXPECT_EQ(w.panel.lineWidth(), 0);
  GroupCell* left = w.panel.addCell(false, false, nullptr);
  GroupCell* right = w.panel.addCell(false, false, nullptr);
  Leaf& a = w.control();
  Leaf& b = w.control();
  Leaf& c = w.control();
  auto d = std::make_unique<Leaf>(&w.world.context, Point{10, 10});
  left->addControl(&a, false, nullptr, 1.0f);
  right->addControl(&b, false, nullptr, 2.0f);
  left->addControl(&c, false, nullptr, 3.0f);
  right->addControl(d.get(), false, nullptr, 4.0f);
  // The lists run in the order in which the controls were added, across both cells, and not cell
  // by cell. cells and weights are parallel, so an index must mean the same control in both.
  EXPECT_EQ(w.panel.cells, (std::vector<Widget*>{&a, &b, &c, d.get()}));
  EXPECT_EQ(w.panel.weights, (std::vector<float>{1, 2, 3, 4}));

  right->removeChild(&b, true);
  EXPECT_EQ(w.panel.cells, (std::vector<Widget*>{&a, &c, d.get()}));
  // Taking out b at index 1 has to drop weight 2 with it; otherwise c and d would be sized with
  // their neighbours' weights.
  EXPECT_EQ(w.panel.weights, (std::vector<float>{1, 3, 4}));
  // A control its owner destroys leaves the lists too.
  d.reset();
  EXPECT_EQ(w.panel.cells, (std::vector<Widget*>{&a, &c}));
  EXPECT_EQ(w.panel.weights, (std::vector<float>{1, 3}));
  w.world.frame();
  w.panel.reflowColumns();
  ASSERT_GT(aligner.unit, 0.0f);
  // A width is weight times the shared unit, rounded down: a unit of 25.5 would give a 25 pixels
  // and c 76, from 76.5.
  EXPECT_EQ(a.assignedWidth, static_cast<int32_t>(std::floor(1.0f * aligner.unit)));
  EXPECT_EQ(c.assignedWidth, static_cast<int32_t>(std::floor(3.0f * aligner.unit)));
}

TEST(GroupPanel, CenteredControlCompactsTheCaption) {
  GroupWorld w(0, true);
  CaptionedCell* cell = w.panel.addCell(false, false, nullptr);
  EXPECT_EQ(cell->caption->mode, kTextCutOffShort);
  EXPECT_EQ(cell->children.front(), cell->caption.get());
  Leaf& stretching = w.control();
  cell->addControl(&stretching);
  // A control with the leaf's default size policy leaves the caption as it was.
  EXPECT_EQ(cell->caption->mode, kTextCutOffShort);
  Leaf& centred = w.control();
  centred.sizePolicy = {3, 4};
  // One control with policy {3, 4} is enough to switch the whole cell, even though the earlier
  // stretching control is still in it.
  cell->addControl(&centred);
  EXPECT_EQ(cell->caption->mode, kTextUnbounded);
  EXPECT_EQ(cell->caption->sizePolicy, (Point{3, 3}));
  EXPECT_EQ(cell->sizePolicy, (Point{0, 0}));
  // No cell stretches any more: the body is centred across.
  EXPECT_EQ(w.panel.body.sizePolicy, (Point{4, 3}));
}

TEST(CaptionedCell, BoundCaptionNamesTheParameterUntilTheCellGoes) {
  InstanceSession session;
  Model model(&session);
  session.model = &model;
  auto* name =
      new PString(&model, 8, 8, 1, 16, "Studio", "Key", nullptr, nullptr, "Input gain", "%s");
  name->finishConstruction();
  model.addItem(name, model.count());
  {
    GroupWorld w(0, true);
    CaptionedCell* bound = w.panel.addCell(false, true, name);
    EXPECT_EQ(bound->caption->text, U"Input gain");
    EXPECT_EQ(name->listeners.size(), 1u);
    (*name->listeners.begin())->refreshSearch(U"gain", true);
    // The range is half open and counted in characters: "Input " takes 0 to 5, so "gain" covers 6
    // up to but not including 10.
    EXPECT_EQ(bound->caption->highlights, (std::vector<HighlightRange>{{6, 10}}));
    // The first control's parameter names a cell that has no caption yet.
    CaptionedCell* later = w.panel.addCell(false, false, nullptr);
    EXPECT_TRUE(later->caption->text.empty());
    later->addControl(&w.control(), false, name, 0.0f);
    EXPECT_EQ(later->caption->text, U"Input gain");
    // A further control without a parameter neither renames the cell nor adds a listener; the two
    // counted are the bound cell and this one.
    later->addControl(&w.control(), false, nullptr, 0.0f);
    EXPECT_EQ(name->listeners.size(), 2u);
  }
  // The cells left the parameter with the panel.
  EXPECT_TRUE(name->listeners.empty());
}

}  // namespace
}  // namespace quillon::widget_test
