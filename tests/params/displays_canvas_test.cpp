/*
 * Checks how the scope canvas turns samples into the 16-bit words sent for each column, and how
 * canvas requests are parsed, bounded and handed on to a record. In the drawing tests
 * ensureBuffers makes room first, then the samples and marks are filled in, and drawWave writes a
 * scroll count, a first column and eight words per column sent. The request tests feed one leading
 * word and then triples of code, width and height, and look at the resulting CanvasList.
 */
#include <gtest/gtest.h>

#include <vector>

#include "params/displays/canvas.h"
#include "params/model/ids.h"

namespace quillon {

namespace {

// Returns just the words appendColumn wrote, so a comparison also catches a column of the wrong
// length.
std::vector<int16_t> column(const ScopeCanvas& canvas, int32_t x) {
  int16_t out[8];
  int32_t pos = 0;
  canvas.appendColumn(out, &pos, x);
  return std::vector<int16_t>(out, out + pos);
}

TEST(ScopeCanvas, PointAtExactPixelIsOneRowOfLevelThree) {
  ScopeCanvas canvas;
  canvas.resetColumns(20);
  canvas.plot(10.0f, 20.0f);
  EXPECT_EQ(column(canvas, 10), (std::vector<int16_t>{9999, 9999, 20, 21, 21, 21, 0, 9999}));
}

// The point lies half way between two columns and two rows, so it gives column 10 a weaker mark
// over rows 20 and 21. Level 3 keeps 9999, the start value of a level with nothing drawn.
TEST(ScopeCanvas, PointBetweenPixelsSpreadsOverTwoRows) {
  ScopeCanvas canvas;
  canvas.resetColumns(20);
  canvas.plot(10.5f, 20.5f);
  const ColumnRecord& c = canvas.column(10);
  EXPECT_EQ(c.start[2], 20);
  EXPECT_EQ(c.end[2], 21);
  EXPECT_EQ(c.start[3], 9999);
}

TEST(ScopeCanvas, ConstantSignalDrawsTheCentreLine) {
  ScopeCanvas canvas;
  ASSERT_TRUE(canvas.ensureBuffers(10));
  for (int i = 0; i < 10; ++i) canvas.samples()[i] = 0.0f;
  std::vector<int16_t> out(2 + 8 * 10);
  int32_t pos = 0;
  // With -1 for the new samples the whole canvas is sent although the redraw flag is false: 2 + 8
  // * 10 = 82 words.
  canvas.drawWave(out.data(), &pos, 10, 15, 10, -1, false, false, 0);  // centre row 7
  ASSERT_EQ(pos, 82);
  EXPECT_EQ(out[0], 7);  // scroll count W + 1 - 4
  EXPECT_EQ(out[1], 0);
  for (int x = 0; x < 10; ++x) {
    std::vector<int16_t> words(out.begin() + 2 + 8 * x, out.begin() + 10 + 8 * x);
    EXPECT_EQ(words, (std::vector<int16_t>{9999, 9999, 7, 8, 8, 8, 0, 9999})) << x;
  }
}

TEST(ScopeCanvas, FullScaleSamplesReachTheMargins) {
  ScopeCanvas canvas;
  ASSERT_TRUE(canvas.ensureBuffers(2));
  canvas.samples()[0] = 32768.0f;   // top: centre - h / 2
  canvas.samples()[1] = -32768.0f;  // bottom
  std::vector<int16_t> out(64);
  int32_t pos = 0;
  canvas.drawWave(out.data(), &pos, 2, 15, 2, -1, true, false, 0);  // g 2, h 10, centre 7
  EXPECT_EQ(canvas.column(0).start[3], 2);
  EXPECT_EQ(canvas.column(1).end[3], 12);
}

// Of 1000 samples on 200 columns, 100 new ones scroll the picture by 100 * 200 / 1000 = 20
// columns. Three more columns are drawn again, so sending starts at 200 - 20 - 3 = 177 and covers
// 23 columns. With the redraw flag set, the scroll is 197 and sending starts at column 0.
TEST(ScopeCanvas, ScrollAndFirstColumn) {
  ScopeCanvas canvas;
  ASSERT_TRUE(canvas.ensureBuffers(1000));
  for (int i = 0; i < 1000; ++i) canvas.samples()[i] = 0.0f;
  std::vector<int16_t> out(2 + 8 * 200);
  int32_t pos = 0;
  canvas.drawWave(out.data(), &pos, 200, 50, 1000, 100, true, false, 0);
  EXPECT_EQ(out[0], 197);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(pos, 2 + 8 * 200);
  pos = 0;
  canvas.drawWave(out.data(), &pos, 200, 50, 1000, 100, false, false, 0);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[1], 177);
  EXPECT_EQ(pos, 2 + 8 * 23);
}

TEST(ScopeCanvas, MarkedSampleInUpperHalfMakesRedArea) {
  ScopeCanvas canvas;
  ASSERT_TRUE(canvas.ensureBuffers(2));
  canvas.samples()[0] = canvas.samples()[1] = 0.0f;  // H 20: centre row 9, upper half
  canvas.marks()[0] = 1.0f;
  canvas.marks()[1] = 0.0f;
  std::vector<int16_t> out(64);
  int32_t pos = 0;
  canvas.drawWave(out.data(), &pos, 2, 20, 2, -1, true, true, 0);
  EXPECT_EQ(out[2 + 6], 11);      // column 0: upper red area ends at row 11
  EXPECT_EQ(out[2 + 8 + 6], 11);  // and the next column takes it over
  // The carried red end exists only in the words sent; the column's own record stays 0.
  EXPECT_EQ(canvas.column(1).upperRedEnd, 0);
}

// The first word of a triple is twice the index plus the force bit, so 3 means index 1, forced.
// The fifth triple, 11, is index 5: it is reported and not stored, yet its words still count as
// used, 1 + 5 * 3 = 16.
TEST(CanvasRequests, BoundedAndAtMostFour) {
  CanvasList list;
  list.count = 5;
  std::vector<int32_t> words = {77, 3, 100000, 9000, 4, 300, 0, 6, -5, 20, 8, 640, 480, 11, 10, 10};
  testing::internal::CaptureStderr();
  int32_t used = parseCanvasRequests(words.data(), 15, &list, kMaxCanvasWidth, kMaxCanvasHeight);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(used, 16);
  EXPECT_EQ(err, "Ignored canvas IDX=5\n");
  ASSERT_EQ(list.stored, 4);
  EXPECT_EQ(list.canvases[0].index, 1);
  EXPECT_TRUE(list.canvases[0].force);
  EXPECT_EQ(list.canvases[0].width, 8192);
  EXPECT_EQ(list.canvases[0].height, 4096);
  EXPECT_EQ(list.canvases[1].width, 0);  // height 0: no width
  EXPECT_EQ(list.canvases[2].width, 0);  // negative width
  EXPECT_EQ(list.canvases[2].height, 20);
  EXPECT_EQ(list.canvases[3].width, 640);

  CanvasList small;
  small.count = 1;
  std::vector<int32_t> spectrum = {77, 0, 4000, 4000};
  parseCanvasRequests(spectrum.data(), 3, &small, 512, 256);
  EXPECT_EQ(small.canvases[0].width, 512);
  EXPECT_EQ(small.canvases[0].height, 256);
  // One word after the leading one is no full triple, so only the leading word is used, and the
  // entry stored by the call before is dropped.
  EXPECT_EQ(parseCanvasRequests(spectrum.data(), 1, &small, 512, 256), 1);
  EXPECT_EQ(small.stored, 0);
}

// Five words after the first hold one triple and two words of the next. The vector ends there, so
// reading a height for the second canvas would run past it.
TEST(CanvasRequests, TruncatedTripleIsNotRead) {
  CanvasList list;
  list.count = 2;
  std::vector<int32_t> words = {77, 2, 100, 50, 4, 100};
  parseCanvasRequests(words.data(), 5, &list, kMaxCanvasWidth, kMaxCanvasHeight);
  EXPECT_EQ(list.stored, 1);
}

TEST(ScopeCanvas, RefusesBuffersBeyondTheLimit) {
  ScopeCanvas canvas;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(canvas.ensureBuffers(kMaxScopePoints + 1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Memory allocation of size"),
            std::string::npos);
}

}  // namespace

namespace {

// Canvases in the context win over the view's stored list and are copied to the scratch list; an
// empty context gives back the stored list itself. The word count returned, 1 + 3, does not need a
// context.
TEST(CanvasRequests, TravelThroughTheRecordContext) {
  CanvasList lists[kViewCount];
  RecordContext context;
  std::vector<int32_t> words = {77, 5, 300, 200};
  storeViewCanvases(lists, 2, words.data(), 3, kMaxCanvasWidth, kMaxCanvasHeight, &context);
  ASSERT_EQ(context.canvasCount, 1);
  EXPECT_EQ(context.canvases[0].index, 2);
  EXPECT_TRUE(context.canvases[0].force);
  CanvasList scratch;
  const CanvasList& fromContext = canvasesFor(&context, lists[0], scratch);
  EXPECT_EQ(&fromContext, &scratch);
  EXPECT_EQ(fromContext.canvases[0].width, 300);
  RecordContext empty;
  EXPECT_EQ(&canvasesFor(&empty, lists[2], scratch), &lists[2]);
  EXPECT_EQ(storeViewCanvases(lists, 12, words.data(), 3, 512, 256, nullptr), 4);
}

}  // namespace

}  // namespace quillon
