#pragma once
// A drawn equalizer with its parametric settings, as the tree registers it:
// a switch choosing the parametric settings, a legacy switch, six bands
// (gain, frequency and Q series) and the shelf items.
#include <cstdint>
#include <initializer_list>

#include "params/tree/tree_context.h"

namespace quillon {

struct ParametricEq {
  int32_t drawn;
  int32_t use;
  int32_t legacy;
  int32_t gain0, frequency0, q0;
  std::initializer_list<int32_t> shelves;
};

// The main equalizer, the low level boost's, the AGC side chain's and the
// reverb's (which has no legacy switch: legacy is -1).
extern const ParametricEq kMainEq;
extern const ParametricEq kLowLevelBoostEq;
extern const ParametricEq kAgcSideChainEq;
extern const ParametricEq kReverbEq;

// The drawn curve is edited by hand only while the parametric settings are
// not in use.
void parametricEqEditable(TreeSink& sink, const ParametricEq& eq);

// Takes the change marks of every parametric setting and refreshes the
// drawn curve, forced when any of them changed since the last look.
void parametricEqRefresh(TreeSink& sink, const ParametricEq& eq);

}  // namespace quillon
