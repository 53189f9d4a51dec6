/*
 * Checks how the toolkit's buttons pick fonts, frames and sizes for an icon and a caption, how a
 * button's state bits reach its parts, and when a press runs the action. Most tests build a button
 * in a TextWorld of their own, change one property and compare the parts. Where minSize or the
 * dirty flag is compared, a frame runs first, so that the layout is current and earlier changes no
 * longer count as pending.
 */
#include "gui/toolkit/push_button.h"

#include <memory>

#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/icon_buttons.h"
#include "text_fixture.h"

namespace quillon::text_test {
namespace {

constexpr char32_t kGear = 0xF013;

// The kind decides both fonts: kind 2 takes its icon from slot 21 and its caption from slot 8,
// while kinds 0, 1 and 7 share slots 15 and 3. The constant passed as the icon slot is only a
// request for that choice and is already resolved when the constructor returns, with no frame
// needed.
TEST(PushButton, KindsPickTheIconAndCaptionSlots) {
  struct Case {
    int16_t kind;
    int32_t iconSlot;
    int32_t captionSlot;
  };
  // The icon asks for the kind's slot (22); the caption comes from the kind.
  for (const Case& c : {Case{0, 15, 3}, Case{1, 15, 3}, Case{2, 21, 8}, Case{3, 18, 5},
                        Case{4, 19, 6}, Case{7, 15, 3}}) {
    TextWorld w;
    PushButton button(&w.context, {}, ButtonRecord{nullptr, c.kind, 0}, true,
                      button_looks::kIconSlotByKind, kGear);
    ASSERT_NE(button.glyph(), nullptr);
    ASSERT_NE(button.caption(), nullptr);
    // Caches are compared by address: the text has to hold the very cache the fonts return for
    // that slot.
    EXPECT_EQ(button.glyph()->run.cache, &w.context.fonts->cache(c.iconSlot)) << c.kind;
    EXPECT_EQ(button.caption()->run.cache, &w.context.fonts->cache(c.captionSlot)) << c.kind;
    // Icon first, caption second, both in the inner box.
    ASSERT_EQ(button.content.children.size(), 2u);
    EXPECT_EQ(button.content.children[0], button.icon);
    EXPECT_EQ(button.content.children[1], button.label);
    EXPECT_EQ(button.children.back(), &button.content);
    // Beside a caption the icon is not fitted.
    EXPECT_EQ(button.glyph()->fixedSize.x, kNotFixed);
  }
  // An icon slot given outright stays.
  TextWorld w;
  // Kind 3 would choose icon slot 18, but the explicit 12 wins. The false leaves the caption out,
  // so caption() is null.
  PushButton button(&w.context, {}, ButtonRecord{nullptr, 3, 0}, false, 12, kGear);
  EXPECT_EQ(button.glyph()->run.cache, &w.context.fonts->cache(12));
  EXPECT_EQ(button.caption(), nullptr);
}

TEST(PushButton, StateBitsReachTheParts) {
  TextWorld w;
  PushButton& button =
      w.make<PushButton>({10, 10}, {kNotFixed, kNotFixed}, ClickAction{},
                         ButtonRecord{nullptr, 0, 0}, true, button_looks::kIconSlotByKind, kGear);
  button.caption()->setText(U"Apply");
  w.frame();
  TextWidget& caption = *button.caption();
  // The toggled look: the caption shows the highlight byte.
  button.setToggled(true, false);
  // The second argument of setToggled decides for the caption alone; the button, its icon and the
  // inner box take the bit either way.
  EXPECT_TRUE(button.stateMask & kStateToggled);
  EXPECT_FALSE(caption.stateMask & kStateToggled);
  EXPECT_TRUE(button.icon->stateMask & kStateToggled);
  EXPECT_TRUE(button.content.stateMask & kStateToggled);
  // The button is toggled already and only the last argument differs, yet the call must still pass
  // the bit on to the caption.
  button.setToggled(true, true);
  EXPECT_TRUE(caption.stateMask & kStateToggled);
  // The focus look repaints a caption that holds a highlight.
  caption.addHighlight({0, 3});
  // Clears the dirty mark that the earlier changes left, so the one found after the focus change
  // can only come from that change.
  w.frame();
  EXPECT_FALSE(caption.dirty);
  button.setStateFlags(kStateFocus, true);
  EXPECT_TRUE(caption.stateMask & kStateFocus);
  EXPECT_TRUE(caption.dirty);
  button.setPressedLook(true);
  EXPECT_TRUE(button.icon->stateMask & kStatePressed);
  EXPECT_TRUE(caption.stateMask & kStatePressed);
}

// The same focus change runs with and without a highlight. The caption takes the focus bit both
// times, but becomes dirty only when it holds a highlight.
TEST(PushButton, TheFocusLookRepaintsOnlyACaptionWithAHighlight) {
  for (bool highlighted : {true, false}) {
    TextWorld w;
    PushButton& button =
        w.make<PushButton>({10, 10}, {kNotFixed, kNotFixed}, ClickAction{},
                           ButtonRecord{nullptr, 0, 0}, true, button_looks::kIconSlotByKind, kGear);
    TextWidget& caption = *button.caption();
    caption.setText(U"Apply");
    // Colours that ignore the focus bit: only the repaint rule can mark it.
    Style plain;
    Widget* parts[] = {&button, &button.content, button.icon, &caption};
    for (Widget* part : parts) part->setStyle(&plain);
    if (highlighted) caption.addHighlight({0, 3});
    w.frame();
    ASSERT_FALSE(caption.dirty);
    button.setStateFlags(kStateFocus, true);
    EXPECT_TRUE(caption.stateMask & kStateFocus);
    EXPECT_EQ(static_cast<bool>(caption.dirty), highlighted);
  }
}

TEST(LabeledButton, TheCaptionMarksTheSearchMatches) {
  TextWorld w;
  LabeledButton button(&w.context, {}, 0);
  button.setLabel(3, 3)->setText(U"Stereo Width");
  // The match ignores case. "Stereo " fills positions 0 to 6, so "WIDTH" is found from 7 up to,
  // but not including, 12.
  button.setFocusable("WIDTH", true);
  EXPECT_TRUE(button.focusable);
  auto* caption = static_cast<TextWidget*>(button.label);
  ASSERT_EQ(caption->highlights.size(), 1u);
  EXPECT_EQ(caption->highlights[0], (HighlightRange{7, 12}));
  // An empty search text counts as no match even though the second argument is still true: the
  // button stops being focusable and the old mark is removed.
  button.setFocusable("", true);
  EXPECT_FALSE(button.focusable);
  EXPECT_TRUE(caption->highlights.empty());
}

TEST(IconTextButton, CompactFixesBothGlyphLooksAndHidesTheCaption) {
  installGlyphPagePainter();
  TextWorld w;
  int clicks = 0;
  // The action pairs a pointer with a plain function that casts it back to int, so each click adds
  // one to the local counter.
  ClickAction count{&clicks, [](void* n, int32_t) { ++*static_cast<int*>(n); }};
  IconTextButton::Options options;
  options.firstGlyph = 0xF077;
  options.secondGlyph = 0xF078;
  options.frameFollows = true;
  IconTextButton& button = w.make<IconTextButton>({10, 10}, {kNotFixed, kNotFixed}, count, options);
  button.caption->setText(U"Expand");
  w.frame();
  const Point full = button.minSize;
  button.setCompactMode(true);
  w.frame();
  EXPECT_TRUE(button.caption->hidden);
  EXPECT_LT(button.minSize.x, full.x);
  EXPECT_EQ(button.frame, button_looks::compactDropDownFrame());
  // Compact mode fixes the width of both glyph pages, and leaving it has to release both again.
  for (GlyphPage* page : {&button.glyphs.first, &button.glyphs.second}) {
    EXPECT_NE(page->fixedSize.x, kNotFixed);
  }
  button.setCompactMode(false);
  w.frame();
  EXPECT_FALSE(button.caption->hidden);
  EXPECT_EQ(button.frame, button_looks::dropDownFrame());
  for (GlyphPage* page : {&button.glyphs.first, &button.glyphs.second})
    EXPECT_EQ(page->fixedSize.x, kNotFixed);
  // It acts on the press, while enabled.
  const Point inside{button.outerRect.x0 + 2, button.outerRect.y0 + 2};
  w.pointerAt(inside, Msg::PointerMove);
  EXPECT_EQ(w.pointerAt(inside, Msg::LeftPress), 1);
  EXPECT_EQ(clicks, 1);
  // Disabling stops the action although the pointer has not moved: the press returns 0 and the
  // count stays at 1.
  button.setEnabled(false);
  EXPECT_EQ(w.pointerAt(inside, Msg::LeftPress), 0);
  EXPECT_EQ(clicks, 1);

  // Glyphs only: no caption, and the switch does nothing.
  options.glyphsOnly = true;
  IconTextButton& glyphs = w.make<IconTextButton>({10, 60}, {kNotFixed, kNotFixed}, count, options);
  EXPECT_EQ(glyphs.caption, nullptr);
  EXPECT_EQ(glyphs.sizePolicy, (Point{3, 4}));
  glyphs.setCompactMode(true);
  // Without a caption there is nothing to hide, so the request for compact mode leaves
  // compactReady at 0.
  EXPECT_EQ(glyphs.compactReady, 0);
}

TEST(LabeledButton, CaptionTypesAndKindRecords) {
  struct Case {
    int type;
    int32_t mode;
    bool framed;
  };
  // Types 0 and 3 both cut the text off and differ only in the frame. The size policy is the same
  // for all four types.
  for (const Case& c : {Case{0, kTextCutOff, true}, Case{1, kTextWrapped, false},
                        Case{2, kTextUnbounded, false}, Case{3, kTextCutOff, false}}) {
    TextWorld w;
    LabeledButton button(&w.context, {}, 0);
    TextWidget* caption = button.setLabel(c.type, 3);
    ASSERT_EQ(button.label, caption);
    EXPECT_EQ(caption->parent, &button);
    EXPECT_EQ(caption->mode, c.mode) << c.type;
    EXPECT_EQ(caption->frame != nullptr, c.framed) << c.type;
    EXPECT_EQ(caption->sizePolicy, (Point{4, 3}));
  }
  // Kind 0, kind 1 and the compact kinds with a caption from the kind have
  // frames of their own; the compact kinds without one have none.
  TextWorld w;
  const FrameRecord* frames[6];
  int n = 0;
  // The second value tells whether the caption comes from the kind. Kind 3 appears with both
  // values, because its frame depends on that as well as on the kind.
  for (auto [kind, fromKind] : {std::pair<int16_t, bool>{0, false},
                                {1, false},
                                {2, true},
                                {3, true},
                                {4, true},
                                {3, false}}) {
    LabeledButton button(&w.context, {}, kind, 0, fromKind);
    frames[n++] = button.frame;
  }
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_NE(frames[2], frames[3]);
  // Entries 3 and 4 are kinds 3 and 4 with a caption from the kind, which share one frame record;
  // entry 5 is kind 3 without it.
  EXPECT_EQ(frames[3], frames[4]);
  EXPECT_EQ(frames[5], nullptr);
  // Two pointers also differ when one of them is null, so the comparisons above need this check to
  // show that real frames were compared.
  for (int i = 0; i < 5; ++i) EXPECT_NE(frames[i], nullptr);
}

// A button whose press needs the hover, which a holder that does not yield
// keeps.
class CountingButton : public Button {
 public:
  explicit CountingButton(WidgetContext* context) : Button(context, 0), face(context, {20, 10}) {
    addChild(&face);
    face.updateVisibility();
  }
  // The face member is destroyed before the Button base, so it leaves the child list while that
  // list still exists.
  ~CountingButton() override { removeChild(&face, true); }
  int activate() override { return ++activations; }
  widget_test::Leaf face;
  int activations = 0;
};

TEST(Button, PressNeedsThePointerTargetAndTheHover) {
  widget_test::WidgetWorld w;
  CountingButton button(&w.context);
  button.setPosition({10, 10});
  w.root.addChild(&button);
  button.updateVisibility();
  w.frame();
  // Holding the hover is not enough without being the press's target.
  button.takeHover();
  // press() is called directly, with no pointer event to make the button the target, so it returns
  // 0 despite the hover.
  EXPECT_EQ(button.press(), 0);
  EXPECT_EQ(button.activations, 0);
  // A holder that refuses to yield keeps the hover: no action.
  widget_test::Leaf& holder = w.add(w.root, {60, 80, 60, 80});
  holder.yields = false;
  holder.takeHover();
  // The point lies on the button's face, 20 x 10 from (10, 10), so the press fails because of the
  // hover and not because it missed. The same press succeeds once the holder yields.
  EXPECT_EQ(w.pointerAt({15, 15}, Msg::LeftPress), 0);
  EXPECT_EQ(button.activations, 0);
  holder.yields = true;
  EXPECT_EQ(w.pointerAt({15, 15}, Msg::LeftPress), 1);
  EXPECT_EQ(button.activations, 1);
  // The button is a local declared after the world and dies first, so the root has to let go of it
  // here.
  w.root.removeChild(&button, true);
}

TEST(GlyphButton, CompactShowsTheIconAloneAndBack) {
  struct Case {
    int16_t style;
    bool framesChange;
  };
  // Style 0 keeps its frame in compact mode, while style 2 changes to another one.
  for (const Case& c : {Case{0, false}, Case{2, true}}) {
    TextWorld w;
    GlyphButton::Options options;
    options.glyph = kGear;
    options.withLabel = true;
    options.style = c.style;
    GlyphButton& button =
        w.make<GlyphButton>({10, 10}, {kNotFixed, kNotFixed}, ClickAction{}, options);
    static_cast<TextWidget*>(button.label)->setText(U"Settings");
    w.frame();
    const FrameRecord* before = button.frame;
    const Point full = button.minSize;
    button.setCompactMode(true);
    w.frame();
    EXPECT_TRUE(button.label->hidden);
    // The icon is fitted only while it stands alone; once the label is back, its fixed width has
    // to be released too.
    EXPECT_TRUE(button.glyph()->fitted);
    EXPECT_LT(button.minSize.x, full.x);
    EXPECT_EQ(button.frame != before, c.framesChange) << c.style;
    button.setCompactMode(false);
    w.frame();
    EXPECT_FALSE(button.label->hidden);
    EXPECT_FALSE(button.glyph()->fitted);
    EXPECT_EQ(button.glyph()->fixedSize.x, kNotFixed);
    if (!c.framesChange) {
      EXPECT_EQ(button.frame, before);
    }
  }
  // An icon-only button ignores the switch.
  TextWorld w;
  GlyphButton::Options options;
  options.glyph = kGear;
  GlyphButton& icon = w.make<GlyphButton>({10, 10}, {kNotFixed, kNotFixed}, ClickAction{}, options);
  w.frame();
  const Point size = icon.minSize;
  icon.setCompactMode(true);
  w.frame();
  // With no label the button is in its icon-only form from the start: the switch changes neither
  // compactReady nor the size, and the glyph is fitted anyway.
  EXPECT_EQ(icon.compactReady, 0);
  EXPECT_EQ(icon.minSize, size);
  EXPECT_TRUE(icon.glyph()->fitted);
}

}  // namespace
}  // namespace quillon::text_test
