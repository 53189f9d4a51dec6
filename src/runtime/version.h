#pragma once

namespace quillon {

// The program's name and version as every report, file and banner shows them.
inline constexpr const char* kProductName = "Corvane Quillon";
inline constexpr const char* kVersion = "11.05";

}  // namespace quillon
