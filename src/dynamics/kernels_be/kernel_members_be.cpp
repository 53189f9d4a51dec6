/*
 * Turns a key into a kernel pointer by splitting its tuple into release class, part and entry.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

DynamicsKernel kernelMemberBE(const KernelKey& key) {
  // Row order must match family & 3; the columns are limited, then part.
  static constinit const KernelBEPart* const parts[4][2][2] = {
      {{&kernelBEPartBU0, &kernelBEPartBU1}, {&kernelBEPartBL0, &kernelBEPartBL1}},
      {{&kernelBEPartCU0, &kernelBEPartCU1}, {&kernelBEPartCL0, &kernelBEPartCL1}},
      {{&kernelBEPartDU0, &kernelBEPartDU1}, {&kernelBEPartDL0, &kernelBEPartDL1}},
      {{&kernelBEPartEU0, &kernelBEPartEU1}, {&kernelBEPartEL0, &kernelBEPartEL1}}};
  int tuple = kernelBETupleOf(key);
  bool limited = tuple >= kKernelBEClassTuples;
  int inClass = tuple - (limited ? kKernelBEClassTuples : 0);
  // Tuple 520 is limited: inClass 200, part 1, entry 8.
  int part = inClass >= kKernelBEPartStart[1] ? 1 : 0;
  return (*parts[key.family & 3][limited][part])[inClass - kKernelBEPartStart[part]];
}

}  // namespace quillon
