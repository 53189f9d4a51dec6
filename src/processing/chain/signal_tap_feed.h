#pragma once

#include <cstdint>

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

// Points the chain's taps at the display taps of the instance: the bank
// entries by role, and the six stereo taps (17 to 22).
void attachDisplayTaps(ChainStages& stages, DisplayContext& display);
