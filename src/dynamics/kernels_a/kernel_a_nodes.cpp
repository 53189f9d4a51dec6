/*
 * Picks the family-A member to run from the peak-limit, window, release and rise keys. For a root
 * route kernelTargetA returns a member fixed by the keys passed in; for a node route it returns a
 * node, which reads the engine's keys again at each call. kernelAMemberOf reports the same choice
 * as a tier and slot without running anything.
 */
#include "dynamics/engine.h"
#include "dynamics/kernel_frame.h"
#include "dynamics/kernels_a/kernel_a_entry.h"
#include "dynamics/kernels_a/kernel_targets_a.h"

namespace quillon {

namespace {

int slotOf(const KernelAKeys& keys) {
  return slotOfKeys(keys.windowShapeSign, keys.windowShapeU != 0, keys.progressiveReleaseOn != 0,
                    keys.adaptiveRiseOn != 0);
}

// A held node pointer follows key changes, since tier and slot are looked up per call. A tier that
// belongs to another node is entered directly through the table, not through that node's function.
template <int node>
void runNode(DynamicsEngine* e, const float* in, int ch, const float* gainIn, float scale,
             int start, int end) {
  const TierIdA tier = nodeTierA(node, e->peakLimitOn != 0, e->adaptivePeakLimitOn != 0);
  kernelAMembers[tier][slotOf(kernelAKeys(e))](e, in, ch, gainIn, scale, start, end);
}

}  // namespace

// The template argument is the row in nodeRowsA and counts from 0, so Node1 is runNode<0>.
const DynamicsKernelA DynamicsKernelA_Node1 = &runNode<0>, DynamicsKernelA_Node2 = &runNode<1>,
                      DynamicsKernelA_Node3 = &runNode<2>, DynamicsKernelA_Node4 = &runNode<3>,
                      DynamicsKernelA_Node5 = &runNode<4>, DynamicsKernelA_Node6 = &runNode<5>,
                      DynamicsKernelA_Node7 = &runNode<6>, DynamicsKernelA_Node8 = &runNode<7>,
                      DynamicsKernelA_Node9 = &runNode<8>;

// Routes kRouteNode1 .. kRouteNode6 in order.
constexpr DynamicsKernelA routeNodes[] = {&runNode<0>, &runNode<1>, &runNode<2>,
                                          &runNode<3>, &runNode<4>, &runNode<5>};

bool kernelAMemberOf(KernelARoute route, const DynamicsEngine* e, KernelAMemberRef& member) {
  member.slot = slotOf(kernelAKeys(e));
  if (route == kRouteRootLimitOn || route == kRouteRootLimitOff) {
    member.tier = route == kRouteRootLimitOn ? kTierRootOn : kTierRootOff;
    return true;
  }
  // Routes past node 6 have no member; slot is already set by then, but tier is left as it was.
  if (route > kRouteNode6) return false;
  member.tier = nodeTierA(route - kRouteNode1, e->peakLimitOn != 0, e->adaptivePeakLimitOn != 0);
  return true;
}

DynamicsKernelA kernelTargetA(KernelARoute route, const KernelAKeys& keys) {
  if (route == kRouteRootLimitOn) return kernelAMembers[kTierRootOn][slotOf(keys)];
  if (route == kRouteRootLimitOff) return kernelAMembers[kTierRootOff][slotOf(keys)];
  // The root routes are handled above, so the difference indexes routeNodes from 0 to 5.
  if (route <= kRouteNode6) return routeNodes[route - kRouteNode1];
  return unityKernelA;
}

}  // namespace quillon
