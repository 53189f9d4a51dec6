/*
 * Checks the status displays that turn figures from the processing side into text and remote
 * record words. The items are fed through setters, a source struct or a raw byte record, then
 * asked for their text or for a record by appendChangedValue, whose packed text recordText unpacks
 * again. One test writes from a second thread while the main one reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "params/displays/status.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

// Unpacks one text: a length in characters, then two characters to a word, the first in the high
// byte. 11 characters take 6 words, the last half used. It moves the position past the text, so
// calls can be chained over a record.
std::string recordText(const int16_t* words, int32_t* at) {
  int32_t n = words[(*at)++];
  std::string text;
  for (int32_t i = 0; i < n; i += 2) {
    auto w = static_cast<uint16_t>(words[(*at)++]);
    text += static_cast<char>(w >> 8);
    if (i + 1 < n) text += static_cast<char>(w & 0xFF);
  }
  return text;
}

class StatusTest : public ParamsFixture {};

TEST_F(StatusTest, BufferInfoTexts) {
  auto* p = add(new PAsioBufferInfo(model.get(), 8, 8, 960));
  p->setBufferInfo(48000, 256, 1024, 0.01f);
  EXPECT_EQ(p->bufferingSamples, 1247.0f);
  RemoteRequest request;
  request.view = 1;
  int16_t out[256];
  int32_t pos = 0;
  p->appendChangedValue(&request, nullptr, out, &pos);
  int32_t at = 0;
  EXPECT_EQ(recordText(out, &at), "256 samples");
  // 1024 / 48000 = 21.3 ms of processing and 1247 / 48000 = 26.0 ms of buffering make up the 47.3
  // ms.
  EXPECT_EQ(recordText(out, &at), "47.3 ms (21.3 processing + 26.0 buffering)");
  EXPECT_EQ(at, pos);

  // A processing count of -1 leaves the block alone: 256 / 48000 = 5.3 ms.
  p->setBufferInfo(48000, 256, -1, 0.01f);
  char text[192];
  p->latencyText(text);
  EXPECT_STREQ(text, "5.3 ms");
  // A device that reports no rate: no duration, not its block size read as
  // seconds ("256000.0 ms").
  p->setBufferInfo(0, 256, -1, 0.01f);
  EXPECT_EQ(p->sampleRate, 1);
  p->latencyText(text);
  EXPECT_STREQ(text, "0.0 ms");
}

// The overseer writes a newly opened device's figures under the pass lock
// while the window and the remote show them: every copy is one device's
// whole set, never a block size of one with the rate of the other.
TEST_F(StatusTest, BufferFiguresAreCopiedAsOneSetWhileADeviceOpens) {
  auto* p = add(new PAsioBufferInfo(model.get(), 8, 8, 960));
  struct Open {
    int32_t rate, block, processing;
    float seconds;
  };
  constexpr Open kOpens[2] = {{48000, 256, 1024, 0.01f}, {44100, 64, -1, 0.2f}};
  p->setBufferInfo(kOpens[0].rate, kOpens[0].block, kOpens[0].processing, kOpens[0].seconds);
  std::atomic<bool> done{false};
  std::thread overseer([&] {
    for (int32_t i = 1; i <= 2000; ++i) {
      const Open& o = kOpens[i % 2];
      ASSERT_TRUE(lockPasses(*model));
      p->setBufferInfo(o.rate, o.block, o.processing, o.seconds);
      model->passMutex.unlock();
    }
    done = true;
  });
  int32_t mixed = 0;
  int32_t copies = 0;
  // At least 100 copies are taken even if the writer finishes early. The reader does not take the
  // pass lock here, so figures() has to deliver a whole set by itself.
  while (!done.load() || copies < 100) {
    const PAsioBufferInfo::Figures f = p->figures();
    bool whole = false;
    for (const Open& o : kOpens) {
      whole = whole || (f.sampleRate == o.rate && f.blockSize == o.block &&
                        f.processingSamples == o.processing && f.bufferSeconds == o.seconds &&
                        f.secondsPerSample == 1.0f / static_cast<float>(o.rate));
    }
    mixed += whole ? 0 : 1;
    ++copies;
  }
  overseer.join();
  EXPECT_EQ(mixed, 0) << "of " << copies << " copies";
}

TEST_F(StatusTest, BandpassTexts) {
  auto* p = add(new PBandpassMini(model.get(), 8, 8, 961));
  p->setFilters(30, 16000, 15000);
  p->setTransmitterLimit(0, 2);
  EXPECT_TRUE(session.modified);
  RemoteRequest request;
  int16_t out[64];
  int32_t pos = 0;
  p->appendChangedValue(&request, nullptr, out, &pos);
  // The two frequencies take two words apiece, so the text starts at word 4.
  EXPECT_EQ(out[0], 16000);
  EXPECT_EQ(out[2], 30);
  int32_t at = 4;
  EXPECT_EQ(recordText(out, &at), "(FM: 15000 Hz)");

  p->setTransmitterLimit(1, 1);
  p->setFilters(30, 16000, 4500);
  EXPECT_STREQ(p->transmitterText(), "AM transmitter is removing audio above 4500 Hz");
  p->setTransmitterLimit(1, 0);
  EXPECT_STREQ(p->transmitterText(),
               "Error: the lowpass frequency comes from an unknown transmitter");
}

TEST_F(StatusTest, AzimuthRecord) {
  StereoAnalysis source;
  source.peak = 2.0f;
  source.rate = 48000.0f;
  // Values are scaled by the peak around a centre of 32767: 2.0 / 2.0 gives 65534 and 1.0 / 2.0
  // gives 49150. The second flag of 0 puts -2.0 at the centre, and -30000 counts as missing.
  source.points[0] = {{2.0f, -2.0f}, {1.0f, -30000.0f}, 1, 0};
  auto* p = add(new PAzimuth(model.get(), 8, 8, 962, &source));
  source.changed = 1;
  p->touchView(0);
  EXPECT_EQ(source.changed.load(), 0);
  RemoteRequest request;
  request.view = 1;
  std::vector<int16_t> out(2000);
  int32_t pos = 0;
  p->appendChangedValue(&request, nullptr, out.data(), &pos);
  EXPECT_EQ(pos, 1026);
  EXPECT_EQ(out[0], static_cast<int16_t>(48000 & 0xFFFF));
  EXPECT_EQ(static_cast<uint16_t>(out[2]), 65534);  // 1.0 after scaling
  EXPECT_EQ(out[3], static_cast<int16_t>(32767 + 16383));
  EXPECT_EQ(out[4], 32767);                                // second flag clear
  EXPECT_EQ(out[5], static_cast<int16_t>(32767 + 16383));  // missing: repeats the last
}

TEST_F(StatusTest, ResamplerStatus) {
  auto* p = add(new PResampleStatus(model.get(), 8, 8, 963, "Resampler"));
  uint8_t record[56] = {};
  // Floats 1 to 13 fill bytes 0 to 51, and the mode is byte 52. They come out reordered: values[0]
  // is the fourth float, values[2] the second, values[7] the last.
  for (int i = 0; i < 13; ++i) {
    float v = static_cast<float>(i + 1);
    std::memcpy(record + 4 * i, &v, 4);
  }
  record[52] = 2;
  updateResampleStatus(p, record);
  EXPECT_EQ(p->resampleMode, 2);
  EXPECT_TRUE(p->textChanged.test(1));
  EXPECT_EQ(p->values[0], 4.0f);
  EXPECT_EQ(p->values[2], 2.0f);
  EXPECT_EQ(p->values[7], 13.0f);
  // The flag is taken first, so that a repeat of the same record can be seen not to raise it.
  p->valueChanged.take(1);
  updateResampleStatus(p, record);
  EXPECT_FALSE(p->valueChanged.test(1));
}

}  // namespace

}  // namespace quillon
