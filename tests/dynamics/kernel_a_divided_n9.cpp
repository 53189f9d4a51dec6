/*
 * Holds tierN9's dividing members in a static table shared by callers.
 */
#include "kernel_a_divided_runs.h"

namespace quillon {

const MemberRunsA& dividedRunsN9() {
  static const MemberRunsA runs = runsOf<divided(tierN9)>();
  return runs;
}

}  // namespace quillon
