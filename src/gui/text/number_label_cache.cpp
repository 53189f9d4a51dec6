/*
 * Finds or builds the glyph run of an integer label, with separate stores for plain and percent
 * labels. A hit is measured again in place, and a miss is laid out through GlyphRun and stored.
 */
#include "gui/text/number_label_cache.h"

#include <algorithm>
#include <cstdio>

#include "gui/fonts/font_set.h"
#include "gui/text/glyph_run.h"

namespace quillon {

NumberLabelCache::NumberLabelCache(FontSet& fontSet) : fontSet_(fontSet) {}
// Defined here because destroying the unique_ptrs needs the complete GlyphRun type.
NumberLabelCache::~NumberLabelCache() = default;

GlyphRun* NumberLabelCache::label(int32_t value, int32_t kind) {
  const bool percent = kind == 2;
  // Keys and runs are parallel vectors: a key's index is its run's index, so both must grow
  // together.
  auto& keys = percent ? percentKeys_ : plainKeys_;
  auto& runs = percent ? percentRuns_ : plainRuns_;
  const auto found = std::find(keys.begin(), keys.end(), value);
  if (found != keys.end()) {
    GlyphRun& run = *runs[static_cast<size_t>(found - keys.begin())];
    const GlyphCache& c = *run.cache;
    int32_t penX = 0;
    int32_t lineTop = 0;
    int32_t widest = 0;
    uint32_t previous = 0;
    // This repeats appendGlyph's walk over the stored codes, so positions follow the cache's
    // present glyph sizes.
    for (RunEntry& e : run.entries) {
      if (e.code == 10) {
        widest = std::max(widest, penX);
        lineTop += c.lineHeight;
        penX = 0;
        previous = 0;
      } else {
        const Glyph* glyph = run.cache->glyphFor(static_cast<uint32_t>(e.code));
        if (previous != 0) penX += glyph->kerningAfter(previous);
        penX += glyph->advance;
        previous = static_cast<uint32_t>(e.code);
      }
      e.penX = penX;
      e.lineTop = lineTop;
    }
    run.measuredWidth = std::max(widest, penX);
    run.measuredHeight = lineTop + c.lineSpan;
    return &run;
  }
  // Digits, a minus sign and "%": ASCII, so each byte is one character.
  char text[16];
  // The longest text, "-2147483648%", takes 12 characters and the terminator, which fits the
  // buffer.
  const int length = std::snprintf(text, sizeof text, percent ? "%d%%" : "%d", value);
  auto run = std::make_unique<GlyphRun>(&fontSet_.cache(0));
  run->alphaOverride = 0xFF;
  run->measuredHeight = run->cache->lineSpan;
  LayoutCursor cursor;
  cursor.cache = run->cache;
  for (int i = 0; i < length; ++i) run->appendGlyph(static_cast<unsigned char>(text[i]), cursor);
  run->truncate(static_cast<size_t>(length));
  run->measuredWidth = std::max(cursor.widest, cursor.penX);
  run->measuredHeight = cursor.lineTop + run->cache->lineSpan;
  keys.push_back(value);
  runs.push_back(std::move(run));
  // The vector may move its pointers as it grows, but the runs stay put, so pointers handed out
  // earlier remain good.
  return runs.back().get();
}

}  // namespace quillon
