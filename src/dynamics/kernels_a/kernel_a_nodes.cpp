#include "dynamics/engine.h"
#include "dynamics/kernel_frame.h"
#include "dynamics/kernels_a/kernel_a_entry.h"
#include "dynamics/kernels_a/kernel_targets_a.h"

namespace {

int slotOf(const KernelAKeys& keys) {
  return slotOfKeys(keys.windowShapeSign, keys.windowShapeU != 0, keys.progressiveReleaseOn != 0,
                    keys.adaptiveRiseOn != 0);
}

template <int node>
void runNode(DynamicsEngine* e, const float* in, int ch, const float* gainIn, float scale, int start, int end) {
  const TierIdA tier = nodeTierA(node, e->peakLimitOn != 0, e->adaptivePeakLimitOn != 0);
  kernelAMembers[tier][slotOf(kernelAKeys(e))](e, in, ch, gainIn, scale, start, end);
}

}  // namespace

void DynamicsKernelA_Node1(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<0>(e, in, ch, g, s, a, b);
}
void DynamicsKernelA_Node2(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<1>(e, in, ch, g, s, a, b);
}
void DynamicsKernelA_Node3(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<2>(e, in, ch, g, s, a, b);
}
void DynamicsKernelA_Node4(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<3>(e, in, ch, g, s, a, b);
}
void DynamicsKernelA_Node5(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<4>(e, in, ch, g, s, a, b);
}
void DynamicsKernelA_Node6(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<5>(e, in, ch, g, s, a, b);
}
void DynamicsKernelA_Node7(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<6>(e, in, ch, g, s, a, b);
}
void DynamicsKernelA_Node8(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<7>(e, in, ch, g, s, a, b);
}
void DynamicsKernelA_Node9(DynamicsEngine* e, const float* in, int ch, const float* g, float s, int a, int b) {
  runNode<8>(e, in, ch, g, s, a, b);
}

// Routes kRouteNode1 .. kRouteNode6 in order.
constexpr DynamicsKernelA routeNodes[] = {&DynamicsKernelA_Node1, &DynamicsKernelA_Node2, &DynamicsKernelA_Node3,
                                          &DynamicsKernelA_Node4, &DynamicsKernelA_Node5, &DynamicsKernelA_Node6};

bool kernelAMemberOf(KernelARoute route, const DynamicsEngine* e, KernelAMemberRef& member) {
  member.slot = slotOf(kernelAKeys(e));
  if (route == kRouteRootLimitOn || route == kRouteRootLimitOff) {
    member.tier = route == kRouteRootLimitOn ? kTierRootOn : kTierRootOff;
    return true;
  }
  if (route > kRouteNode6) return false;
  member.tier = nodeTierA(route - kRouteNode1, e->peakLimitOn != 0, e->adaptivePeakLimitOn != 0);
  return true;
}

DynamicsKernelA kernelTargetA(KernelARoute route, const KernelAKeys& keys) {
  if (route == kRouteRootLimitOn) return kernelAMembers[kTierRootOn][slotOf(keys)];
  if (route == kRouteRootLimitOff) return kernelAMembers[kTierRootOff][slotOf(keys)];
  if (route <= kRouteNode6) return routeNodes[route - kRouteNode1];
  return unityKernelA;
}
