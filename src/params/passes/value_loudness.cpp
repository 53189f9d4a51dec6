// Value-pass hooks of the bass, loudness and clipper pages.
#include <algorithm>
#include <cmath>

#include "params/displays/peq_param.h"
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"

namespace quillon {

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

// The per-frequency distortion curve starts at the controlled distortion's
// lower limit, 20 log10(1 + v) dB in single precision (a negative v counts
// as 0): the record's block and the curve take the level, then the curve is
// copied (pass A from the block, pass B into it, with the count the level
// change gave it, so a second pass B writes the same record) and is redrawn
// when its own checks ask for it.
void valueHook_distortionCurve(PassContext& ctx, Parameter& p) {
  auto* curve = dynamic_cast<PPeq*>(&p);
  if (curve == nullptr) return;
  constexpr float kDbPerNeper = 8.685889f;  // 20 / ln 10
  float v = std::max(static_cast<float>(ctx.reads.v(PARAM_ControlledDistortion_lowerlimit)), 0.0f);
  float level = std::log(1.0f + v) * kDbPerNeper;
  CurveBlock& block = ctx.settings.PARAM_Distortion_per;
  block.setParameter(level);
  curve->setResponseFloor(level);
  if (ctx.pass == Pass::A)
    curve->setValue(block);
  else
    curve->copyCurveBlock(&block);
  curve->updateResponse(valuePassCurveRefresh(ctx), false);
}

// The state pass's rule, which passes A and B apply the same way.
void valueHook_legacyClipperWarningValue(PassContext& ctx, Parameter& p) {
  legacyClipperWarning(ctx, p, 0);
}

}  // namespace quillon
