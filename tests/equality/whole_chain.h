#pragma once

namespace quillon {

// The whole processor's output digests on the bench's programmes (the main
// stages on, the factory preset), one line each.
void wholeChainChecks();

}  // namespace quillon
