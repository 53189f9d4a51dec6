// Family-A dispatch below the root: the nine node kernels and the target of
// each root route (kernelTargetA, declared in dynamics/kernel.h).
#pragma once

#include "dynamics/kernel.h"

namespace quillon {

// A node reads the peak-limit keys and the key slot from the engine and
// hands the whole call to the member of its tier for that slot (its own
// body or a leaf), or to its partner node's tier.
extern const DynamicsKernelA DynamicsKernelA_Node1, DynamicsKernelA_Node2, DynamicsKernelA_Node3,
    DynamicsKernelA_Node4, DynamicsKernelA_Node5, DynamicsKernelA_Node6, DynamicsKernelA_Node7,
    DynamicsKernelA_Node8, DynamicsKernelA_Node9;

// The tier and key slot a route and the engine's keys lead to (what the
// nodes and kernelTargetA select), for the routing tests; false for a route
// without a node (the root writes unity gain then).
struct KernelAMemberRef {
  int tier;
  int slot;
};
bool kernelAMemberOf(KernelARoute route, const DynamicsEngine* engine, KernelAMemberRef& member);

}  // namespace quillon
