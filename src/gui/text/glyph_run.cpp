#include "gui/text/glyph_run.h"

#include <algorithm>
#include <cwctype>

#include "gui/draw/canvas.h"
#include "gui/fonts/font_set.h"

namespace quillon {

namespace {

const Glyph* lookUp(GlyphCache* cache, uint32_t code) {
  if (code - 1 < 127 && cache->direct[code]) return cache->direct[code].get();
  return cache->glyphFor(code);
}

bool isBrightRgb(uint32_t r, uint32_t g, uint32_t b) {
  return 0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
             0.114f * static_cast<float>(b) >=
         186.0f;
}

constexpr char32_t kEllipsis[3] = {U'.', U'.', U'.'};

}  // namespace

bool isBrightColour(uint32_t argb) {
  return isBrightRgb((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

const Glyph* GlyphRun::glyphOf(uint32_t code) const { return lookUp(cache, code); }

int32_t GlyphRun::appendGlyph(uint32_t code, LayoutCursor& cursor) {
  const auto at = static_cast<size_t>(cursor.index);
  const bool measureOnly = cursor.measureOnly & 1;
  const bool reuse = at < entries.size() && entries[at].code == static_cast<int32_t>(code);
  if (!reuse && !measureOnly) entries.resize(std::min(entries.size(), at));
  GlyphCache* c = cursor.cache != nullptr ? cursor.cache : cache;
  if (code == 10) {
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
      entries.push_back({static_cast<int32_t>(code), cursor.penX, cursor.lineTop, 0});
    }
  }
  return cursor.penX;
}

int32_t GlyphRun::appendWord(std::u32string_view text, size_t start, size_t end, int32_t maxWidth,
                             LayoutCursor& cursor) {
  end = std::min(end, text.size());
  if (start >= end) return cursor.penX;
  GlyphCache* c = cursor.cache != nullptr ? cursor.cache : cache;
  int32_t penX = cursor.penX;
  uint32_t previous = cursor.previous;
  bool lineTooWide = false;
  for (size_t i = start; i < end; ++i) {
    if (text[i] == 10) {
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
    LayoutCursor probe = cursor;
    probe.measureOnly |= 1;
    const int32_t probed = appendGlyph(text[i], probe);
    if (std::max(probe.widest, probe.penX) > boxWidth - c->ellipsisWidth ||
        probe.lineTop + c->lineSpan > boxHeight) {
      for (char32_t dot : kEllipsis) result = appendGlyph(dot, cursor);
      return result;
    }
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

void GlyphRun::draw(Canvas& canvas, int32_t x, int32_t y) const {
  if (cache == nullptr) return;
  int32_t penX = 0;
  int32_t lineY = 0;
  uint32_t previous = 0;
  const uint32_t highlightColour = isBrightColour(colour) ? 0xFFFFFFFFu : 0xFF000000u;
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
    drawGlyph(canvas, *glyph, x, y, penX, lineY, cache->capOffset - glyph->bitmap.top,
              e.highlighted ? highlightColour : colour, e.highlighted != 0);
    previous = code;
  }
}

void GlyphRun::drawGlyph(Canvas& canvas, const Glyph& glyph, int32_t originX, int32_t originY,
                         int32_t& penX, int32_t penY, int32_t yOffset, uint32_t textColour,
                         bool highlighted) const {
  const GlyphBitmap& b = glyph.bitmap;
  const int32_t left = originX + penX + b.left;
  const int32_t top = originY + penY + yOffset;
  penX += glyph.advance;
  if (!b.coverage) return;
  const Rect saved = canvas.intersectClip({left, left + b.width, top, top + b.rows});
  const Rect clip = canvas.clip;
  canvas.clip = saved;
  if (clip.empty()) return;
  const float alpha = static_cast<float>(textColour >> 24) * (1.0f / 255.0f);
  const uint32_t rgb = textColour & 0xFFFFFFu;
  const uint32_t complement = 0xFFFFFFu - rgb;
  const bool perPixel = contrast != 0 || highlighted;
  const bool colourBright = isBrightColour(textColour);
  for (int32_t y = clip.y0; y < clip.y1; ++y) {
    const float* coverage = b.coverage.get() + int64_t{y - top} * b.width - left;
    uint32_t* row = canvas.pixels + int64_t{y} * canvas.stride;
    for (int32_t x = clip.x0; x < clip.x1; ++x) {
      const float v = std::clamp(coverage[x] * alpha, 0.0f, 1.0f);
      const auto n = static_cast<uint32_t>(v * 255.0f);
      if (n == 0) continue;
      const uint32_t d = row[x];
      uint32_t c = rgb;
      if (perPixel && isBrightColour(d) == colourBright) c = complement;
      const uint32_t keep = 256 - n;
      const uint32_t r = ((((c >> 16) & 0xFF) * (n + 1)) >> 8) + ((((d >> 16) & 0xFF) * keep) >> 8);
      const uint32_t g = ((((c >> 8) & 0xFF) * (n + 1)) >> 8) + ((((d >> 8) & 0xFF) * keep) >> 8);
      const uint32_t bl = (((c & 0xFF) * (n + 1)) >> 8) + (((d & 0xFF) * keep) >> 8);
      const uint32_t a = n + (((d >> 24) * keep) >> 8);
      row[x] = (a << 24) | (r << 16) | (g << 8) | bl;
    }
  }
}

}  // namespace quillon
