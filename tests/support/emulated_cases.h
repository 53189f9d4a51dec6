#pragma once
// The cases a test runs here. Under the ARM emulator (QL_EMULATED, the arm
// preset), ten to forty times slower, a test whose cases run the same
// arithmetic over figures that only steer it (a gain, a switch, a target)
// runs the cases given for it: those that take the machine's own paths
// (the kernels, the widths, the rounding). The host runs every case, so the
// logic the other cases check is checked there.
#include <initializer_list>
#include <vector>

namespace quillon {

template <class T>
std::vector<T> casesHere(std::initializer_list<T> all, std::initializer_list<T> emulated) {
#ifdef QL_EMULATED
  (void)all;
  return emulated;
#else
  (void)emulated;
  return all;
#endif
}

}  // namespace quillon
