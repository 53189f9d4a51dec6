#pragma once

#include <pthread.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace quillon {

class FontSet;
class GlyphCache;
class NumberLabelCache;

// One rendered glyph's coverage: width x rows values in 0..1, row by row;
// left and top are the bearings from the pen position and the base line.
struct GlyphBitmap {
  int32_t width = 0;
  int32_t rows = 0;
  int32_t left = 0;
  int32_t top = 0;
  std::unique_ptr<float[]> coverage;  // null when width x rows < 1
  // The 8-bit coverage the floats were made from (byte / 255 each): the
  // drawing maps these through a table made once per colour.
  std::unique_ptr<uint8_t[]> levels;
};

// Kerning of a glyph after the character `previous`, in whole pixels.
struct KerningEntry {
  uint32_t previous = 0;
  int32_t kerning = 0;
};

// FreeType's 26.6 kerning as the whole pixels the layout adds: floor
// division by 64. Half a pixel or less of tightening (0 and -1) is not worth
// an entry, so false is returned for those.
bool kerningToStore(long kerning26_6, int32_t* pixels);

struct Glyph {
  uint32_t code = 0;
  GlyphBitmap bitmap;
  int32_t advance = 0;
  FT_Face face = nullptr;
  uint32_t index = 0;  // 0: the face's missing-glyph shape
  std::vector<KerningEntry> kerning;

  // Renders code with the cache's faces (primary, then its fallback); the
  // kerning against the glyphs already in the cache is gathered first.
  Glyph(uint32_t code, GlyphCache& cache);

  // The kerning to add when this glyph follows `previous` (0 without one).
  int32_t kerningAfter(uint32_t previous) const;

  // Stores in b's list the kerning of a followed by b.
  static void kernPair(const Glyph& a, Glyph& b);
};

// The glyphs of one font slot at one size: codes below 128 rendered up front
// and found by index, others rendered on first use.
class GlyphCache {
 public:
  GlyphCache(FontSet& fontSet, int32_t slot);
  ~GlyphCache();
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  // Never null (a code no face has gets the primary face's missing glyph).
  Glyph* glyphFor(uint32_t code);

  FontSet& fontSet;
  const int32_t slot;
  float pointSize = 0;
  float sizeScale = 0;
  float dpi = 0;
  float verticalScale = 0;
  std::array<std::unique_ptr<Glyph>, 128> direct;
  std::vector<std::unique_ptr<Glyph>> overflow;
  int32_t lineHeight = 0;
  int32_t lineSpan = 0;
  int32_t ascender = 0;
  int32_t descender = 0;
  int32_t ellipsisWidth = 0;
  int32_t capOffset = 0;
  bool opened = false;
  FT_Face face = nullptr;
  std::array<FT_Face, 9> fallbackFaces{};

 private:
  friend class FontSet;
  // (Re)opens face faceIndex of the font set into *handle at this cache's
  // size; false when no face could be opened.
  bool openFace(int32_t faceIndex, FT_Face* handle);
  void clearGlyphs(std::vector<uint32_t>* overflowCodes);
  void closeFaces();
};

// The frame record widgets point to: six optional groups and their set
// bytes. Merging copies the groups set in the source.
struct FrameSpec {
  int32_t minSize[2] = {0, 0};          // A
  int32_t insets[4] = {0, 0, 0, 0};     // B: left, right, top, bottom
  int32_t borders[4] = {0, 0, 0, 0};    // C
  int32_t point[2] = {-1000, -1000};    // D
  int32_t spacing[2] = {0, 0};          // E
  int32_t style = 0;                    // F
  uint8_t set[6] = {0, 0, 0, 0, 0, 0};  // one per group, A..F

  void merge(const FrameSpec& source);
  void setInsets(int32_t all);
  void setSpacing(int32_t x, int32_t y);
  void setStyle(int32_t value);
  friend bool operator==(const FrameSpec&, const FrameSpec&) = default;
};

// What the font set tells the widgets of its window (the root view is the
// window's; this keeps the fonts free of the widget classes).
class FontSetClient {
 public:
  virtual ~FontSetClient() = default;
  // A cache was rebuilt: text drawn with it must be measured again.
  virtual void glyphCacheChanged(GlyphCache& cache) = 0;
  // All caches and frame records are new: lay the root out again.
  virtual void relayoutRoot() = 0;
};

// One face file: "fonts/<name>" on disk, or the built-in copy.
struct FontFile {
  std::string path;
  const unsigned char* data = nullptr;  // null: read path
  size_t size = 0;
};

// The text renderer of one window: nine faces, 23 glyph caches (one per
// font slot), the shared frame records and the number labels.
class FontSet {
 public:
  static constexpr int kFaces = 9;
  static constexpr int kSlots = 23;
  static constexpr int kFrameRecords = 105;
  static const char* const kFaceNames[kFaces];

  // fontFolder holds files that replace built-in faces by name.
  explicit FontSet(const std::string& fontFolder = "fonts/");
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // Rebuilds the caches whose size, scale or DPI changed, tells the client
  // and recomputes the frame records. False (and still pending) when the
  // lock could not be had within lockTimeoutMs.
  bool relayout(int32_t lockTimeoutMs = 60000);

  GlyphCache& cache(int32_t slot) { return *caches[slot]; }
  // Point size of a slot from the current base sizes.
  float slotPointSize(int32_t slot) const;
  void setClient(FontSetClient* client) { client_ = client; }

  float baseSizes[6] = {6, 10, 12, 14, 24, 12};
  float spacing = 7;
  float wideExtent = 200;
  float tallExtent = 100;
  float ratio = 0.5f;
  int32_t frameStyle = 3;
  int32_t dpi = 96;
  float unit = 1.0f;
  float sizeScale = 1.0f;
  float horizontalScale = 1.0f;
  float verticalScale = 1.0f;
  float zoom = 1.0f;
  uint8_t relayoutPending = 1;
  pthread_mutex_t lock;
  FT_Library library = nullptr;
  std::array<FontFile, kFaces> files;
  std::array<std::unique_ptr<GlyphCache>, kSlots> caches;
  std::unique_ptr<NumberLabelCache> labels;
  std::array<FrameSpec, kFrameRecords> frameRecords;

 private:
  friend class GlyphCache;
  void buildFrameRecords();
  // A file from the font folder FreeType refused: use the built-in copy.
  bool fallBackToBuiltin(int32_t faceIndex, FT_Error error);
  FontSetClient* client_ = nullptr;
};

// Smallest integer not below a positive product (the product truncated,
// plus one when it exceeds that).
int32_t ceilPositive(float value);

}  // namespace quillon
