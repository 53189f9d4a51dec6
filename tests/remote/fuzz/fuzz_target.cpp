// One libFuzzer program; QL_FUZZ_ENTRY names the parser entry it drives.
#include <cstddef>
#include <cstdint>

#include "parser_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillon::remote_test::QL_FUZZ_ENTRY(data, size);
  return 0;
}
