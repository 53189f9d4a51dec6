#include "gui/toolkit/drop_down_button.h"

#include "gui/toolkit/button_looks.h"
#include "popup_fixture.h"

namespace quillon::popup_test {
namespace {

constexpr char32_t kWarning = 0xF071;

TEST(DropDownButton, WithoutIconOrTextItHasNoPartsAndKeepsItsFrame) {
  PopupWorld w;
  DropDownButton plain(&w.context, ButtonRecord{&w.layer, 1, 0}, U"", false, 0, 15);
  EXPECT_TRUE(plain.children.empty());
  EXPECT_EQ(plain.frame, nullptr);
  EXPECT_EQ(plain.iconLabel, nullptr);
  EXPECT_EQ(plain.valueText, nullptr);
  // An icon alone stays fitted along the record's axis.
  DropDownButton icon(&w.context, ButtonRecord{&w.layer, 1, 1}, U"", false, kWarning, 15);
  ASSERT_NE(icon.iconLabel, nullptr);
  EXPECT_TRUE(icon.iconLabel->fitted);
  EXPECT_EQ(icon.iconLabel->fittedAxis, 1);
}

TEST(DropDownButton, TheWideStyleDiffersFromTheCompactOne) {
  struct Case {
    int16_t style;
    uint8_t wide;
    const FrameRecord* frame;
    int32_t keepChars;
    int32_t mode;
  };
  for (const Case& c : {Case{2, 1, button_looks::wideDropDownFrame(), 3, kTextUnbounded},
                        Case{1, 0, button_looks::compactDropDownFrame(), 0, kTextCutOff}}) {
    PopupWorld w;
    ButtonRecord record{&w.layer, 1, 0};
    record.style = c.style;
    DropDownButton button(&w.context, record, U"Stereo", true, kWarning, 15);
    EXPECT_EQ(button.wideStyle, c.wide);
    EXPECT_EQ(button.frame, c.frame);
    ASSERT_NE(button.valueText, nullptr);
    EXPECT_EQ(button.valueText->text, U"Stereo");
    EXPECT_EQ(button.valueText->keepChars, c.keepChars);
    EXPECT_EQ(button.valueText->mode, c.mode);
    // Beside the text the icon keeps its natural size.
    EXPECT_FALSE(button.iconLabel->fitted);
    EXPECT_EQ(button.iconLabel->fixedSize.x, kNotFixed);
  }
}

TEST(DropDownButton, MarkedWhileChosenOrWhileCurrentAndClosed) {
  struct Case {
    bool chosen;
    bool current;
    bool markedClosed;
    bool markedOpen;
  };
  for (const Case& c : {Case{true, false, true, true}, Case{false, true, true, false},
                        Case{false, false, false, false}}) {
    PopupWorld w;
    ListChoiceButton button(&w.context, ButtonRecord{&w.layer, 1, 0}, U"A");
    button.choices.addTextItem(U"A", 1);
    w.place(button, {10, 20});
    button.chosen = c.chosen;
    button.current = c.current;
    button.updateMarkedLook();
    auto marked = [&](const Widget& part) { return (part.stateMask & kStateSelected) != 0; };
    EXPECT_EQ(marked(button), c.markedClosed);
    EXPECT_EQ(marked(*button.valueText), c.markedClosed);
    EXPECT_EQ(marked(button.popup), c.markedClosed);
    button.setOpen(true);
    EXPECT_EQ(marked(button), c.markedOpen);
    EXPECT_EQ(marked(*button.valueText), c.markedOpen);
    button.setOpen(false);
    EXPECT_EQ(marked(button), c.markedClosed);
  }
}

TEST(DropDownButton, CompactModeShowsTheArrowAlone) {
  for (bool firstOn : {true, false}) {
    PopupWorld w;
    DropDownButton button(&w.context, ButtonRecord{&w.layer, 1, 0}, U"A long value", true, kWarning,
                          15);
    w.place(button, {10, 20});
    const Point full = button.minSize;
    button.setCompactMode(firstOn);
    w.frame();
    // From the first call on, the minimum is the arrow's.
    EXPECT_TRUE(button.compactManaged);
    EXPECT_EQ(button.valueText->hidden, firstOn);
    const int32_t arrow = button.iconLabel->minSize.x;
    EXPECT_LT(button.minSize.x, full.x);
    EXPECT_LE(button.minSize.x, arrow + button.frame->horizontal() + button.frame->spacingX);
    button.setCompactMode(!firstOn);
    w.frame();
    EXPECT_EQ(button.valueText->hidden, !firstOn);
  }
}

TEST(DropDownButton, SearchMarksTheValueAndAnEmptyQueryClearsTheMatch) {
  PopupWorld w;
  DropDownButton button(&w.context, ButtonRecord{&w.layer, 1, 0}, U"Stereo wide", true, 0, 15);
  w.place(button, {10, 20});
  button.setFocusable("wide", true);
  EXPECT_TRUE(button.focusable);
  ASSERT_EQ(button.valueText->highlights.size(), 1u);
  EXPECT_EQ(button.valueText->highlights[0], (HighlightRange{7, 11}));
  button.setFocusable("", true);
  EXPECT_FALSE(button.focusable);
  EXPECT_TRUE(button.valueText->highlights.empty());
}

}  // namespace
}  // namespace quillon::popup_test
