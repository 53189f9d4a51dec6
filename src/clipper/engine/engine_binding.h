#pragma once

// What a channel driver takes of its clip engine's parameter block for one
// call: the drive step's settings, the clip loop's, the spectral step's
// switches and the ceiling.

#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/core_a_hook.h"

namespace quillon {

class ClipEngine;

namespace clip {

// envelope: the frame's ceiling envelope (n values, null: 1.0); curveChanged:
// the per-frequency distortion curve was rebuilt since the last call.
void bindDriver(ChannelClipDriver& d, const ClipEngine& e, const float* envelope, bool fast,
                bool curveChanged);

// Core A's and its main kernel's values from the same parameter block, the
// engine's history buffer, and the block-order bracket of the call (null
// order: none).
void bindCoreA(DriverCoreA& a, const ClipEngine& e, bool fast, const KernelHandshake& order);

}  // namespace clip
}  // namespace quillon
