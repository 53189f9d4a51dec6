#pragma once

#include <cstdint>

namespace quillon {

class OldSamples;
struct FrameGeometry;
struct DisplayContext;
struct ChainStages;

// Feeds channel row `x` of a block into a live-display tap. With N the
// frame size, t the hop, K = N - t and n = min(K, t): the first n samples
// cross-fade into the windowed tail the previous block left (weight of the
// new sample rising from 0.5/n), the rest of the first K samples are
// written as they are, and the last t samples are written windowed ahead of
// the write position without advancing it. The ring thus advances by K per
// block. Nothing is written while the display side holds the tap; the
// position reached is recorded for the block's order slot in every case.
void feedSignalTap(OldSamples* tap, const float* x, const FrameGeometry& g, int32_t slot);

// Feeds the declipper's clip markers of a block into their tap: for every
// sample from t/2 to N - t/2 - 1, 4 where the detection byte is 0 and 0
// where it is 1, each value written on its own (the position advances also
// while the display side holds the tap); without detection bytes, N - t
// zeros in one go (the position stays while the tap is held). The position
// reached is recorded for the block's slot, or for all eight slots and the
// ninth word when the slot is negative.
void feedClipMarkers(OldSamples* tap, const uint8_t* detection, const FrameGeometry& g,
                     int32_t slot);

// Points the chain's taps at the display taps of the instance: the bank
// entries by role, the six stereo taps (17 to 22) and the clip-marker tap
// (12).
void attachDisplayTaps(ChainStages& stages, DisplayContext& display);

}  // namespace quillon
