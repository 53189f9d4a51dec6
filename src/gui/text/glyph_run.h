#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillon {

struct Canvas;
class GlyphCache;
struct Glyph;

// What one colour writes for each coverage level: the blend weight
// N = trunc(clamp(coverage x alpha / 255) x 255) and the colour's share of
// the pixel at that weight (its RGB and its complement's, N in the alpha).
struct GlyphInk {
  void prepare(uint32_t colour, bool contrastPerPixel);
  uint8_t weight[256];
  uint32_t share[256];
  uint32_t complementShare[256];
  bool perPixel = false;
  bool colourBright = false;
};

// One laid-out character: the pen x after it and the top of its line.
struct RunEntry {
  int32_t code = 0;  // UTF-32; 10 breaks the line
  int32_t penX = 0;
  int32_t lineTop = 0;
  uint8_t highlighted = 0;
};

// The state of one layout pass over a run.
struct LayoutCursor {
  uint32_t previous = 0;  // 0 at a line start: no kerning
  int32_t penX = 0;
  int32_t lineTop = 0;
  int32_t widest = 0;  // finished lines only
  int32_t index = 0;   // next entry to write
  uint8_t measureOnly = 0;
  GlyphCache* cache = nullptr;
};

// Colours the text is drawn in: bright when 0.299 R + 0.587 G + 0.114 B
// reaches 186.
bool isBrightColour(uint32_t argb);

// A text laid out with one glyph cache, drawn into a canvas. Laying out an
// unchanged text again reuses its entries; a changed character cuts the
// run there.
class GlyphRun {
 public:
  static constexpr char32_t kBullet = 0x2022;

  GlyphRun() = default;
  explicit GlyphRun(GlyphCache* glyphCache) : cache(glyphCache) {}
  virtual ~GlyphRun() = default;

  // Lays out one character; returns the pen x after it.
  int32_t appendGlyph(uint32_t code, LayoutCursor& cursor);
  // Lays out text[start, end) as one word, first breaking the line when the
  // word does not fit in maxWidth (a word wider than a whole line stands
  // alone on its line). A word starting with a blank at such a break is
  // dropped. Returns the pen x after the word.
  int32_t appendWord(std::u32string_view text, size_t start, size_t end, int32_t maxWidth,
                     LayoutCursor& cursor);
  // Lays out text into a box of (width, height), ending it with "..." where
  // the next character would leave no room for them; characters before
  // firstChecked go in unchecked. Returns the last appendGlyph result.
  int32_t appendFitting(std::u32string_view text, LayoutCursor& cursor, int32_t boxWidth,
                        int32_t boxHeight, size_t firstChecked);
  // Keeps the first count entries.
  void truncate(size_t count);

  // Draws the run with its top-left corner at (x, y).
  void draw(Canvas& canvas, int32_t x, int32_t y) const;
  // Draws one glyph with the pen at (originX + penX, originY + penY) and
  // advances penX.
  void drawGlyph(Canvas& canvas, const Glyph& glyph, int32_t originX, int32_t originY,
                 int32_t& penX, int32_t penY, int32_t yOffset, uint32_t colour,
                 bool highlighted) const;

  GlyphCache* cache = nullptr;
  uint8_t contrast = 0;
  uint8_t alphaOverride = 0xFF;  // 0xFF: none
  uint32_t colour = 0;
  int32_t measuredWidth = 0;
  int32_t measuredHeight = 0;
  uint8_t mask = 0;  // every character shown as a bullet
  std::vector<RunEntry> entries;

 private:
  const Glyph* glyphOf(uint32_t code) const;
  static void paint(Canvas& canvas, const Glyph& glyph, int32_t left, int32_t top,
                    const GlyphInk& ink);
};

}  // namespace quillon
