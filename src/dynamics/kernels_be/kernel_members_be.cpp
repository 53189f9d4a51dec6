#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

DynamicsKernel kernelMemberBE(const KernelKey& key) {
  static const KernelBETable* const tables[4][2] = {{&kernelBETableBU, &kernelBETableBL},
                                                    {&kernelBETableCU, &kernelBETableCL},
                                                    {&kernelBETableDU, &kernelBETableDL},
                                                    {&kernelBETableEU, &kernelBETableEL}};
  int tuple = kernelBETupleOf(key);
  bool limited = tuple >= kKernelBEClassTuples;
  return (*tables[key.family & 3][limited])[tuple - (limited ? kKernelBEClassTuples : 0)];
}

}  // namespace quillon
