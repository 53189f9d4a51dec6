#pragma once

#include <cstdint>

namespace quillon {

class PButton;

// The window's press of an action button: as PButton::press, but only when
// the instance's action mutex and the model's pass lock are free at once
// (a load or a save holds the pass lock while it writes the values, for as
// long as its file takes). False when one was busy: nothing ran, the
// caller keeps the press for a later frame. True when it ran, or when the
// button may not be pressed (nothing to keep).
bool pressButtonIfFree(PButton& button, int32_t view);

}  // namespace quillon
