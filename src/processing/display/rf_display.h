#pragma once

namespace quillon {

struct DisplayContext;

// Copies the first RF spectrum model's display and peak spectra into the
// context's RF display source when the model finished a new analysis; the
// source's count is raised after the spectra are written.
void publishRfSpectrum(DisplayContext& display);

}  // namespace quillon
