#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "gui/widgets/text_setting_entry.h"
#include "params/objects/text_params.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct EntryModelWorld : widgets_test::ModelWorld {
  // A plain text setting of the default model: editable here, no password,
  // not a search field, room for a few characters.
  PString* textSetting() {
    for (int32_t i = 0; i < model->count(); ++i) {
      auto* p = dynamic_cast<PString*>(model->at(i));
      if (p == nullptr || p->kind != TYPE_STRING || p->is_password != 0 || p->linked != nullptr)
        continue;
      if (p->id >= NOSAVEPARAM_SETTINGS_SEARCH_0 && p->id <= NOSAVEPARAM_SETTINGS_SEARCH_11)
        continue;
      if (!p->editableInView(0) || !p->settable || p->capacity < 8 || p->capacity > 200) continue;
      return p;
    }
    return nullptr;
  }
  int key(Msg code, char32_t typed = 0) {
    inputState().lastTypedChar = typed;
    return root.handleMessage(static_cast<int>(code));
  }
  // Opens an edit of the whole text and types a replacement.
  void type(TextSettingEntry& e, std::u32string_view text) {
    view.hoverWidget = &e.entry;
    view.hoverActive = 1;
    key(Msg::Return);
    e.entry.selectAll();
    key(Msg::Delete);
    for (char32_t c : text) key(Msg::Char, c);
  }
};

std::u32string wide(const char* utf8) {
  std::u32string out;
  utf8ToUtf32String(out, utf8);
  return out;
}

TEST(TextSettingEntry, TypedTextCommitsThroughTheItemAndIsShownBack) {
  EntryModelWorld w;
  PString* p = w.textSetting();
  ASSERT_NE(p, nullptr) << "the default model has no plain text setting";
  auto& e = w.place<TextSettingEntry>({10, 10}, p);
  EXPECT_EQ(e.entry.text, wide(p->live)) << "the entry starts from the stored text";
  EXPECT_EQ(e.parameter(), p);

  struct Case {
    const char32_t* typed;
    const char* stored;
  };
  for (const Case& c :
       {Case{U"Studio A", "Studio A"},
        Case{U"Z\u00fcrich \u00e9t\u00e9", "Z\xc3\xbcrich \xc3\xa9t\xc3\xa9"}, Case{U"", ""}}) {
    w.type(e, c.typed);
    w.key(Msg::Return);
    EXPECT_STREQ(p->live, c.stored);
    EXPECT_TRUE(e.entry.refusal.empty()) << e.entry.refusal;
    EXPECT_EQ(e.entry.editing, 0) << "a taken text closes the edit";
    w.refresh();
    EXPECT_EQ(e.entry.text, wide(c.stored));
  }

  // The same text again, or an edit closed unchanged, is no refusal.
  w.type(e, U"Studio B");
  w.key(Msg::Return);
  w.refresh();
  for (const char32_t* again : {U"Studio B", static_cast<const char32_t*>(nullptr)}) {
    if (again != nullptr) {
      w.type(e, again);
    } else {
      w.view.hoverWidget = &e.entry;
      w.view.hoverActive = 1;
      w.key(Msg::Return);
    }
    ASSERT_NE(e.entry.editing, 0);
    w.key(Msg::Return);
    EXPECT_TRUE(e.entry.refusal.empty()) << e.entry.refusal;
    EXPECT_EQ(e.entry.editing, 0);
    EXPECT_STREQ(p->live, "Studio B");
  }
}

TEST(TextSettingEntry, TheTextStandsClearOfItsCaption) {
  // The caption ends where its text does: without a gap the stored text
  // began right there ("Stream URL/tmp/programme.wav").
  EntryModelWorld w;
  PString* p = w.textSetting();
  ASSERT_NE(p, nullptr);
  auto& e = w.place<TextSettingEntry>({10, 10}, p);
  w.refresh();
  ASSERT_NE(e.caption, nullptr);
  ASSERT_GT(e.caption->run.measuredWidth, 0) << "the caption is laid out";
  const int32_t captionEnd = e.caption->outerRect.x0 + e.caption->run.measuredWidth;
  EXPECT_GE(e.entry.outerRect.x0 - captionEnd, 6)
      << "caption ends at " << captionEnd << ", the text starts at " << e.entry.outerRect.x0;
}

TEST(TextSettingEntry, ARefusedTextKeepsTheOldValueAndSaysWhy) {
  EntryModelWorld w;
  PString* p = w.textSetting();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->setText("Before"));
  w.refresh();
  auto& e = w.place<TextSettingEntry>({10, 10}, p);
  w.type(e, U"After");
  // The program locks the item while the user types.
  p->setActiveBase(p->activeBase, false);
  w.key(Msg::Return);
  EXPECT_STREQ(p->live, "Before");
  EXPECT_NE(e.entry.refusal.find("After"), std::string::npos) << e.entry.refusal;
  EXPECT_NE(e.entry.editing, 0) << "the typed text stays to be corrected";
  EXPECT_EQ(e.entry.text, U"After");
  p->setActiveBase(p->activeBase, true);
}

// The item stores at most its capacity in bytes, cut before a character
// that would not fit whole: a run of three-byte characters after a one- or
// two-byte prefix ends mid-character at the limit.
TEST(TextSettingEntry, TheItemsLimitCutsBetweenWholeCharacters) {
  EntryModelWorld w;
  PString* p = w.textSetting();
  ASSERT_NE(p, nullptr);
  auto& e = w.place<TextSettingEntry>({10, 10}, p);
  const int32_t capacity = p->capacity;
  const std::u32string prefix = (capacity - 1) % 3 != 0 ? U"a" : U"ab";
  std::u32string typed = prefix;
  while (static_cast<int32_t>(typed.size()) < capacity) typed += U'\u20ac';
  ASSERT_NE((capacity - static_cast<int32_t>(prefix.size())) % 3, 0);

  std::string expected(prefix.begin(), prefix.end());
  while (static_cast<int32_t>(expected.size()) + 3 <= capacity) expected += "\xe2\x82\xac";

  w.type(e, typed);
  EXPECT_EQ(e.entry.text, typed) << "the entry takes as many characters as the item has bytes";
  w.key(Msg::Return);
  EXPECT_TRUE(e.entry.refusal.empty()) << e.entry.refusal;
  EXPECT_EQ(std::string(p->live), expected);
  EXPECT_LT(static_cast<int32_t>(std::strlen(p->live)), capacity) << "the cut fell mid-character";
  w.refresh();
  EXPECT_EQ(e.entry.text, wide(expected.c_str()));

  // More characters than the item has bytes are not taken by the entry.
  w.type(e, typed + U"xyz");
  EXPECT_EQ(e.entry.length(), capacity);
  w.key(Msg::Escape);
}

TEST(TextSettingEntry, ItsListenerLeavesBeforeItGoes) {
  EntryModelWorld w;
  PString* p = w.textSetting();
  ASSERT_NE(p, nullptr);
  const int32_t before = p->shownWidgetCount;
  {
    TextSettingEntry e(&w.context, p, nullptr, true);
    w.root.addChild(&e);
    e.updateVisibility();
    w.frame();
    EXPECT_EQ(p->shownWidgetCount, before + 1);
    EXPECT_TRUE(p->bound);
    ASSERT_NE(e.caption, nullptr);
  }
  EXPECT_EQ(p->shownWidgetCount, before);
  // A change after the widget went reaches no freed listener.
  p->setText("Later");
  w.refresh();
}

}  // namespace
}  // namespace quillon
