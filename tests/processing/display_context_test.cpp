#include "processing/display/display_context.h"

#include <gtest/gtest.h>

#include <memory>

#include "blocks/phase/phase_rotator.h"
#include "dsp/fft.h"
#include "processing/processing_instance.h"
#include "processing_helpers.h"

namespace quillon {

TEST(DisplayContext, TapsAreSizedByTheirTable) {
  DisplayContext c(nullptr, nullptr);
  const int32_t lengths[kNamedTaps] = {52672, 52672, 31072, 31072, 31072, 31072, 52672, 124672,
                                       52672, 52672, 31072, 31072, 52672, 76672, 40672, 76672,
                                       40672, 34672, 34672, 34672, 34672, 34672, 34672};
  for (int i = 0; i < kNamedTaps; ++i) EXPECT_EQ(c.taps[i]->length, lengths[i]) << i;
  for (OldSamples* t : c.bank->taps) EXPECT_EQ(t->length, 34672);
  // Meters move at 30 frames a second (a 33 ms frame cycle) until the
  // operator sets another rate.
  EXPECT_EQ(c.frameRate, 30.0f);
  EXPECT_EQ(c.navigationLocation, 1);
  c.resetNavigationLocation();
  EXPECT_EQ(c.navigationLocation, 0);
}

TEST(DisplayContext, DerivedRatesReachTheirTaps) {
  DisplayContext c(nullptr, nullptr);
  applyDerivedSettings(c, 44100.0f, 48000.0f, 48000.0f, 192000.0f, 48000.0f);
  c.taps[0]->slotTable.load()->ring[7] = 3.0f;  // input rate family
  c.taps[8]->slotTable.load()->ring[7] = 3.0f;  // rate 3
  c.taps[13]->rateMultiplier = 4;
  c.taps[14]->growing.store(1);
  c.taps[14]->slotTable.load()->ring[7] = 3.0f;
  // Same rates again: nothing changes, nothing is cleared.
  applyDerivedSettings(c, 44100.0f, 48000.0f, 48000.0f, 192000.0f, 48000.0f);
  EXPECT_EQ(c.taps[0]->slotTable.load()->ring[7], 3.0f);
  // The input rate moves to 192 kHz: only taps 0..6 and 13..16 re-rate.
  applyDerivedSettings(c, 44100.0f, 48000.0f, 192000.0f, 192000.0f, 48000.0f);
  EXPECT_EQ(c.taps[0]->slotTable.load()->ring[7], 0.0f);
  EXPECT_EQ(c.taps[0]->readerMarks[0][3], -1);
  EXPECT_EQ(c.taps[8]->slotTable.load()->ring[7], 3.0f);
  EXPECT_EQ(c.taps[13]->effectiveRate, 768000.0f);
  EXPECT_EQ(c.taps[14]->slotTable.load()->ring[7], 3.0f);  // growing: kept
  EXPECT_EQ(c.taps[14]->baseRate, 192000.0f);
  EXPECT_EQ(c.taps[12]->baseRate, 48000.0f);
  // The composite tap is its writer's to rate (rateCompositeTap).
  EXPECT_EQ(c.taps[7]->baseRate, 0.0f);
  for (int k = 6; k < 10; ++k) EXPECT_EQ(c.bank->taps[k]->baseRate, 0.0f) << k;
  EXPECT_EQ(c.bank->taps[10]->baseRate, 48000.0f);
}

TEST(DisplayContext, DisplayDelayFollowsRealTime) {
  EXPECT_NEAR(nextDisplayDelay(4096.0f / 48000.0f, 0.020f),
              (4096.0f / 48000.0f - 0.020f) * 0.990099f, 1e-6);
  EXPECT_NEAR(nextDisplayDelay(0.4f, 0.1f), 0.25f * 0.990099f, 1e-6);
  EXPECT_EQ(nextDisplayDelay(1.5f, 0.1f), 0.0f);
  EXPECT_EQ(nextDisplayDelay(0.01f, 0.05f), 0.0f);
}

// The multiband stages' bank taps (6 to 9) keep rate 0, so their views
// read at the published position, but carry the rate they are fed at for
// their band analysis; the other bank taps take it as their rate.
TEST(DisplayContext, MultibandTapsKeepNoRateButNameItForTheAnalysis) {
  DisplayContext c(nullptr, nullptr);
  applyDerivedSettings(c, 44100.0f, 44100.0f, 48000.0f, 176400.0f, 44100.0f);
  for (int32_t k = 0; k < kBankTaps; ++k) {
    SCOPED_TRACE(k);
    const OldSamples& tap = *c.bank->taps[k];
    const bool multiband = k >= 6 && k < 10;
    EXPECT_EQ(tap.effectiveRate, multiband ? 0.0f : 44100.0f * tap.rateMultiplier);
    EXPECT_EQ(tap.analysisRate, multiband ? 44100.0f : 0.0f);
  }
}

TEST(DisplayContext, FirstRefreshPutsViewsAtThePublishedPosition) {
  DisplayContext c(nullptr, nullptr);
  applyDerivedSettings(c, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f);
  c.taps[3]->publishedPosition = 1234;
  c.addDisplayDelay(0.05f);
  c.refreshView(4);  // the first refresh of a view: its delay becomes 0
  EXPECT_EQ(c.displayDelay[4].load(), 0.0f);
  EXPECT_EQ(c.taps[3]->viewReadPosition[4][0], 1234);
  EXPECT_FLOAT_EQ(c.displayDelay[5].load(), 0.05f);
}

// The composite tap's writer re-rates it to what it is about to write: the
// FM composite at 192 kHz, or the programme at 48 kHz when no FM output
// takes a composite. Only a real change clears the ring.
TEST(DisplayContext, CompositeTapTakesTheRateOfWhatItHolds) {
  DisplayContext c(nullptr, nullptr);
  applyDerivedSettings(c, 48000.0f, 48000.0f, 48000.0f, 192000.0f, 48000.0f);
  rateCompositeTap(c, 192000.0f);
  float* ring = c.taps[7]->slotTable.load()->ring;
  ring[5] = 2.0f;
  rateCompositeTap(c, 192000.0f);
  EXPECT_EQ(ring[5], 2.0f);
  // A derivation, one that re-rates other taps too, leaves it as its
  // writer set it.
  applyDerivedSettings(c, 48000.0f, 48000.0f, 96000.0f, 192000.0f, 48000.0f);
  EXPECT_EQ(c.taps[6]->baseRate, 96000.0f);
  EXPECT_EQ(c.taps[7]->baseRate, 192000.0f);
  EXPECT_EQ(ring[5], 2.0f);
  rateCompositeTap(c, 0.0f);  // no rate known: left alone
  EXPECT_EQ(c.taps[7]->baseRate, 192000.0f);
  EXPECT_EQ(ring[5], 2.0f);
  rateCompositeTap(c, 48000.0f);
  EXPECT_EQ(c.taps[7]->baseRate, 48000.0f);
  EXPECT_EQ(c.taps[7]->effectiveRate, 48000.0f);
  EXPECT_EQ(ring[5], 0.0f);
  EXPECT_EQ(c.taps[7]->readerMarks[1][2], -1);
  // The other taps keep theirs.
  EXPECT_EQ(c.taps[8]->baseRate, 192000.0f);
}

// The display's own rotator draws bins up to 10 kHz of its 4,096-point
// frame at the rate it reports (4096 x 10000 / 48000 = 853), before any
// settings pass has redesigned it.
TEST(DisplayContext, InstancesDisplayRotatorMatchesItsRate) {
  const FftSetups setups;  // outlives the instance
  ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
  p.processingThreads = 0;
  p.startProcessing(false);
  ASSERT_NE(p.display, nullptr);
  ASSERT_NE(p.display->phaseRotator, nullptr);
  EXPECT_EQ(p.display->phaseRotator->sampleRate, 48000.0f);
  EXPECT_EQ(p.display->phaseRotator->displayBins, 853);
}

}  // namespace quillon
