// Value-pass hooks of the stereo pages: the room description of the reverb
// and the scale of its wall roughness.
#include <cstdio>

#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/passes/pass_driver.h"
#include "params/tree/held_slots.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"

namespace quillon {

// "Room, 10.0 x 8.5 x 3.0 meters", "Plate, 10.0 x 8.5 meters", or "Error"
// for a kind the reverb does not know; at most 62 characters.
void formatRoomText(int32_t kind, float x, float y, float z, char* out, size_t size) {
  if (kind == 0) {
    std::snprintf(out, size, "Room, %.1f x %.1f x %.1f meters", static_cast<double>(x),
                  static_cast<double>(y), static_cast<double>(z));
  } else if (kind == 1) {
    std::snprintf(out, size, "Plate, %.1f x %.1f meters", static_cast<double>(x),
                  static_cast<double>(y));
  } else {
    std::snprintf(out, size, "Error");
  }
}

void valueHook_roomText(PassContext& ctx, Parameter& p) {
  PassReads& r = ctx.reads;
  char text[64] = {};
  formatRoomText(static_cast<int32_t>(r.v(PARAM_StereoReverb_plate)),
                 static_cast<float>(r.v(PARAM_StereoReverb_size_room_x)),
                 static_cast<float>(r.v(PARAM_StereoReverb_size_room_y)),
                 static_cast<float>(r.v(PARAM_StereoReverb_size_room_z)), text, sizeof text);
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(text);
}

// The wall roughness is shown against the scale the reverb stage keeps, the
// same figure the enable pass shows.
void valueHook_wallErrorScale(PassContext& ctx, Parameter& p) { reverbWallScale(ctx, p, 0); }

// Whether a stereo stage that feeds the last goniometer is on, before the
// pass sets their switches.
void valueHook_latchStereoStages(PassContext& ctx, Parameter&) {
  PassReads& r = ctx.reads;
  bool on = r.e(PARAM_StereoBoost_Enabled) || r.e(PARAM_StereoImage_Enabled) ||
            r.e(PARAM_StereoDelay_Enabled) || r.e(PARAM_stereo_reverb_on);
  r.held[kHeldStereoStagesOn] = on ? 1.0 : 0.0;
}

}  // namespace quillon
