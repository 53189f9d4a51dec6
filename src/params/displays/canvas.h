#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "params/objects/remote_request.h"

namespace quillon {

// Web canvases of the live displays. A client names up to four canvases per
// display with their sizes; the server draws on its side and sends
// anti-aliased vertical spans per column, so the browser only paints.

constexpr int32_t kMaxCanvases = 4;
constexpr int32_t kMaxCanvasWidth = 8192;
constexpr int32_t kMaxCanvasHeight = 4096;
// Most samples a scope window holds (and the drawing buffers' limit).
constexpr int32_t kMaxScopePoints = 7680000;

// The points of a scope's last window that a scrolling redraw keeps: all
// but the new ones less three columns' worth, drawn again so the old and
// the new part join; 0 (redraw all) when that leaves no whole column.
int64_t keptScopePoints(int32_t points, int32_t pending, int32_t width);

// The floats a scope buffer asked for n points is grown to: an eighth (at
// least 32,768) more, so a slowly growing window does not reallocate every
// time, and never beyond kMaxScopePoints. The web canvases and the window's
// scope buffers grow by the same rule.
int32_t grownScopeCapacity(int32_t n);

struct CanvasRecord {
  int32_t index = 0;
  bool force = false;
  int32_t width = 0;
  int32_t height = 0;
};

// The canvases one request shows for one display.
struct CanvasList {
  int32_t count = 0;  // canvases the client shows (set by the server)
  int32_t stored = 0;
  CanvasRecord canvases[kMaxCanvases];
};

// Reads the canvas triples of a request's value words (words[1..count]):
// per canvas a word w (index w / 2, force w & 1), a width and a height,
// bounded to maxWidth x maxHeight before anything is sized from them.
// Triples beyond the fourth are reported and skipped. Answers the words
// consumed: 3n + 1 (1 when fewer than two value words came).
int32_t parseCanvasRequests(const int32_t* words, int32_t count, CanvasList* list, int32_t maxWidth,
                            int32_t maxHeight);

// Reads a request's canvas triples into the list of `view` (one list per
// view, kViewCount of them), the number of canvases taken from the word
// count (3n, or 3n + 1 with a trailing command word). Answers the words
// used, or count + 1 for a view outside 0..11.
int32_t storeViewCanvases(CanvasList* lists, int32_t view, const int32_t* words, int32_t count,
                          int32_t maxWidth, int32_t maxHeight, RecordContext* context);

// The record context carries a request's canvases from its command part to
// its reply part: the parsed list is handed on, and a reply reads the
// context's canvases when it has any, else the view's last list.
void shareCanvases(const CanvasList& list, RecordContext* context);
const CanvasList& canvasesFor(const RecordContext* context, const CanvasList& fallback,
                              CanvasList& scratch);

// Appends a canvas's index word and then 0 (nothing to draw: width 0, no
// source, or neither changed nor forced) or its width and height. True
// when the content is to follow.
bool appendCanvasHead(const CanvasRecord& canvas, bool changed, bool haveSource, int16_t* out,
                      int32_t* pos);

// One column of a drawing: rows of levels 0..3 (level 0 is not sent) and
// the two red areas.
struct ColumnRecord {
  int32_t start[4];
  int32_t end[4];
  int32_t lowerRedStart;
  int32_t upperRedEnd;
};

// The drawing context of one web worker: the level table, the sample and
// mark buffers and the column records, reused from request to request.
class ScopeCanvas {
 public:
  ScopeCanvas();

  // Grows the sample and mark buffers to hold n points; false (with the
  // allocation message) when n is beyond the limit or memory is short.
  bool ensureBuffers(int32_t n);
  float* samples() { return sampleBuffer.data(); }
  float* marks() { return markBuffer.data(); }

  // Draws points b..points-1 of the buffers into a W x H canvas and
  // appends the scroll count, the first redrawn column and eight words per
  // column from there on. `forced` (or a ghost picture, or unknown pending
  // samples: pending < 0) redraws the whole canvas.
  void drawWave(int16_t* out, int32_t* pos, int32_t width, int32_t height, int32_t points,
                int32_t pending, bool forced, bool useMarks, int32_t markShift);

  // Appends what the previous drawing left (used when the buffers for a
  // new one cannot be had).
  void appendPrevious(int16_t* out, int32_t* pos, int32_t width) const;
  // Starts a drawing of `width` columns with every record empty.
  void resetColumns(int32_t width);
  // Marks the anti-aliased point (x, y) of a canvas `height` rows high.
  void plot(float x, float y);
  // The six level words of column x (start of levels 1..3, end of 3..1).
  void levelWords(int32_t x, int32_t words[6]) const;
  // Appends the eight words of column x (levels and red areas).
  void appendColumn(int16_t* out, int32_t* pos, int32_t x) const;
  const ColumnRecord& column(int32_t x) const { return columns[static_cast<size_t>(x)]; }

  int32_t scrollCount = 0;
  int32_t firstColumn = 0;

 private:
  void markRed(int32_t x, int32_t y, int32_t height);

  uint8_t levelTable[8][8][4];
  std::vector<float> sampleBuffer;
  std::vector<float> markBuffer;
  std::vector<ColumnRecord> columns;
  int32_t columnCount = 0;
};

}  // namespace quillon
