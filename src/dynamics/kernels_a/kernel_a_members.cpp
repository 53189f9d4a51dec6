/*
 * Spells a member's name from its table entry: a positive number follows the row's prefix, zero
 * names the dispatcher's own body, and a negative entry gets a name built from the slot's keys.
 */
#include "dynamics/kernels_a/kernel_a_members.h"

#include <cstdio>

namespace quillon {

int kernelAMemberName(int tier, int slot, char* out, int size) {
  const TierRowA& row = tierRowsA[tier];
  const int number = row.member[slot];
  // Numbers are padded to two digits, so 7 in the A.N1.off row gives DynamicsKernelA_05_07.
  // snprintf returns the untruncated length, so a result of size or more means the name was cut.
  if (number > 0) return std::snprintf(out, size, "%s%02d", row.prefix, number);
  if (number == 0) return std::snprintf(out, size, "%s own", row.owner);
  const KeysA keys = keysOfSlot(slot);
  const char shape = keys.attackShape == 1 ? '1' : keys.attackShape == 0 ? '0' : 'x';
  return std::snprintf(out, size, "%s.a%cu%dp%dr%d", row.label, shape, keys.releaseU,
                       keys.progressive, keys.rise);
}

}  // namespace quillon
