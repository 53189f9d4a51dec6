#pragma once
// What several test units of this folder share: in a unity build the units
// meet, so each is defined here once.
#include <chrono>

namespace quillon {

// The clock the tests time the runtime's waits with.
using Clock = std::chrono::steady_clock;

}  // namespace quillon
