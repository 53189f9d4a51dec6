#pragma once

#include <cstdint>

namespace quillon {

// The file part of a multipart/form-data body: its bytes (inside the body
// buffer) and the name the client gave (never used as a path).
struct MultipartFile {
  const char* data = nullptr;
  int32_t length = 0;
  char fileName[256] = {};
};

// Finds the first part of `body` (`length` bytes): the boundary line, part
// headers naming an "application/" type, the data up to CR LF, the boundary
// and "--". Reads only inside the buffer; false when any piece is missing.
bool parseMultipart(const char* body, int32_t length, MultipartFile* out);

}  // namespace quillon
