#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon {

// The nine font faces built into the program, one after another in one
// read-only blob (made at build time from Debian's font packages). The
// tables are indexed by the built-in index, which is not the face order of
// FontSet: 0 "Consolas.ttf", 1 "fas.otf", 2 "fab.otf", 3 "far.otf",
// 4 "leelawadee.ttf", 5 "leelawadee-bold.ttf", 6 "segoeui.ttf",
// 7 "segoeuib.ttf", 8 "lcd.ttf".
const unsigned char* builtinFontBlob();
extern const uint32_t kBuiltinFontSizes[9];
extern const uint32_t kBuiltinFontOffsets[9];

// Built-in index of a face file name, or -1 when it is none of the nine.
int builtinFontIndex(std::string_view fileName);

}  // namespace quillon
