#pragma once

namespace quillon {

// The window's icon, a 48 x 48 XPM image rendered at build time from the
// solid icon face (tools/window/make_window_icon.py).
extern const char* const kWindowIconXpm[];

}  // namespace quillon
