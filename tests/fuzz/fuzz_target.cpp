// One libFuzzer program: QL_FUZZ_HEADER declares the parser entry that
// QL_FUZZ_ENTRY names (tests/fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include QL_FUZZ_HEADER

// QL_FUZZ_PREPARE, when given, makes what every input shares before the
// first one (so its time counts against no input).
#ifdef QL_FUZZ_PREPARE
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QL_FUZZ_PREPARE();
  return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QL_FUZZ_ENTRY(data, size);
  return 0;
}
