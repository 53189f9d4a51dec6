// The KORB equaliser's compressor outside the chain: the boost handed to it
// in frames windowed as the chain prepares them, its gain readout per
// channel.

#include "multiband/stage/korb_compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dsp/aligned.h"
#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "settings/processing_settings.h"
#include "stage_fixture.h"

namespace quillon {
namespace {

// Each channel's gain readout is that channel's own: a 60 Hz boost 12 dB
// over the threshold in the left channel is held down by the static curve
// (ratio 4: (T / A)^(3/4), computed here in double), while a quiet one in
// the right passes; a mono block shows its one gain on both.
TEST(KorbCompressorStage, EachChannelReadsItsOwnGain) {
  const struct Case {
    const char* what;
    int32_t channels;
    double amplitude[2];
  } cases[] = {
      {"stereo, loud left and quiet right", 2, {4000.0, 200.0}},
      {"stereo, quiet left and loud right", 2, {200.0, 4000.0}},
      {"mono, loud", 1, {4000.0, 0.0}},
  };
  const double threshold = 1000.0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StageFixture f;
    // One work area per channel, as a processing thread's workspace holds.
    FftWorkspace workspace[2] = {{nullptr, allocWorkBuffer()}, {nullptr, allocWorkBuffer()}};
    auto record = std::make_unique<ProcessingSettings>();
    record->PARAM_korb_Singleband_threshold = static_cast<float>(threshold);
    record->PARAM_korb_Singleband_ratio = 4.0f;
    record->PARAM_korb_Singleband_downspeed = 0.5f;
    record->PARAM_korb_Singleband_upspeed = 2000.0f;
    record->PARAM_korb_Singleband_clip = 3.0e6f;
    KorbCompressor compressor(0);
    compressor.bindSettings(record.get());
    const int32_t n = f.size(), hop = n - f.geometry.overlap;
    uint8_t toggle = 0;
    for (int32_t block = 0; block < 60; ++block) {
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < n; ++i) {
          const double t = static_cast<double>(block * hop + i) / kRate;
          f.rows[c * kBandRow + i] =
              f.windows.Wo[i] * static_cast<float>(k.amplitude[c] * std::sin(kTwoPi * 60.0 * t));
        }
      StageCall call{};
      call.geometry = &f.geometry;
      call.workspace = call.plainWorkspace = workspace;
      call.pool = f.pool.get();
      call.in = call.out = f.rows.data();
      call.n = n;
      call.channels = k.channels;
      call.toggle = &toggle;
      compressor.compress(call, CompressorInputs{});
    }
    EXPECT_EQ(compressor.shownFresh.load(), 1);
    for (int32_t c = 0; c < 2; ++c) {
      const double a = k.amplitude[k.channels > 1 ? c : 0];
      const double expected = a > threshold ? std::pow(threshold / a, 0.75) : 1.0;
      const double db = 20.0 * std::log10(compressor.shownGain[c].load() / expected);
      // The engine reads a steady sine's peak up to about 0.7 dB low, so
      // over the threshold its gain stands up to 0.6 dB above the curve's.
      EXPECT_GE(db, -0.05) << "channel " << c;
      EXPECT_LE(db, expected < 1.0 ? 0.6 : 0.05) << "channel " << c;
    }
    EXPECT_EQ(f.freeBuffers(), kScratchCount);
    for (FftWorkspace& w : workspace) alignedFree(w.work);
  }
}

}  // namespace
}  // namespace quillon
