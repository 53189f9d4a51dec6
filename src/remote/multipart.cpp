/*
 * Finds the uploaded file in a multipart body without copying its data. parseMultipart takes the
 * first line of the body as the boundary, reads the part headers after it, and searches for the
 * closing delimiter built from that same line. The resulting data pointer refers into the body,
 * which must outlive it.
 */
#include "remote/multipart.h"

#include <cstddef>
#include <cstring>

namespace quillon {

namespace {

// The first occurrence of `needle` (`n` bytes) in [from, end), or null.
const char* findBytes(const char* from, const char* end, const char* needle, size_t n) {
  // Checking the length first keeps p + n within the range.
  if (n == 0 || end - from < static_cast<std::ptrdiff_t>(n)) return nullptr;
  for (const char* p = from; p + n <= end; ++p)
    if (std::memcmp(p, needle, n) == 0) return p;
  return nullptr;
}

}  // namespace

bool parseMultipart(const char* body, int32_t length, MultipartFile* out) {
  *out = MultipartFile{};
  const char* end = body + length;
  const char* p = body;
  while (p<end&& static_cast<unsigned char>(*p)> 32) ++p;
  const size_t boundary = static_cast<size_t>(p - body);
  // The limit keeps the delimiter, at most 204 bytes, within closing. For "--X1" the boundary is 4
  // bytes and the delimiter 8.
  if (boundary == 0 || boundary > 200) return false;
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  const char* headersEnd = findBytes(p, end, "\r\n\r\n", 4);
  if (headersEnd == nullptr) return false;
  if (findBytes(p, headersEnd, "application/", 12) == nullptr) return false;
  if (const char* f = findBytes(p, headersEnd, "filename=\"", 10)) {
    f += 10;
    const char* q = f;
    while (q < headersEnd && *q != '"') ++q;
    size_t n = static_cast<size_t>(q - f);
    // A longer name is cut to leave room for the terminator.
    if (n > sizeof out->fileName - 1) n = sizeof out->fileName - 1;
    std::memcpy(out->fileName, f, n);
    out->fileName[n] = '\0';
  }
  const char* data = headersEnd + 4;
  // The closing delimiter: CR LF, the boundary line, "--".
  char closing[210];
  closing[0] = '\r';
  closing[1] = '\n';
  std::memcpy(closing + 2, body, boundary);
  closing[2 + boundary] = '-';
  closing[3 + boundary] = '-';
  const char* close = findBytes(data, end, closing, boundary + 4);
  if (close == nullptr) return false;
  out->data = data;
  out->length = static_cast<int32_t>(close - data);
  return true;
}

}  // namespace quillon
