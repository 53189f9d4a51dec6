// Instances of the kernel template for the group 44 cells without the fast follower.
#include "multiband/kernels/kernel_dispatch.h"
#include "multiband/kernels/kernel_instances.h"

namespace quillon {

void fillKernels44Single(MultibandKernel* dispatch) {
  kernel_detail::fillGroup<KernelOrder::Group44, false>(dispatch);
}

}  // namespace quillon
