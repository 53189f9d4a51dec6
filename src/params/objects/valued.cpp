/*
 * Follows up a changed value: an optional warning first, then the modified mark, which is set even
 * when the warning id finds no item.
 */
#include "params/objects/valued.h"

namespace quillon {

void warnOnModify(Parameter* param, int32_t warningId, int32_t view) {
  if (warningId != -1) {
    Parameter* warning = param->model->getParam(warningId);
    if (warning != nullptr) {
      warning->setVisibleInView(view, true);
    } else {
      std::fprintf(stderr, "Modification warning id %s not found\n", paramIdName(warningId));
      std::fflush(stderr);
    }
  }
  if (param->session != nullptr) param->session->markModifiedByUser();
}

}  // namespace quillon
