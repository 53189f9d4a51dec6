#pragma once

// What a channel driver takes of its clip engine's parameter block for one
// call: the drive step's settings, the clip loop's, the spectral step's
// switches and the ceiling.

#include "clipper/engine/channel_clip_driver.h"

namespace quillon {

class ClipEngine;

namespace clip {

// envelope: the frame's ceiling envelope (n values, null: 1.0); curveChanged:
// the per-frequency distortion curve was rebuilt since the last call.
void bindDriver(ChannelClipDriver& d, const ClipEngine& e, const float* envelope, bool fast,
                bool curveChanged);

}  // namespace clip
}  // namespace quillon
