/*
 * Turns characters into positioned entries and blends their glyphs into a canvas. A layout pass
 * carries a LayoutCursor from character to character: appendWord chooses line breaks,
 * appendFitting chooses where to cut, and both write through appendGlyph, which reuses entries
 * left by the previous pass. Drawing walks the entries again and works the pen out anew from the
 * glyph cache, so it does not read the stored positions. Each glyph is then blended through a
 * GlyphInk, whose tables must be prepared for the colour first.
 */
#include "gui/text/glyph_run.h"

#include <algorithm>
#include <cwctype>

#include "gui/draw/canvas.h"
#include "gui/fonts/font_set.h"

namespace quillon {

namespace {

const Glyph* lookUp(GlyphCache* cache, uint32_t code) {
  // The subtraction is unsigned, so code 0 wraps to a huge value and fails the test; codes 1 to
  // 127 may use the direct table, and an empty slot there falls through to glyphFor.
  if (code - 1 < 127 && cache->direct[code]) return cache->direct[code].get();
  return cache->glyphFor(code);
}

bool isBrightRgb(uint32_t r, uint32_t g, uint32_t b) {
  return 0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
             0.114f * static_cast<float>(b) >=
         186.0f;
}

constexpr char32_t kEllipsis[3] = {U'.', U'.', U'.'};

// Most runs of a frame share a few colours: the last ink made on this
// thread is kept (the GUI draws on its one loop thread).
const GlyphInk& inkFor(uint32_t colour, bool perPixel) {
  thread_local GlyphInk ink;
  thread_local uint32_t inkColour = 0;
  // -1 equals neither false nor true, so the first call prepares the ink even for colour 0, which
  // inkColour already holds.
  thread_local int inkPerPixel = -1;
  if (inkPerPixel != int{perPixel} || inkColour != colour) {
    ink.prepare(colour, perPixel);
    inkColour = colour;
    inkPerPixel = perPixel;
  }
  // The reference is to the one shared ink: a later call on this thread with another colour or
  // mode refills it, so use it before asking again.
  return ink;
}

}  // namespace

// The alpha byte is ignored. Pure green gives 0.587 x 255 = 149.7 and counts as dark; yellow gives
// 225.9 and counts as bright.
bool isBrightColour(uint32_t argb) {
  return isBrightRgb((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

const Glyph* GlyphRun::glyphOf(uint32_t code) const { return lookUp(cache, code); }

int32_t GlyphRun::appendGlyph(uint32_t code, LayoutCursor& cursor) {
  const auto at = static_cast<size_t>(cursor.index);
  const bool measureOnly = cursor.measureOnly & 1;
  const bool reuse = at < entries.size() && entries[at].code == static_cast<int32_t>(code);
  // Relaying "abc" as "axc" keeps entry 0 and cuts from entry 1, so "x" and "c" are pushed anew.
  // The min keeps the resize from growing the run with blank entries.
  if (!reuse && !measureOnly) entries.resize(std::min(entries.size(), at));
  GlyphCache* c = cursor.cache != nullptr ? cursor.cache : cache;
  if (code == 10) {
    // The widest value takes in a line when its break arrives, so a caller must still compare it
    // with penX for the last line.
    cursor.widest = std::max(cursor.widest, cursor.penX);
    cursor.lineTop += c->lineHeight;
    cursor.penX = 0;
    cursor.previous = 0;
  } else {
    const uint32_t shown = mask ? kBullet : code;
    const Glyph* glyph = lookUp(c, shown);
    if (cursor.previous != 0) cursor.penX += glyph->kerningAfter(cursor.previous);
    cursor.previous = shown;
    cursor.penX += glyph->advance;
  }
  cursor.index += 1;
  if (!measureOnly) {
    if (reuse) {
      // The same character again: only its place can have moved (another
      // size after a zoom step).
      entries[at].penX = cursor.penX;
      entries[at].lineTop = cursor.lineTop;
    } else {
      // The entry keeps the real code even under a mask, though the bullet was measured; draw
      // swaps the bullet in again.
      entries.push_back({static_cast<int32_t>(code), cursor.penX, cursor.lineTop, 0});
    }
  }
  return cursor.penX;
}

int32_t GlyphRun::appendWord(std::u32string_view text, size_t start, size_t end, int32_t maxWidth,
                             LayoutCursor& cursor) {
  end = std::min(end, text.size());
  if (start >= end) return cursor.penX;
  // The word is measured on local copies of the pen, so the cursor stays untouched until it is
  // known whether a break must come first.
  GlyphCache* c = cursor.cache != nullptr ? cursor.cache : cache;
  int32_t penX = cursor.penX;
  uint32_t previous = cursor.previous;
  bool lineTooWide = false;
  for (size_t i = start; i < end; ++i) {
    if (text[i] == 10) {
      // A word may hold newlines: each of its lines is tested at the newline that ends it, and its
      // last one after the loop.
      lineTooWide = lineTooWide || penX > maxWidth;
      penX = 0;
      previous = 0;
      continue;
    }
    const uint32_t shown = mask ? kBullet : text[i];
    const Glyph* glyph = lookUp(c, shown);
    if (previous != 0) penX += glyph->kerningAfter(previous);
    previous = shown;
    penX += glyph->advance;
  }
  // The test for a pen at 0 also ends the recursion below: after the break the pen is 0, so the
  // second call goes straight to laying out, however wide the word is.
  if (cursor.penX != 0 && (penX > maxWidth || lineTooWide)) {
    appendGlyph(10, cursor);
    if (std::iswblank(static_cast<wint_t>(text[start]))) return cursor.penX;
    return appendWord(text, start, end, maxWidth, cursor);
  }
  int32_t result = cursor.penX;
  for (size_t i = start; i < end; ++i) result = appendGlyph(text[i], cursor);
  return result;
}

int32_t GlyphRun::appendFitting(std::u32string_view text, LayoutCursor& cursor, int32_t boxWidth,
                                int32_t boxHeight, size_t firstChecked) {
  GlyphCache* c = cursor.cache != nullptr ? cursor.cache : cache;
  int32_t result = cursor.penX;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i < firstChecked) {
      result = appendGlyph(text[i], cursor);
      continue;
    }
    // The character is tried on a copy of the cursor that only measures, so one that does not fit
    // leaves no trace and the dots start from the old pen.
    LayoutCursor probe = cursor;
    probe.measureOnly |= 1;
    const int32_t probed = appendGlyph(text[i], probe);
    // With a box 100 wide and dots 12 wide, a character ending at 88 goes in and one ending at 89
    // brings the dots instead.
    if (std::max(probe.widest, probe.penX) > boxWidth - c->ellipsisWidth ||
        probe.lineTop + c->lineSpan > boxHeight) {
      for (char32_t dot : kEllipsis) result = appendGlyph(dot, cursor);
      return result;
    }
    // A measuring caller has no entries to write, so the probe's state is taken over instead of
    // measuring the character twice.
    if (cursor.measureOnly & 1) {
      probe.measureOnly = cursor.measureOnly;
      cursor = probe;
      result = probed;
    } else {
      result = appendGlyph(text[i], cursor);
    }
  }
  return result;
}

void GlyphRun::truncate(size_t count) { entries.resize(std::min(entries.size(), count)); }

void GlyphInk::prepare(uint32_t colour, bool contrastPerPixel) {
  perPixel = contrastPerPixel;
  colourBright = isBrightColour(colour);
  const float alpha = static_cast<float>(colour >> 24) * (1.0f / 255.0f);
  const uint32_t rgb = colour & 0xFFFFFFu;
  const uint32_t complement = 0xFFFFFFu - rgb;
  for (uint32_t level = 0; level < 256; ++level) {
    // The same float the glyph's coverage holds for this level.
    const float coverage = static_cast<float>(level) * (1.0f / 255.0f);
    const float v = std::clamp(coverage * alpha, 0.0f, 1.0f);
    const auto n = static_cast<uint32_t>(v * 255.0f);
    weight[level] = static_cast<uint8_t>(n);
    // Per channel (C x (N + 1)) >> 8, two channels per multiply: a channel
    // times 256 still fits its 16 bits.
    auto share = [n](uint32_t c) {
      // The + 1 lets full weight keep the channel exact: 255 x 256 >> 8 = 255. At n = 128 a
      // channel of 255 gives 255 x 129 >> 8 = 128.
      return ((((c & 0x00FF00FFu) * (n + 1)) >> 8) & 0x00FF00FFu) |
             ((((c & 0x0000FF00u) * (n + 1)) >> 8) & 0x0000FF00u) | n << 24;
    };
    this->share[level] = share(rgb);
    complementShare[level] = share(complement);
  }
}

void GlyphRun::draw(Canvas& canvas, int32_t x, int32_t y) const {
  if (cache == nullptr) return;
  int32_t penX = 0;
  int32_t lineY = 0;
  uint32_t previous = 0;
  // Highlighted text is drawn in plain white or black, whichever is on the text colour's side, and
  // with per-pixel contrast.
  const uint32_t highlightColour = isBrightColour(colour) ? 0xFFFFFFFFu : 0xFF000000u;
  // Highlighted characters have their own ink, filled at the first one met. Sharing the kept ink
  // would refill 256 levels at each change between highlighted and plain text.
  GlyphInk highlightInk;
  bool highlightReady = false;
  for (const RunEntry& e : entries) {
    if (e.code == 10) {
      lineY += cache->lineHeight;
      penX = 0;
      previous = 0;
      continue;
    }
    const uint32_t code = mask ? kBullet : static_cast<uint32_t>(e.code);
    const Glyph* glyph = glyphOf(code);
    if (previous != 0) penX += glyph->kerningAfter(previous);
    if (e.highlighted && !highlightReady) {
      highlightInk.prepare(highlightColour, true);
      highlightReady = true;
    }
    paint(canvas, *glyph, x + penX + glyph->bitmap.left,
          y + lineY + cache->capOffset - glyph->bitmap.top,
          e.highlighted ? highlightInk : inkFor(colour, contrast != 0));
    penX += glyph->advance;
    previous = code;
  }
}

void GlyphRun::drawGlyph(Canvas& canvas, const Glyph& glyph, int32_t originX, int32_t originY,
                         int32_t& penX, int32_t penY, int32_t yOffset, uint32_t textColour,
                         bool highlighted) const {
  // Neither kerning nor the bitmap's top is applied here: what the caller wants of them must
  // already be in penX and yOffset.
  paint(canvas, glyph, originX + penX + glyph.bitmap.left, originY + penY + yOffset,
        inkFor(textColour, contrast != 0 || highlighted));
  penX += glyph.advance;
}

void GlyphRun::paint(Canvas& canvas, const Glyph& glyph, int32_t left, int32_t top,
                     const GlyphInk& ink) {
  const GlyphBitmap& b = glyph.bitmap;
  if (!b.levels) return;
  // The glyph's box narrows the clip for the copy and is undone after.
  const Rect saved = canvas.intersectClip({left, left + b.width, top, top + b.rows});
  const Rect clip = canvas.clip;
  // The clip is put back before the early return below, so each way out leaves the canvas as it
  // was found.
  canvas.clip = saved;
  if (clip.empty()) return;
  for (int32_t y = clip.y0; y < clip.y1; ++y) {
    // The row pointer is shifted back by left, so the loop can index it with the canvas x.
    const uint8_t* levels = b.levels.get() + int64_t{y - top} * b.width - left;
    uint32_t* row = canvas.pixels + int64_t{y} * canvas.stride;
    for (int32_t x = clip.x0; x < clip.x1; ++x) {
      const uint32_t level = levels[x];
      const uint32_t n = ink.weight[level];
      if (n == 0) continue;
      const uint32_t d = row[x];
      // A pixel as bright, or as dark, as the ink takes the ink's complement, so the glyph stays
      // visible on its own colour.
      const bool complement = ink.perPixel && isBrightColour(d) == ink.colourBright;
      const uint32_t keep = 256 - n;
      // The two shares cannot carry into the next channel: at n = 128, white on white gives 128 +
      // (255 x 128 >> 8) = 128 + 127 = 255.
      row[x] = (complement ? ink.complementShare[level] : ink.share[level]) +
               ((((d & 0x00FF00FFu) * keep) >> 8) & 0x00FF00FFu) +
               ((((d >> 8) & 0x00FF00FFu) * keep) & 0xFF00FF00u);
    }
  }
}

}  // namespace quillon
