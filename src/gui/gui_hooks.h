#pragma once

namespace quillon {

// Fills the supervisor's window entries: X thread support, the main
// window (made before the session, bound to it after), its frame ticker
// and its end.
void installGuiHooks();

}  // namespace quillon
