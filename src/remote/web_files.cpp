/*
 * Finds an embedded file by a linear, case-sensitive scan; the first match wins.
 */
#include "remote/web_files.h"

#include <cstring>

namespace quillon {

const EmbeddedFile* findEmbeddedFile(const char* name) {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i)
    if (std::strcmp(kEmbeddedFiles[i].name, name) == 0) return &kEmbeddedFiles[i];
  return nullptr;
}

}  // namespace quillon
