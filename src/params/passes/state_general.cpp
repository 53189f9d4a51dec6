// Hooks of the state passes for the signal, menu, system and RDS sections:
// the values handed to the processing side and the RDS encoder, and the
// texts the rule table cannot express.
#include <cstdint>

#include "params/model.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/text_params.h"
#include "params/tree/param_ids.h"

// The RDS2 logo the encoder sends: its type while the RDS2 encoder is on,
// else 255 (none). The logo file itself travels with the value pass.
void rds2Status(PassContext& ctx, Parameter&, int32_t) {
  double type = ctx.reads.e(PARAM_FM_Rds2Encoder) != 0 ? ctx.reads.v(PARAM_FM_Rds2LogoType) : 255;
  ctx.services.setState(PassState::Rds2Status, 0, type);
}

// The chain positions of the blocks that can move, in this order, so the
// processing side follows a moved block before the next value pass.
void menuChainPositions(PassContext& ctx, Parameter&, int32_t) {
  const int32_t ids[] = {PARAM_NCME_BASS_after_mb1, PARAM_korb_before_mb, PARAM_bassboost_before_mb,
                         PARAM_BassClipper_Location, PARAM_BassVelbran_place, PARAM_HE_place};
  for (int32_t k = 0; k < 6; ++k) ctx.services.setState(PassState::ChainPosition, k, ctx.reads.v(ids[k]));
}
