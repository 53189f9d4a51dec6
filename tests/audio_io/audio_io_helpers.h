#pragma once
// Constants, types and small conversions several test units of this folder
// share: in a unity build the units meet, so each is defined here once.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

inline constexpr double kPi = 3.14159265358979323846;

// The clocks' nanoseconds per millisecond and per second.
inline constexpr int64_t kMs = 1000000;
inline constexpr int64_t kSecond = 1000000000;

// The sample rate the signal tests play at, frames per second.
inline constexpr int32_t kRate = 48000;

// A command line as separate words.
using Words = std::vector<std::string>;

// An amplitude ratio in dB.
inline double db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace quillon
