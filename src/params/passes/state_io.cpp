// Hooks of the state pass for the audio I/O and microphone sections: the
// texts and derived values that the rule table cannot express.
#include <cstdint>

#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/pass_driver.h"
#include "params/tree/dehummer_status.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"

namespace quillon {

namespace {

bool live(Model& m, int32_t id) {
  auto* b = dynamic_cast<PBool*>(m.getParam(id));
  return b != nullptr && b->getValue(5) != 0;
}

bool effective(PassContext& ctx, int32_t id) { return ctx.reads.e(id) != 0; }

}  // namespace

// The microphone dehummer's state in words, the first that applies.
void micDehummerStatus(PassContext& ctx, Parameter& p, int32_t) {
  setText(p,
          dehummerStatusText(effective(ctx, PARAM_pnr_on_MIC), ctx.services.dehummers().state(true),
                             live(ctx.model, PARAM_pnr_continuous_learning_MIC)));
}

// A click on either training button sets the training flag; both show it.
void micTrainingButtons(PassContext& ctx, Parameter&, int32_t) {
  syncDehummerTraining(ctx.reads.treeSink(), ctx.services.dehummers(), kMicDehummerTraining);
}

// The state passes keep the gate levels as the value passes derive them.
void micNoiseGateLevel(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_noiseGateLevel(ctx, p);
}

void sampleRateText(PassContext& ctx, Parameter& p, int32_t) { showInputRateSource(ctx, p); }

// Live texts of the value pass, kept current on every model update, and
// the encoder's follow-ups, taken by whichever pass sees a change first.
void clockTextHd(PassContext& ctx, Parameter& p, int32_t) { valueHook_clockTextHd(ctx, p); }
void clockTextFm(PassContext& ctx, Parameter& p, int32_t) { valueHook_clockTextFm(ctx, p); }
void mpxBitRate(PassContext& ctx, Parameter& p, int32_t) { valueHook_mpxBitRate(ctx, p); }
void mpxEncoderSwitch(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_mpxEncoderEnabled(ctx, p);
}
void mpxKeyChange(PassContext& ctx, Parameter& p, int32_t) { valueHook_mpxKey(ctx, p); }
void mpxFecText(PassContext& ctx, Parameter& p, int32_t) { valueHook_mpxFecHint(ctx, p); }

// Error recovery of the MPX-over-IP encoder serves the plain (UDP)
// destinations: it is shown while a row in use sends without RIST, and its
// rate limit and latency hint once both recovery figures are set.
void mpxRecovery(PassContext& ctx, Parameter& p, int32_t) {
  PassReads& r = ctx.reads;
  int32_t rows = static_cast<int32_t>(r.v(PARAM_TSLX_OUTPUTCOUNT));
  bool plain = false;
  for (int32_t k = 0; k < rows && k < 100 && !plain; ++k) {
    bool rist =
        r.v(PARAM_TSLX_RIST_0 + k) != 0 && ctx.services.state(PassState::RistAvailable, 0) != 0;
    plain = !rist || r.v(PARAM_TSLX_Decoder_Port_RistMode_0 + k) == 0;
  }
  bool shown = r.e(PARAM_TSLX_Encoder_Enabled) != 0 && plain;
  if (p.id == PARAM_TSLX_TRPMaxBytesPerSecond || p.id == NOSAVEPARAM_TSLX_FEC_INFO) {
    shown = shown && r.v(PARAM_TSLX_RedundancyPacketDelay) > 0 &&
            r.v(PARAM_TSLX_RedundancyPacketOverhead) > 0;
  }
  p.setEnabled(shown);
}

// The device changes of the value pass, acted on by whichever pass sees
// them first, and the device figures kept current on every update.
void linkedDevicesChange(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_ioLinkedDevices(ctx, p);
}
void channelRowChange(PassContext& ctx, Parameter& p, int32_t) { valueHook_ioChannelEvent(ctx, p); }
void deviceFiguresShown(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_ioDeviceFigures(ctx, p);
}
void nowPlayingShown(PassContext& ctx, Parameter& p, int32_t) { valueHook_ioNowPlaying(ctx, p); }
void discoveryInterfaceChange(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_ioDiscoveryInterface(ctx, p);
}
void discoverySourcesApplied(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_ioDiscoverySources(ctx, p);
}
void networkPortChange(PassContext& ctx, Parameter& p, int32_t) { valueHook_ioNetworkPort(ctx, p); }
void mpxDestinationChange(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_mpxDestinationRow(ctx, p);
}
void input2SyncApplied(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_input2SyncCopies(ctx, p);
}
void ffmpegPairingApplied(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_ffmpegPairing(ctx, p);
}
void diversityApplied(PassContext& ctx, Parameter& p, int32_t) { valueHook_diversityDelay(ctx, p); }
void aacWarningShown(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_streamingFollowUps(ctx, p);
}
void mpxRateLimiterShown(PassContext& ctx, Parameter& p, int32_t) {
  valueHook_mpxRateLimiterOffset(ctx, p);
}

}  // namespace quillon
