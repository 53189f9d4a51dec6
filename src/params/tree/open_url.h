#pragma once
#include <cstdint>

namespace quillon {

// Starts `program` (looked up on PATH) with `argument` as its one and only
// argument, without a shell, and does not wait for it; the child is reaped
// in the background. An argument that is empty or starts with '-' (which the
// program would read as an option) is refused. Answers whether it started.
bool runDetached(const char* program, const char* argument);

// Opens a web address or file with the desktop's opener, "xdg-open".
bool openUrlWithDesktop(const char* url);

}  // namespace quillon
