// Instances of the kernel template for the group 14 cells without the fast follower.
#include "multiband/kernels/kernel_dispatch.h"
#include "multiband/kernels/kernel_instances.h"

namespace quillon {

void fillKernels14Single(MultibandKernel* dispatch) {
  kernel_detail::fillGroup<KernelOrder::Group14, false>(dispatch);
}

}  // namespace quillon
