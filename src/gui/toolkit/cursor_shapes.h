#pragma once

#include <cstdint>

namespace quillon {

// The pointer shapes by their index in InputState::setCursor.
inline constexpr int32_t kArrowCursor = 0;
inline constexpr int32_t kHandCursor = 2;
inline constexpr int32_t kTextCursor = 3;
inline constexpr int32_t kForbiddenCursor = 4;

}  // namespace quillon
