#pragma once

namespace quillon {

// The scopes' logarithmic frequency axis runs from 10 Hz over a span of
// 2400 (to 24 kHz): ln 10, ln 2400 and its inverse.
inline constexpr float kLn10 = 2.3025851f;
inline constexpr float kLn2400 = 7.7832236f;
inline constexpr float kInvLn2400 = 0.12848146f;

}  // namespace quillon
