/*
 * Checks glyph caching, kerning, frame records and font file loading, mostly through FontSet. A
 * FontSet takes a folder, and relayout() turns its dpi, zoom and frameStyle into glyph caches per
 * slot and a table of frame records. Tests that leave those settings alone share one set; those
 * that change them, hold its lock or need font files on disk build their own. Values are set first
 * and read back after relayout(), since the caches and records follow only then.
 */
#include "gui/fonts/font_set.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "font_fixture.h"
#include "gui/fonts/builtin_fonts.h"

namespace quillon {
namespace {

TEST(Kerning, WholePixelsAndWhatIsStored) {
  struct Case {
    long in;
    int32_t pixels;
    bool stored;
  };
  // Input is in 64ths of a pixel and is floored, not truncated: -65 / 64 is -1.02 and gives -2,
  // while 63 gives 0. Results of 0 and -1 are both reported as not to be stored, so -32 and -64
  // yield -1 pixel and false.
  const Case cases[] = {{-32, -1, false}, {-65, -2, true}, {64, 1, true},  {0, 0, false},
                        {-64, -1, false}, {-1, -1, false}, {63, 0, false}, {-129, -3, true}};
  for (const Case& c : cases) {
    // Starts at a value no case expects, which shows that the pixels are written even when the
    // function returns false.
    int32_t k = 99;
    EXPECT_EQ(kerningToStore(c.in, &k), c.stored) << c.in;
    EXPECT_EQ(k, c.pixels) << c.in;
  }
}

TEST(Kerning, StoredEntriesAgreeWithTheFace) {
  // Every pair of capitals and lower-case letters of the large text slot:
  // the cache's entry is FreeType's kerning in whole pixels, asked here
  // directly, and absent exactly where that is 0 or -1.
  GlyphCache& c = sharedFontSet().cache(7);
  int stored = 0;
  for (uint32_t a = 'A'; a <= 'z'; ++a) {
    // The range also takes in the six punctuation marks between 'Z' and 'a', making 58 x 58 pairs.
    for (uint32_t b = 'A'; b <= 'z'; ++b) {
      const Glyph& ga = *c.direct[a];
      const Glyph& gb = *c.direct[b];
      FT_Vector v{};
      ASSERT_EQ(FT_Get_Kerning(ga.face, ga.index, gb.index, FT_KERNING_DEFAULT, &v), 0);
      const long pixels = static_cast<long>(std::floor(v.x / 64.0));
      const int32_t expected = pixels == 0 || pixels == -1 ? 0 : static_cast<int32_t>(pixels);
      // The entry belongs to the right-hand glyph and is looked up by the character code on its
      // left, so the order of a and b matters.
      EXPECT_EQ(gb.kerningAfter(a), expected) << char(a) << char(b);
      stored += expected != 0;
    }
  }
  // Without this count the loop would also pass for a face with no kerning at all, where both
  // sides are 0 for every pair.
  EXPECT_GT(stored, 20);  // "To", "Te", "Yo" ... are kerned by whole pixels
  EXPECT_LT(c.direct['o']->kerningAfter('T'), 0);
}

TEST(FontSet, FirstLayoutOpensEverySlot) {
  FontSet& fonts = sharedFontSet();
  EXPECT_EQ(fonts.relayoutPending, 0);
  for (int s = 0; s < FontSet::kSlots; ++s) {
    const GlyphCache& c = fonts.cache(s);
    ASSERT_TRUE(c.opened) << s;
    EXPECT_EQ(c.pointSize, fonts.slotPointSize(s)) << s;
    for (const auto& g : c.direct) ASSERT_NE(g, nullptr) << s;
    EXPECT_EQ(c.lineSpan % 2, 0) << s;
    EXPECT_GE(c.lineSpan, c.ascender - c.descender) << s;
    EXPECT_GT(c.ascender, 0) << s;
    EXPECT_LE(c.descender, 0) << s;
    EXPECT_EQ(c.ellipsisWidth, 3 * c.direct['.']->advance) << s;
  }
  // Point sizes of the slot table at the default base sizes.
  const float sizes[FontSet::kSlots] = {6,  10, 10, 12, 12, 14, 18, 24, 12, 12, 14, 12,
                                        12, 12, 12, 16, 16, 12, 16, 18, 24, 12, 16};
  for (int s = 0; s < FontSet::kSlots; ++s) EXPECT_EQ(fonts.slotPointSize(s), sizes[s]) << s;
  // A space: a bitmap record without coverage, and an advance.
  const Glyph& space = *fonts.cache(3).direct[' '];
  EXPECT_EQ(space.bitmap.coverage, nullptr);
  EXPECT_GT(space.advance, 0);
  // 12 points at 96 DPI: 16 pixels to the em; the capital O of the text face
  // is about 0.73 em tall.
  const GlyphBitmap& o = fonts.cache(3).direct['O']->bitmap;
  // 0.73 x 16 pixels is 11.7, hence 12 rows, with one row of room for rasterizing.
  EXPECT_NEAR(o.rows, 12, 1);
  // Half the height left over in the line, rounded down, is added to the glyph's top: a span of 22
  // with 12 rows adds 5, with 13 rows 4.
  EXPECT_EQ(fonts.cache(3).capOffset,
            o.top + static_cast<int32_t>(std::floor((fonts.cache(3).lineSpan - o.rows) * 0.5)));
}

TEST(FontSet, LatinGreekAndCyrillicHaveNoMissingGlyph) {
  const std::u32string texts[] = {
      U"AaZz ÄÖÜäöüß àéèêëïîôùûç ñ ÅåØøÆæ ŁłŚśŻżĆćĞğİıŞşŐőŰű Œœ €",
      U"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ αβγδεζηθικλμνξοπρστυφχψωςάέήίόύώ",
      U"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя ЄІЇҐєіїґ"};
  FontSet& fonts = sharedFontSet();
  for (int s = 0; s <= 9; ++s) {  // the text slots but the LCD ones
    for (const std::u32string& text : texts) {
      for (char32_t ch : text) {
        if (ch == U' ') continue;
        // Index 0 is a face's missing glyph in FreeType, so any other index means that the face
        // chosen has the character.
        EXPECT_NE(fonts.cache(s).glyphFor(ch)->index, 0u)
            << "slot " << s << " U+" << std::hex << static_cast<uint32_t>(ch);
      }
    }
  }
  // The LCD face shows the programme service name: capitals and digits.
  for (char ch : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-+")) {
    EXPECT_NE(fonts.cache(10).glyphFor(static_cast<uint8_t>(ch))->index, 0u) << ch;
  }
}

TEST(FontSet, MissingCharacterTakesTheFallbackFace) {
  FontSet& fonts = sharedFontSet();
  // U+2200 (for all) is in the fallback face only.
  GlyphCache& c = fonts.cache(3);
  // If the primary face had the character, the lookup would never reach the fallback and the
  // checks below would prove nothing.
  ASSERT_EQ(FT_Get_Char_Index(c.face, 0x2200), 0u);
  const Glyph* g = c.glyphFor(0x2200);
  EXPECT_NE(g->index, 0u);
  EXPECT_EQ(g->face, c.fallbackFaces[2]);
  // In no face at all: the primary face's missing glyph, cached as well.
  const Glyph* none = c.glyphFor(0x10FFFD);
  EXPECT_EQ(none->index, 0u);
  EXPECT_EQ(none->face, c.face);
  EXPECT_EQ(c.glyphFor(0x10FFFD), none);
}

TEST(FontSet, RelayoutRebuildsOnlyWhatChanged) {
  // A set of its own, because the test changes the zoom and counts the overflow entries exactly;
  // lookups by other tests would add to those of the shared set.
  FontSet fonts("/nonexistent-font-folder/");
  ASSERT_TRUE(fonts.relayout());
  GlyphCache& c = fonts.cache(3);
  const Glyph* euro = c.glyphFor(0x20AC);
  const Glyph* omega = c.glyphFor(0x3C9);
  EXPECT_EQ(c.glyphFor(0x20AC), euro);
  const Glyph* a = c.direct['a'].get();
  const int32_t advance = c.direct['m']->advance;

  // The same values again: nothing is rebuilt.
  fonts.dpi = 96;
  ASSERT_TRUE(fonts.relayout());
  EXPECT_EQ(c.direct['a'].get(), a);
  EXPECT_EQ(c.glyphFor(0x20AC), euro);

  fonts.zoom = 2.0f;
  ASSERT_TRUE(fonts.relayout());
  // Repeated lookups of the euro left one entry. The rebuild keeps the characters in the order
  // they were first asked for, not by code: 0x20AC stays ahead of 0x3C9. Codes are compared here,
  // as the old glyph pointers need not survive a rebuild.
  ASSERT_EQ(c.overflow.size(), 2u);
  EXPECT_EQ(c.overflow[0]->code, 0x20ACu);
  EXPECT_EQ(c.overflow[1]->code, 0x3C9u);
  // Advances are integers rounded at each size, so twice the old one can be off by one.
  EXPECT_NEAR(c.direct['m']->advance, 2 * advance, 1);
  EXPECT_EQ(c.sizeScale, 2.0f);
  (void)omega;
}

TEST(FontSet, FrameRecordsFollowTheUnit) {
  struct Case {
    int32_t dpi;
    float zoom;
    int32_t frameStyle;
    int32_t gap;
    int32_t style;
  };
  // gap = ceil(7 x dpi / 96 x zoom), computed by hand.
  const Case cases[] = {{96, 1.0f, 3, 7, 3},
                        {144, 1.0f, 3, 11, 3},
                        {96, 1.5f, 5, 11, 5},
                        {120, 1.0f, 6, 9, 0},
                        {192, 1.0f, 3, 14, 3}};
  FontSet fonts("/nonexistent-font-folder/");
  // One set runs through all the cases, so each relayout has to replace the previous gap, also
  // when it shrinks from 11 to 9.
  for (const Case& c : cases) {
    fonts.dpi = c.dpi;
    fonts.zoom = c.zoom;
    fonts.frameStyle = c.frameStyle;
    ASSERT_TRUE(fonts.relayout());
    const auto& r = fonts.frameRecords;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[0].insets[i], c.gap) << c.dpi;
    EXPECT_EQ(r[0].set[1], 1);
    EXPECT_EQ(r[0].set[4], 0);
    EXPECT_EQ(r[1].spacing[0], c.gap);
    EXPECT_EQ(r[1].spacing[1], c.gap);
    EXPECT_EQ(r[1].set[1], 0);
    EXPECT_EQ(r[2].spacing[0], c.gap);
    EXPECT_EQ(r[2].style, c.style);
    EXPECT_EQ(r[2].set[5], 1);
    EXPECT_EQ(r[104], FrameSpec{});
    EXPECT_EQ(r[104].point[0], -1000);
  }
}

TEST(FrameSpec, MergeCopiesOnlySetGroups) {
  FrameSpec d;
  d.setInsets(3);
  d.point[0] = 5;
  d.point[1] = 6;
  // The point is written directly, so its flag is set by hand; the merge must keep it although the
  // source has no point.
  d.set[3] = 1;
  FrameSpec s;
  s.setSpacing(1, 2);
  s.setStyle(4);
  s.insets[0] = 99;  // not set: must not travel
  d.merge(s);
  EXPECT_EQ(d.insets[0], 3);
  EXPECT_EQ(d.point[0], 5);
  EXPECT_EQ(d.spacing[1], 2);
  EXPECT_EQ(d.style, 4);
  const uint8_t set[6] = {0, 1, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d.set[i], set[i]) << i;
}

TEST(FontSet, CeilOfPositiveProducts) {
  // The exact 11.0 and 7.0 rule out a shortcut that truncates and adds one.
  const std::pair<float, int32_t> cases[] = {{10.5f, 11}, {11.0f, 11}, {0.1f, 1}, {7.0f, 7}};
  for (auto [in, out] : cases) EXPECT_EQ(ceilPositive(in), out) << in;
}

TEST(FontSet, RelayoutWithoutTheLockStaysPending) {
  FontSet fonts("/nonexistent-font-folder/");
  pthread_t holder;
  struct Shared {
    FontSet* fonts;
    int locked = 0;
    int release = 0;
  } shared{&fonts};
  // Another thread holds the lock, so the outcome does not depend on whether the mutex lets its
  // owner lock it again. A failed creation must end the test here, or the wait for the locked flag
  // would never finish.
  ASSERT_EQ(pthread_create(
                &holder, nullptr,
                [](void* p) -> void* {
                  auto* s = static_cast<Shared*>(p);
                  pthread_mutex_lock(&s->fonts->lock);
                  // Set only once the mutex is held, so the relayout below cannot get in first.
                  __atomic_store_n(&s->locked, 1, __ATOMIC_SEQ_CST);
                  while (!__atomic_load_n(&s->release, __ATOMIC_SEQ_CST)) usleep(1000);
                  pthread_mutex_unlock(&s->fonts->lock);
                  return nullptr;
                },
                &shared),
            0);
  while (!__atomic_load_n(&shared.locked, __ATOMIC_SEQ_CST)) usleep(1000);
  // The holder is released only after this call, so a relayout that waited without limit would
  // hang the test.
  EXPECT_FALSE(fonts.relayout(50));
  EXPECT_EQ(fonts.relayoutPending, 1);
  EXPECT_FALSE(fonts.cache(0).opened);
  // Has to come before the join, which otherwise waits for a thread that is still polling this
  // flag.
  __atomic_store_n(&shared.release, 1, __ATOMIC_SEQ_CST);
  pthread_join(holder, nullptr);
  EXPECT_TRUE(fonts.relayout(50));
  EXPECT_EQ(fonts.relayoutPending, 0);
}

class FontFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs in parallel, and tests within one run, out of each
    // other's files.
    folder_ = std::filesystem::temp_directory_path() /
              ("quillon-fonts-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void write(const std::string& name, const unsigned char* data, size_t size) {
    // The temporary stream is destroyed at the end of the statement, which closes the file, so it
    // is complete before a FontSet looks for it.
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The slash is needed because file names are appended to the folder string as they are.
  std::string folder() const { return folder_.string() + "/"; }
  std::filesystem::path folder_;
};

TEST_F(FontFolder, FileReplacesItsFace) {
  // The monospaced built-in face saved as the regular text face: slots of
  // face 0 then give "i" and "m" one advance.
  const int mono = builtinFontIndex("Consolas.ttf");
  write("segoeui.ttf", builtinFontBlob() + kBuiltinFontOffsets[mono], kBuiltinFontSizes[mono]);
  FontSet fonts(folder());
  // Null data with a path marks a face to be read from disk; built-in faces have their data set.
  EXPECT_EQ(fonts.files[0].data, nullptr);
  EXPECT_EQ(fonts.files[0].path, folder() + "segoeui.ttf");
  EXPECT_NE(fonts.files[1].data, nullptr);  // the other faces stay built in
  ASSERT_TRUE(fonts.relayout());
  EXPECT_EQ(fonts.cache(3).direct['i']->advance, fonts.cache(3).direct['m']->advance);
  // The counterpart: slot 2 draws on another face and must stay proportional.
  EXPECT_NE(fonts.cache(2).direct['i']->advance, fonts.cache(2).direct['m']->advance);
}

TEST_F(FontFolder, UnreadableFileFallsBackToTheBuiltInFace) {
  const unsigned char junk[] = "not a font at all";
  write("segoeuib.ttf", junk, sizeof junk);
  FontSet fonts(folder());
  // The constructor accepts the file without parsing it; the failure comes to light in relayout(),
  // which then puts the built-in data in this entry.
  EXPECT_EQ(fonts.files[1].data, nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(fonts.relayout());
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("segoeuib.ttf cannot be read"), std::string::npos) << message;
  // The second search starts one character past the first hit, so it finds only a repeated
  // message.
  EXPECT_EQ(message.find("cannot be read", message.find("cannot be read") + 1), std::string::npos)
      << "one message, not one per slot: " << message;
  EXPECT_NE(fonts.files[1].data, nullptr);
  EXPECT_NE(fonts.cache(2).face, nullptr);
  EXPECT_NE(fonts.cache(2).direct['A']->index, 0u);
}

}  // namespace
}  // namespace quillon
