/*
 * Instantiates tierN1On's dividing twin for every slot, on first call.
 */
#include "kernel_a_divided_runs.h"

namespace quillon {

const MemberRunsA& dividedRunsN1On() {
  static const MemberRunsA runs = runsOf<divided(tierN1On)>();
  return runs;
}

}  // namespace quillon
