#include "gui/toolkit/drop_down_button.h"

#include <array>
#include <memory>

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

// Three page rows, each shown or suppressed.
class FakeRows : public PageRows {
 public:
  FakeRows(std::array<bool, 3> suppressed, bool hidden) : suppressed(suppressed), hidden(hidden) {}
  bool rowsSuppressed() const override { return false; }
  bool rowsHidden() const override { return hidden; }
  int32_t rowCount() const override { return 3; }
  bool rowSuppressed(int32_t row) const override { return suppressed[row]; }
  std::array<bool, 3> suppressed;
  bool hidden;
};

TEST(NavigationItem, ShownWithItsPageOrWhileItsListOffersAnotherPage) {
  struct Case {
    bool withPage;
    bool itemSuppressed;
    std::array<bool, 3> rowsSuppressed;
    bool rowsHidden;
    bool expected;
  };
  // The item's own page is row 1.
  for (const Case& c : {Case{true, false, {true, false, true}, false, false},
                        Case{true, true, {true, false, true}, false, true},
                        Case{true, true, {false, false, true}, false, false},
                        Case{false, false, {true, true, true}, false, true},
                        Case{false, false, {true, true, false}, false, false},
                        Case{false, false, {false, false, false}, true, true},
                        Case{false, true, {true, false, true}, false, false}}) {
    PopupWorld w;
    Leaf page(&w.context, {10, 10});
    NavigationItem item(&w.context, ButtonRecord{&w.layer, 1, 0}, U"Page",
                        c.withPage ? &page : nullptr, 1,
                        std::make_unique<FakeRows>(c.rowsSuppressed, c.rowsHidden));
    item.setSuppressed(c.itemSuppressed);
    item.suppressionChanged(item.isSuppressed());
    EXPECT_EQ(item.isSuppressed(), c.expected)
        << c.withPage << c.itemSuppressed << c.rowsSuppressed[0] << c.rowsSuppressed[1]
        << c.rowsSuppressed[2] << c.rowsHidden;
  }
}

TEST(SpinDropDown, ValueTextsMakeRoomForTheLongestChoiceOnly) {
  PopupWorld w;
  SpinDropDown spin(&w.context, ButtonRecord{&w.layer, 1, 0}, U"Alpha");
  struct Step {
    const char32_t* text;
    int32_t chars;
  };
  int32_t value = 0;
  for (const Step& s :
       {Step{U"Alpha", 5}, Step{U"Be", 5}, Step{U"Epsilon and more", 16}, Step{U"Gamma", 16}}) {
    spin.choices.addTextItem(s.text, ++value);
    EXPECT_EQ(spin.valueText.minChars, s.chars) << value;
    EXPECT_EQ(spin.secondValueText.minChars, s.chars) << value;
  }
}

TEST(SpinDropDown, APressOnTheHeaderRowClosesAndARowChooses) {
  PopupWorld w;
  SpinDropDown spin(&w.context, ButtonRecord{&w.layer, 1, 0}, U"Alpha");
  spin.choices.addTextItem(U"Alpha", 1);
  spin.choices.addTextItem(U"Beta", 2);
  w.place(spin, {10, 20});
  w.pressAt(PopupWorld::centre(spin));
  w.frame();
  ASSERT_TRUE(spin.open);
  // The header row repeats the face: as high as the face inside its borders.
  EXPECT_EQ(spin.headerRow.size.y, spin.size.y - spin.frame->borderTop - spin.frame->borderBottom);
  EXPECT_EQ(spin.headerRow.parent, &spin.popup);
  EXPECT_EQ(spin.popup.children.front(), &spin.headerRow);
  w.pressAt(PopupWorld::centre(spin.headerRow));
  EXPECT_FALSE(spin.open);
  EXPECT_FALSE(spin.choices.hasCommitted);

  w.pressAt(PopupWorld::centre(spin));
  ASSERT_TRUE(spin.open);
  const Point beta = PopupWorld::centre(spin.choices.items[1]->itemWidget());
  w.pointerAt(beta, Msg::PointerMove);
  w.pressAt(beta);
  EXPECT_FALSE(spin.open);
  EXPECT_EQ(spin.choices.committedValue, 2);
}

}  // namespace
}  // namespace quillon::popup_test
