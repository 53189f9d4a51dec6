// Instances of the kernel template for the group 43 cells without the fast follower.
#include "multiband/kernels/kernel_dispatch.h"
#include "multiband/kernels/kernel_instances.h"

namespace quillon {

void fillKernels43Single(MultibandKernel* dispatch) {
  kernel_detail::fillGroup<KernelOrder::Group43, false>(dispatch);
}

}  // namespace quillon
