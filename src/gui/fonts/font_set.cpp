/*
 * Renders glyphs with FreeType into one cache per font slot and derives the shared frame records
 * from the same scale. The constructor chooses a disk file or built-in data for each face but
 * opens none. relayout, holding the lock, rebuilds the caches whose size inputs changed, then the
 * records, and tells the client; until it first runs, glyphs come out blank. glyphFor serves
 * drawing code and renders characters beyond the first 128 on demand. Its pointers last until the
 * cache is rebuilt or destroyed.
 */
#include "gui/fonts/font_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gui/fonts/builtin_fonts.h"
#include "gui/text/number_label_cache.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

// Font slot -> point size (base size index plus a step), primary face and
// fallback face (-1: none). Slots 0..11 are text, 12..21 icons.
struct SlotFaces {
  int8_t base;
  int8_t add;
  int8_t primary;
  int8_t fallback;
};
// base indexes FontSet::baseSizes; primary and fallback index kFaceNames. With the default sizes,
// slot 17, {3, -2, 4, -1}, is 14 - 2 = 12 points of fas.otf without a fallback.
constexpr SlotFaces kSlotTable[FontSet::kSlots] = {
    {0, 0, 0, 2},  {1, 0, 0, 2},  {1, 0, 1, 3},  {2, 0, 0, 2},  {2, 0, 1, 3},  {3, 0, 1, 3},
    {3, 4, 1, 3},  {4, 0, 0, 2},  {5, 0, 0, 2},  {2, 0, 7, 2},  {2, 2, 8, -1}, {5, 0, 8, -1},
    {1, 2, 4, -1}, {2, 0, 5, -1}, {2, 0, 4, -1}, {2, 4, 4, -1}, {2, 4, 6, -1}, {3, -2, 4, -1},
    {3, 2, 4, -1}, {3, 4, 4, -1}, {4, 0, 4, -1}, {5, 0, 4, -1}, {2, 4, 5, -1}};

constexpr int32_t kFaceKerningFlag = FT_FACE_FLAG_KERNING;

}  // namespace

const char* const FontSet::kFaceNames[kFaces] = {
    "segoeui.ttf", "segoeuib.ttf", "leelawadee.ttf", "leelawadee-bold.ttf", "fas.otf", "far.otf",
    "fab.otf",     "Consolas.ttf", "lcd.ttf"};

// The pixels are written even when the result is false. 64 gives 1 and is stored, -64 gives -1 and
// is dropped, -65 gives -2 and is stored.
bool kerningToStore(long kerning26_6, int32_t* pixels) {
  // An arithmetic shift is floor division by 64 for negative values too.
  const int32_t k = static_cast<int32_t>(kerning26_6 >> 6);
  *pixels = k;
  return k != 0 && k != -1;
}

int32_t ceilPositive(float value) {
  const int32_t whole = static_cast<int32_t>(value);
  return static_cast<float>(whole) < value ? whole + 1 : whole;
}

// --- Glyph ---

Glyph::Glyph(uint32_t glyphCode, GlyphCache& cache) : code(glyphCode), face(cache.face) {
  index = FT_Get_Char_Index(face, code);
  // The first fallback face that has the character wins; if none does, the primary face stays with
  // index 0. Code 0 is not searched for.
  if (index == 0 && code != 0) {
    for (FT_Face fallback : cache.fallbackFaces) {
      if (fallback == nullptr) continue;
      const uint32_t i = FT_Get_Char_Index(fallback, code);
      if (i != 0) {
        face = fallback;
        index = i;
        break;
      }
    }
  }
  if (face == nullptr) return;  // the cache was never opened
  if (face->face_flags & kFaceKerningFlag) {
    kernPair(*this, *this);
    for (const auto& g : cache.direct) {
      if (g && g->index != 0) {
        // Each order goes into the list of the glyph that comes second, so older glyphs gain
        // entries too when a new one arrives.
        kernPair(*g, *this);
        kernPair(*this, *g);
      }
    }
    for (const auto& g : cache.overflow) {
      if (g->code != code && g->index != 0) {
        kernPair(*g, *this);
        kernPair(*this, *g);
      }
    }
  }
  // 16.16 fixed point, where 0x10000 is 1.0. A transform stays with the face until replaced, so it
  // is set before each load.
  FT_Matrix identity = {0x10000, 0, 0, 0x10000};
  FT_Vector delta = {0, 0};
  FT_Set_Transform(face, &identity, &delta);
  // A glyph that fails to load keeps a zero advance and no bitmap, yet enters its cache, so it is
  // not tried again until a rebuild.
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) return;
  const FT_GlyphSlot slot = face->glyph;
  advance = static_cast<int32_t>(slot->advance.x >> 6);
  const FT_Bitmap& b = slot->bitmap;
  bitmap.width = static_cast<int32_t>(b.width);
  bitmap.rows = static_cast<int32_t>(b.rows);
  bitmap.left = slot->bitmap_left;
  bitmap.top = slot->bitmap_top;
  const int64_t count = int64_t{bitmap.width} * bitmap.rows;
  if (count >= 1 && b.buffer != nullptr) {
    bitmap.coverage = std::make_unique<float[]>(static_cast<size_t>(count));
    bitmap.levels = std::make_unique<uint8_t[]>(static_cast<size_t>(count));
    // Rows are taken back to back as they are in the gray rendering; its
    // pitch is the width for 8-bit bitmaps, read per row all the same.
    for (int32_t y = 0; y < bitmap.rows; ++y) {
      const unsigned char* row = b.buffer + int64_t{y} * b.pitch;
      float* out = bitmap.coverage.get() + int64_t{y} * bitmap.width;
      uint8_t* levels = bitmap.levels.get() + int64_t{y} * bitmap.width;
      for (int32_t x = 0; x < bitmap.width; ++x) {
        out[x] = row[x] * (1.0f / 255.0f);
        levels[x] = row[x];
      }
    }
  }
}

int32_t Glyph::kerningAfter(uint32_t previous) const {
  for (const KerningEntry& e : kerning) {
    if (e.previous == previous) return e.kerning;
  }
  return 0;
}

void Glyph::kernPair(const Glyph& a, Glyph& b) {
  FT_Vector v = {0, 0};
  if (FT_Get_Kerning(a.face, a.index, b.index, FT_KERNING_DEFAULT, &v) != 0) return;
  int32_t k = 0;
  if (!kerningToStore(v.x, &k)) return;
  // An existing entry is overwritten, so the list holds at most one per previous character and
  // kerningAfter can stop at the first match.
  for (KerningEntry& e : b.kerning) {
    if (e.previous == a.code) {
      e.kerning = k;
      return;
    }
  }
  b.kerning.push_back({a.code, k});
}

// --- GlyphCache ---

GlyphCache::GlyphCache(FontSet& owner, int32_t slotNumber) : fontSet(owner), slot(slotNumber) {}

GlyphCache::~GlyphCache() {
  clearGlyphs(nullptr);
  closeFaces();
}

// The codes are read out before the glyphs are freed, which lets relayout render the same
// characters again. Glyph pointers handed out earlier are invalid afterwards.
void GlyphCache::clearGlyphs(std::vector<uint32_t>* overflowCodes) {
  for (auto& g : direct) g.reset();
  if (overflowCodes != nullptr) {
    overflowCodes->clear();
    for (const auto& g : overflow) overflowCodes->push_back(g->code);
  }
  overflow.clear();
}

void GlyphCache::closeFaces() {
  if (face != nullptr) FT_Done_Face(face);
  face = nullptr;
  for (FT_Face& f : fallbackFaces) {
    if (f != nullptr) FT_Done_Face(f);
    f = nullptr;
  }
}

// Returns true or ends the process. The cache's size fields must be stored and its glyphs cleared
// beforehand, because the old face is closed here.
bool GlyphCache::openFace(int32_t faceIndex, FT_Face* handle) {
  if (*handle != nullptr) FT_Done_Face(*handle);
  *handle = nullptr;
  const FontFile& file = fontSet.files[faceIndex];
  FT_Error error = 0;
  if (file.data != nullptr) {
    error =
        FT_New_Memory_Face(fontSet.library, file.data, static_cast<FT_Long>(file.size), 0, handle);
  } else {
    error = FT_New_Face(fontSet.library, file.path.c_str(), 0, handle);
    // The fallback changes the font set's own entry, so caches that open this face later go
    // straight to the built-in data.
    if (error != 0 && fontSet.fallBackToBuiltin(faceIndex, error)) {
      error = FT_New_Memory_Face(fontSet.library, fontSet.files[faceIndex].data,
                                 static_cast<FT_Long>(fontSet.files[faceIndex].size), 0, handle);
    }
  }
  if (error != 0) {
    // Only a built-in copy gets here, and the build checked those.
    std::fprintf(stderr, "Built-in font %s cannot be opened (FreeType error %d).\n",
                 FontSet::kFaceNames[faceIndex], error);
    std::fflush(stderr);
    std::exit(1);
  }
  // In 1/64 point: 12 points at scale 1 give 768, which is 16 pixels per em at 96 dpi. The zero
  // height passed below means "same as the width".
  const FT_F26Dot6 width = static_cast<FT_F26Dot6>(pointSize * sizeScale * 64.0f);
  const auto horizontal = static_cast<FT_UInt>(dpi);
  const auto vertical = static_cast<FT_UInt>(dpi * verticalScale + 0.5f);
  FT_Set_Char_Size(*handle, width, 0, horizontal, vertical);
  return true;
}

Glyph* GlyphCache::glyphFor(uint32_t code) {
  if (code < 128) {
    if (!direct[code]) direct[code] = std::make_unique<Glyph>(code, *this);
    return direct[code].get();
  }
  for (const auto& g : overflow) {
    if (g->code == code) return g.get();
  }
  // Built before it is added, since its constructor walks this list. The list holds pointers, so
  // its growth does not move glyphs already handed out.
  auto glyph = std::make_unique<Glyph>(code, *this);
  overflow.push_back(std::move(glyph));
  return overflow.back().get();
}

// --- FrameSpec ---

void FrameSpec::merge(const FrameSpec& s) {
  if (s.set[0]) std::copy(s.minSize, s.minSize + 2, minSize);
  if (s.set[1]) std::copy(s.insets, s.insets + 4, insets);
  if (s.set[2]) std::copy(s.borders, s.borders + 4, borders);
  if (s.set[3]) std::copy(s.point, s.point + 2, point);
  if (s.set[4]) std::copy(s.spacing, s.spacing + 2, spacing);
  if (s.set[5]) style = s.style;
  for (int i = 0; i < 6; ++i) set[i] = set[i] | s.set[i];
}

void FrameSpec::setInsets(int32_t all) {
  for (int32_t& v : insets) v = all;
  set[1] = 1;
}

void FrameSpec::setSpacing(int32_t x, int32_t y) {
  spacing[0] = x;
  spacing[1] = y;
  set[4] = 1;
}

void FrameSpec::setStyle(int32_t value) {
  style = value;
  set[5] = 1;
}

// --- FontSet ---

FontSet::FontSet(const std::string& fontFolder) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (const FT_Error error = FT_Init_FreeType(&library); error != 0) {
    std::printf("%d (%X)\n", error, static_cast<unsigned>(error));
    std::fflush(stdout);
    std::exit(1);
  }
  for (int i = 0; i < kFaces; ++i) {
    FontFile& file = files[i];
    file.path = fontFolder + kFaceNames[i];
    struct stat info;
    // An existing file leaves data null, which makes openFace read the path; whether FreeType
    // accepts the file shows only there.
    if (stat(file.path.c_str(), &info) == 0) continue;
    const int builtin = builtinFontIndex(kFaceNames[i]);
    if (builtin < 0) continue;
    // The two orders differ: segoeui.ttf is face 0 here but entry 6 in the built-in tables.
    file.data = builtinFontBlob() + kBuiltinFontOffsets[builtin];
    file.size = kBuiltinFontSizes[builtin];
  }
  for (int s = 0; s < kSlots; ++s) caches[s] = std::make_unique<GlyphCache>(*this, s);
  labels = std::make_unique<NumberLabelCache>(*this);
}

FontSet::~FontSet() {
  labels.reset();
  // FT_Done_FreeType also destroys faces still open, so the caches must close theirs before it
  // runs.
  for (auto& c : caches) c.reset();
  FT_Done_FreeType(library);
  pthread_mutex_destroy(&lock);
}

bool FontSet::fallBackToBuiltin(int32_t faceIndex, FT_Error error) {
  FontFile& file = files[faceIndex];
  const int builtin = builtinFontIndex(kFaceNames[faceIndex]);
  if (builtin < 0) return false;
  std::fprintf(stderr, "Font file %s cannot be read (FreeType error %d); using the built-in %s.\n",
               file.path.c_str(), error, kFaceNames[faceIndex]);
  std::fflush(stderr);
  file.data = builtinFontBlob() + kBuiltinFontOffsets[builtin];
  file.size = kBuiltinFontSizes[builtin];
  return true;
}

float FontSet::slotPointSize(int32_t slot) const {
  const SlotFaces& faces = kSlotTable[slot];
  return baseSizes[faces.base] + static_cast<float>(faces.add);
}

bool FontSet::relayout(int32_t lockTimeoutMs) {
  // Rebuilding the caches under drawing code would free glyphs it holds:
  // without the lock the re-layout waits for the next frame.
  if (!mutex_lock_ms(&lock, lockTimeoutMs)) return false;
  relayoutPending = 0;
  std::vector<uint32_t> overflowCodes;
  for (int s = 0; s < kSlots; ++s) {
    GlyphCache& c = *caches[s];
    const SlotFaces& faces = kSlotTable[s];
    const float targetSize = slotPointSize(s);
    const float targetScale = zoom * sizeScale;
    const auto targetDpi = static_cast<float>(dpi);
    // Exact float comparison works because unchanged settings give the same results from the same
    // formulas. A skipped cache keeps its glyphs, and pointers to them stay valid.
    if (c.opened && c.pointSize == targetSize && c.sizeScale == targetScale && c.dpi == targetDpi &&
        c.verticalScale == verticalScale) {
      continue;
    }
    // Old glyphs go before their face is closed: rendering a new one would otherwise ask for
    // kerning through the closed handle.
    c.clearGlyphs(&overflowCodes);
    c.pointSize = targetSize;
    c.sizeScale = targetScale;
    c.dpi = targetDpi;
    c.verticalScale = verticalScale;
    c.openFace(faces.primary, &c.face);
    if (faces.fallback >= 0) c.openFace(faces.fallback, &c.fallbackFaces[faces.fallback]);
    c.opened = true;
    const FT_Size_Metrics& m = c.face->size->metrics;
    c.lineHeight = static_cast<int32_t>(m.height >> 6);
    c.ascender = static_cast<int32_t>(m.ascender >> 6);
    c.descender = static_cast<int32_t>(m.descender >> 6);
    const int32_t span = c.ascender - c.descender;
    // Rounded up to an even height: 15 - (-4) = 19 becomes 20, and 18 stays 18.
    c.lineSpan = span + span % 2;
    for (uint32_t code = 0; code < 128; ++code) {
      c.direct[code] = std::make_unique<Glyph>(code, c);
    }
    for (uint32_t code : overflowCodes) c.overflow.push_back(std::make_unique<Glyph>(code, c));
    c.ellipsisWidth = 3 * c.direct['.']->advance;
    const GlyphBitmap& o = c.direct['O']->bitmap;
    // The base line offset that centres a capital O in the line: with a span of 20 and an O of 11
    // rows and top 11, it is 11 + floor(4.5) = 15.
    c.capOffset = o.top + static_cast<int32_t>(std::floor((c.lineSpan - o.rows) * 0.5f));
    if (client_ != nullptr) client_->glyphCacheChanged(c);
  }
  buildFrameRecords();
  if (client_ != nullptr) client_->relayoutRoot();
  pthread_mutex_unlock(&lock);
  return true;
}

void FontSet::buildFrameRecords() {
  // Pixels per 1/96 inch, scaled: at 144 dpi with both scales 1 this is 1.5, so a spacing of 7
  // gives 10.5 and a gap of 11.
  unit = static_cast<float>(dpi) * zoom * sizeScale * (1.0f / 96.0f);
  const int32_t gap = ceilPositive(spacing * unit);
  for (FrameSpec& r : frameRecords) r = FrameSpec{};
  frameRecords[0].setInsets(gap);
  frameRecords[1].setSpacing(gap, gap);
  FrameSpec& r2 = frameRecords[2];
  FrameSpec fromRecord1 = frameRecords[1];
  fromRecord1.set[4] = fromRecord1.set[5] = 0;  // groups A to D only
  r2.merge(fromRecord1);
  r2.setSpacing(gap, gap);
  r2.setStyle(frameStyle < 6 ? frameStyle : 0);
  // Records 3..104 belong to the widget roles that use them; they are
  // filled where those widgets are built and stay unset until then.
}

}  // namespace quillon
