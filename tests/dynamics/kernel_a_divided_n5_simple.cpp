/*
 * Builds tierN5Simple's member table with true divisions, once, when first requested.
 */
#include "kernel_a_divided_runs.h"

namespace quillon {

const MemberRunsA& dividedRunsN5Simple() {
  static const MemberRunsA runs = runsOf<divided(tierN5Simple)>();
  return runs;
}

}  // namespace quillon
