// Value-pass hooks of the bass, loudness and clipper pages.
#include "params/float_params.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"

// The record keeps the clipper drive as its value minus 1.0. Below 0.5 that
// difference loses the last bits of the value, so pass A takes the field
// only when it differs from what the drive would store: a pass B then pass
// A leaves the drive exactly as it was.
void valueHook_clipperDriveFromField(PassContext& ctx, Parameter& p) {
  auto* drive = dynamic_cast<PFloat*>(&p);
  if (drive == nullptr) return;
  const float field = loadSetting(ctx.settings.PARAM_Loudness);
  if (drive->getValue(5) - 1.0f != field) drive->setValue(field + 1.0f);
}
