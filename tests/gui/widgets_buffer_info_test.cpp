/*
 * Feeds sample rate, block size and latency figures into the model's buffer readout and checks the
 * texts the widget makes of them. The figures come in through store(), which writes the fields
 * directly, or through setBufferInfo() on a second thread. A widget already on screen shows new
 * figures after the world's refresh. Its latency caption is the exception: it is picked once, so
 * the figures that decide it must be stored before the widget is placed.
 */
#include "gui/widgets/buffer_info.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "params/displays/status.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

constexpr int32_t kNormalReadout = 20435;

struct Figures {
  int32_t rate;
  int32_t block;
  int32_t processing;
  float buffering;
};

void store(PAsioBufferInfo* p, const Figures& f) {
  p->sampleRate = f.rate;
  // Kept as the reciprocal of the rate so that the two fields agree; f.rate is the divisor and
  // must not be 0.
  p->secondsPerSample = 1.0f / static_cast<float>(f.rate);
  p->blockSize = f.block;
  p->processingSamples = f.processing;
  p->bufferingSamples = f.buffering;
  p->markValueChangedAll();
}

// Looks the readout up in the world's model by id; the kind is compared because the cast itself
// checks nothing.
PAsioBufferInfo* readout(widgets_test::ModelWorld& w) {
  Parameter* p = w.param(kNormalReadout);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(p->kind, TYPE_ASIOBUFFERINFO);
  return static_cast<PAsioBufferInfo*>(p);
}

TEST(BufferInfoWidget, ValueTextsAndWidthsFollowTheCardsFigures) {
  struct Case {
    Figures figures;
    const char32_t* caption;
    const char32_t* block;
    int32_t blockChars;
    const char32_t* latency;
    int32_t latencyChars;
  };
  // Total and parts are rounded separately: 5119 / 48 = 106.646, 2048 / 48 = 42.67 and 3071 / 48 =
  // 63.98, so the printed parts add up to 106.7 beside a total of 106.6. The block width is the
  // digits plus one, 5 for 1024 and 4 for 128. A processing figure of 0 still gives the text with
  // both parts; -1 gives the plain duration.
  const Case cases[] = {
      // 5119 samples at 48 kHz: 106.6 ms, of which 42.7 processing.
      {{48000, 1024, 2048, 3071.0f},
       U"Latency",
       U"1024 samples",
       5,
       U"106.6 ms (42.7 processing + 64.0 buffering)",
       9},
      // No processing latency: the block's duration, 1024 / 48 ms.
      {{48000, 1024, -1, 0.0f}, U"Block duration", U"1024 samples", 5, U"21.3 ms", 7},
      {{48000, 0, 0, 0.0f},
       U"Latency",
       U"0 samples",
       2,
       U"0.0 ms (0.0 processing + 0.0 buffering)",
       7},
      // 441 + 2205 samples at 44.1 kHz: 60.0 ms.
      {{44100, 128, 441, 2205.0f},
       U"Latency",
       U"128 samples",
       4,
       U"60.0 ms (10.0 processing + 50.0 buffering)",
       8},
  };
  for (const Case& c : cases) {
    widgets_test::ModelWorld w;
    PAsioBufferInfo* p = readout(w);
    store(p, c.figures);
    auto& info = w.place<BufferInfoWidget>({0, 0}, p);
    EXPECT_EQ(info.parameter(), p);
    EXPECT_EQ(info.latencyCaption.text, c.caption);
    EXPECT_EQ(info.blockCaption.text, U"Soundcard block size");
    EXPECT_EQ(info.blockValue.text, c.block);
    EXPECT_EQ(info.blockValue.minChars, c.blockChars);
    EXPECT_EQ(info.latencyValue.text, c.latency);
    EXPECT_EQ(info.latencyValue.minChars, c.latencyChars) << c.figures.block;
  }
}

TEST(BufferInfoWidget, EachFigureStandsClearOfItsCaption) {
  // A caption as long as the room it reserves ended where its figure began:
  // "Soundcard block size256 samples". Both captions, both ways the second
  // one is chosen.
  for (int32_t processing : {-1, 2048}) {
    widgets_test::ModelWorld w;
    PAsioBufferInfo* p = readout(w);
    store(p, {48000, 256, processing, 0.0f});
    auto& info = w.place<BufferInfoWidget>({0, 0}, p);
    // The measured widths and positions compared below depend on the texts having been laid out.
    w.refresh();
    for (auto [caption, value] : {std::pair{&info.blockCaption, &info.blockValue},
                                  std::pair{&info.latencyCaption, &info.latencyValue}}) {
      ASSERT_GT(caption->run.measuredWidth, 0) << "the caption is laid out";
      const int32_t captionEnd = caption->outerRect.x0 + caption->run.measuredWidth;
      EXPECT_GE(value->outerRect.x0 - captionEnd, 6)
          << "caption ends at " << captionEnd << ", the figure starts at " << value->outerRect.x0
          << " (processing " << processing << ")";
    }
  }
}

TEST(BufferInfoWidget, NewFiguresShowAtTheNextRefreshAndTheCaptionStays) {
  widgets_test::ModelWorld w;
  PAsioBufferInfo* p = readout(w);
  store(p, {48000, 1024, 2048, 3071.0f});
  auto& info = w.place<BufferInfoWidget>({0, 0}, p);
  w.refresh();
  const int32_t shown = p->shownWidgetCount;
  EXPECT_GE(shown, 1) << "the readout counts as shown on its parameter";

  // The device layer reopens on another thread with no processing figure.
  std::thread([p] { p->setBufferInfo(48000, 256, -1, 0.0f); }).join();
  EXPECT_EQ(info.blockValue.text, U"1024 samples") << "nothing before the frame's refresh";
  w.refresh();
  EXPECT_EQ(info.blockValue.text, U"256 samples");
  // 256 / 48 = 5.33 ms. A widget built on these figures would say "Block duration", but this one
  // was built while processing was 2048.
  EXPECT_EQ(info.latencyValue.text, U"5.3 ms");
  EXPECT_EQ(info.latencyCaption.text, U"Latency") << "the caption is chosen once";

  // Unchanged figures change no text: the laid-out runs stay as they are.
  const auto entries = info.latencyValue.run.entries.size();
  // Emptying the run makes a re-wrap visible, since a new layout would fill it again.
  info.latencyValue.run.entries.clear();
  info.refreshValues();
  EXPECT_TRUE(info.latencyValue.run.entries.empty()) << "no re-wrap for the same text";
  // Brings back the number of entries, not their contents.
  info.latencyValue.run.entries.resize(entries);
}

TEST(BufferInfoWidget, ADisabledParameterGreysTheReadoutAndItsTexts) {
  widgets_test::ModelWorld w;
  PAsioBufferInfo* p = readout(w);
  auto& info = w.place<BufferInfoWidget>({0, 0}, p);
  p->setEnabled(false);
  w.refresh();
  // Each part has its own state mask, so the greying has to reach the four texts as well as the
  // widget.
  for (Widget* part :
       {static_cast<Widget*>(&info), static_cast<Widget*>(&info.blockCaption),
        static_cast<Widget*>(&info.blockValue), static_cast<Widget*>(&info.latencyCaption),
        static_cast<Widget*>(&info.latencyValue)})
    EXPECT_TRUE(part->stateMask & kStateGreyed);
  p->setEnabled(true);
  w.refresh();
  EXPECT_FALSE(info.latencyValue.stateMask & kStateGreyed);
}

TEST(BufferInfoWidget, ItsListenerLeavesBeforeItGoes) {
  widgets_test::ModelWorld w;
  PAsioBufferInfo* p = readout(w);
  const int32_t before = p->shownWidgetCount;
  {
    // Lives on the stack so that its destructor runs at the closing brace, with no removeChild
    // call before it.
    BufferInfoWidget info(&w.context, p);
    w.root.addChild(&info);
    info.updateVisibility();
    w.frame();
    EXPECT_EQ(p->shownWidgetCount, before + 1);
  }
  EXPECT_EQ(p->shownWidgetCount, before);
  // A change after the widget went reaches no listener.
  store(p, {48000, 64, 0, 0.0f});
  w.refresh();
}

}  // namespace
}  // namespace quillon
