// Value-pass hooks of the signal and RDS pages: the pre-emphasis label,
// the RDS2 logo and quadrature option, the notices of the FM and HD pages,
// the traffic announcement display, the AF method A list and the RDS group
// counters.
#include <cinttypes>
#include <cstdio>

#include "params/enum_param.h"
#include "params/model.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/passes/value_services.h"
#include "params/text_params.h"
#include "params/tree/param_ids.h"

namespace {

constexpr int32_t kAltFrequencies = 25;
constexpr int32_t kGroupTypes = 16;
constexpr int32_t kNoLogo = 255;

void setText(Parameter& p, const char* text) {
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(text));
}

// The highest method A entry in use (-1: none).
int32_t lastAltFrequency(PassReads& r) {
  int32_t last = -1;
  for (int32_t k = 0; k < kAltFrequencies; ++k) {
    if (r.v(PARAM_FM_RDS_AltFreq1 + k) >= 0) last = k;
  }
  return last;
}

}  // namespace

void valueHook_preemphasisLabel(PassContext& ctx, Parameter& p) {
  char text[64] = {};
  auto* time = dynamic_cast<PEnum*>(ctx.model.getParam(PARAM_FM_PreemphasisTime));
  int32_t index = time != nullptr ? selectedOptionIndex(*time) : -1;
  const char* option = index >= 0 ? time->optionText(time->optionList, index) : "";
  std::snprintf(text, sizeof text, "Pre-emphasis: %s", option);
  setText(p, text);
}

void valueHook_rds2LogoStatus(PassContext& ctx, Parameter& p) {
  PassReads& r = ctx.reads;
  auto* file = dynamic_cast<TextParameter*>(ctx.model.getParam(PARAM_FM_Rds2LogoFile));
  int32_t type = r.e(PARAM_FM_Rds2Encoder) != 0 ? static_cast<int32_t>(r.v(PARAM_FM_Rds2LogoType)) : kNoLogo;
  ValueServices& s = valueServices(ctx);
  s.setRds2Status(type, file != nullptr ? file->live : "");
  setText(p, s.rds2StatusText());
}

// Sent on a change of the request only: the MPX-over-IP encoder carries the
// quadrature signal itself while it runs, so the option is stored but not
// effective then.
void valueHook_rdsQuadrature(PassContext& ctx, Parameter& p) {
  ValueServices& s = valueServices(ctx);
  bool requested = ctx.reads.v(p.id) != 0;
  if (requested == s.rdsCodecLink()) return;
  s.setRdsCodecLink(requested && ctx.reads.e(PARAM_TSLX_Encoder_Enabled) == 0, requested);
}

void valueHook_highRateOutputNotice(PassContext& ctx, Parameter& p) {
  p.setAvailable(ctx.reads.e(PARAM_FM_Enabled) != 0 && !valueServices(ctx).highRateOutput());
}

void valueHook_noHdMessage(PassContext& ctx, Parameter& p) { p.setAvailable(!fmAmOutputCondition(ctx)); }

void valueHook_rdsTrafficAnnouncement(PassContext& ctx, Parameter& p) {
  p.setAvailable(valueServices(ctx).rdsSendingTrafficAnnouncement());
}

// Method A offers the entries in use and the first free one after them.
void valueHook_rdsAltFreqOffer(PassContext& ctx, Parameter& p) {
  int32_t k = p.id - PARAM_FM_RDS_AltFreq1;
  p.setAvailable(ctx.reads.v(PARAM_FM_RDS_AFAB) == 0 && k <= lastAltFrequency(ctx.reads) + 1);
}

// "count (share %)", or "0" for a type not sent; the share is of all
// groups of both versions, in single precision.
void valueHook_rdsGroupCounter(PassContext& ctx, Parameter& p) {
  ValueServices& s = valueServices(ctx);
  bool versionB = p.id >= NOSAVEPARAM_RDS_COUNT_0B;
  int32_t type = p.id - (versionB ? NOSAVEPARAM_RDS_COUNT_0B : NOSAVEPARAM_RDS_COUNT_0A);
  int64_t total = 0;
  for (int32_t version = 0; version < 2; ++version) {
    for (int32_t t = 0; t < kGroupTypes; ++t) total += s.rdsGroupCount(t, version);
  }
  if (total < 1) total = 1;
  float factor = 1.0f / static_cast<float>(total) * 100.0f;
  int64_t count = s.rdsGroupCount(type, versionB ? 1 : 0);
  char text[32];
  if (count < 1) {
    std::snprintf(text, sizeof text, "0");
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 " (%.1f %%)", count,
                  static_cast<double>(static_cast<float>(count) * factor));
  }
  setText(p, text);
}
