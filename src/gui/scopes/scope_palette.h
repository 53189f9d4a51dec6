#pragma once

namespace quillon {

// The scope roles of the theme's palette.
inline constexpr int kScopeBackground = 0;
inline constexpr int kScopeCentreLine = 2;
inline constexpr int kScopeGrid = 3;
inline constexpr int kScopeTrace = 8;
inline constexpr int kScopeSecondTrace = 9;

}  // namespace quillon
