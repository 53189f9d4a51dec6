#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// The browser client built into the program: each file stored
// gzip-compressed under its name with ".gz" appended (generated at build
// time from src/remote/web).
struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The stored file of that exact name, or null.
const EmbeddedFile* findEmbeddedFile(const char* name);

}  // namespace quillon
