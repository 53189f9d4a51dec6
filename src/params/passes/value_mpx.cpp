// Value-pass hooks of the MPX-over-IP encoder: stream identities, the
// protection key hand-over, the error-correction hint, the rate limiter's
// offset, the bit rates and the GPS time reader's status.
#include <cstdio>
#include <cstring>

#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/value_services.h"

namespace quillon {

namespace {

constexpr int32_t kKeyLength = 32;

// The transport's name of an interface choice: none for "Automatic"; the
// VRN hardware names its ports itself.
const char* interfaceName(const char* option, bool vrn) {
  if (std::strcmp(option, "Automatic") == 0) return "";
  if (vrn && std::strcmp(option, "ETH 1/2") == 0) return "bond0";
  if (vrn && std::strcmp(option, "ETH 4") == 0) return "enp5s0";
  return option;
}

}  // namespace

void formatFecHint(float delay, char* out, size_t size) {
  float seconds = delay * 0.010625074f + 0.09f;
  std::snprintf(out, size, "Minimum required decoder latency for error correction: %.1f seconds",
                static_cast<double>(seconds));
}

// Switching the encoder on or off gives the streams new identities, so a
// receiver never mixes packets of two runs.
void valueHook_mpxEncoderEnabled(PassContext& ctx, Parameter& p) {
  uint8_t on = ctx.reads.e(p.id) != 0 ? 1 : 0;
  if (on == ctx.valueMemory.mpxEncoderEnabled) return;
  ctx.valueMemory.mpxEncoderEnabled = on;
  valueServices(ctx).randomizeStreamIds();
}

// A changed key goes to the output only; it is never written to a text,
// a log or the settings record.
void valueHook_mpxKey(PassContext& ctx, Parameter& p) {
  auto* t = dynamic_cast<TextParameter*>(&p);
  if (t == nullptr) return;
  char key[kKeyLength + 1] = {};
  std::strncpy(key, t->live, kKeyLength);
  if (std::memcmp(key, ctx.valueMemory.mpxKey, sizeof key) == 0) return;
  std::memcpy(ctx.valueMemory.mpxKey, key, sizeof key);
  valueServices(ctx).setProtectionKey(ctx.valueMemory.mpxKey);
}

void valueHook_mpxFecHint(PassContext& ctx, Parameter& p) {
  char text[96] = "";
  float delay = static_cast<float>(ctx.reads.v(PARAM_TSLX_RedundancyPacketDelay));
  if (ctx.reads.e(PARAM_TSLX_Encoder_Enabled) != 0 && delay >= 1 &&
      ctx.reads.v(PARAM_TSLX_RedundancyPacketOverhead) >= 1) {
    formatFecHint(delay, text, sizeof text);
  }
  setText(p, text);
}

// The average or the total bit rate, by the item.
void valueHook_mpxBitRate(PassContext& ctx, Parameter& p) {
  float average = -1.0f, total = -1.0f;
  char text[32];
  if (!valueServices(ctx).bitRates(average, total)) {
    setText(p, "Waiting for sufficient data");
    return;
  }
  formatBitRate(p.id == NOSAVEPARAM_TSLX_STATS_AVG_BITRATE ? average : total, text, sizeof text);
  setText(p, text);
}

void formatBitRate(float rate, char* out, size_t size) {
  std::snprintf(out, size, "%d kbit/s", static_cast<int32_t>(rate * 0.001f + 0.5f));
}

// The rate limiter shows its value plus the bound the encoder keeps in the
// record, handed over on every pass.
void valueHook_mpxRateLimiterOffset(PassContext& ctx, Parameter& p) {
  if (auto* limit = dynamic_cast<PInt*>(&p))
    limit->setRange(loadSetting(ctx.settings.tesselRateLimiterOffset));
}

// The encoder versions count modulo 1000 (1004 is version 4); version 0
// has bit rates of its own, the Plus mode replaces the others and brings
// the variable bit rate, and partial resets exist from version 4 on.
void valueHook_mpxBitrateOptions(PassContext& ctx, Parameter& p) {
  int32_t version = static_cast<int32_t>(ctx.reads.v(PARAM_TSLX_Version)) % 1000;
  bool plus = ctx.reads.v(PARAM_TSLX_PlusEnabled) != 0;
  const struct {
    int32_t id;
    bool offered;
  } options[] = {
      {PARAM_TSLX_Bitrate_V0, version == 0},
      {PARAM_TSLX_Bitrate_V1, version > 0 && !plus},
      {PARAM_TSLX_Bitrate_V4PLUS, plus},
      {PARAM_TSLX_VariableBitrate, plus},
  };
  for (const auto& o : options) {
    if (Parameter* item = ctx.model.getParam(o.id)) item->setAvailable(o.offered);
  }
  p.setAvailable(version > 3);
}

void valueHook_mpxKeyMissing(PassContext& ctx, Parameter& p) {
  auto* key = dynamic_cast<TextParameter*>(ctx.model.getParam(PARAM_TSLX_Key));
  bool empty = key == nullptr || key->live[0] == '\0';
  p.setAvailable(ctx.reads.v(PARAM_TSLX_PasswordProtectStream) != 0 && empty);
}

// Each destination row hands the transport the name of its interface.
void valueHook_mpxDestination(PassContext& ctx, Parameter& p) {
  int32_t row = p.id - PARAM_TSLX_Interface_0;
  const char* option = "";
  if (auto* e = dynamic_cast<PEnum*>(&p)) {
    int32_t index = selectedOptionIndex(*e);
    if (index >= 0) option = e->optionText(e->optionList, index);
  }
  // The transport reads it on a processing thread meanwhile.
  storeSettingText(ctx.settings.tesselInterfaceName[row],
                   sizeof ctx.settings.tesselInterfaceName[row],
                   interfaceName(option, ctx.reads.f.vrn));
}

namespace {

// The Model's field of a GPS status item: a flag or a text.
struct GpsField {
  uint8_t* flag;
  char* text;
};

GpsField gpsField(Model& m, int32_t id) {
  switch (id) {
    case NOSAVEPARAM_has_gps_lock:
      return {&m.gpsLock, nullptr};
    case NOSAVEPARAM_has_nmea_timestamps:
      return {&m.gpsNmeaData, nullptr};
    case NOSAVEPARAM_has_nmea_timestamps_timestamp:
      return {nullptr, m.gpsNmeaText};
    case NOSAVEPARAM_has_gps_encoderOffset:
      return {nullptr, m.gpsOffsetText};
    default:
      return {nullptr, m.gpsSamplesText};
  }
}

}  // namespace

// The GPS status items and the Model's status fields: pass B takes the
// flags and any text changed on an item; pass A shows what the fields hold.
void valueHook_gpsStatusFields(PassContext& ctx, Parameter& p) {
  GpsField field = gpsField(ctx.model, p.id);
  auto* flag = dynamic_cast<PBool*>(&p);
  auto* text = dynamic_cast<TextParameter*>(&p);
  if (ctx.pass == Pass::B) {
    if (field.flag != nullptr)
      *field.flag = ctx.reads.v(p.id) != 0 ? 1 : 0;
    else if (text != nullptr && text->capacity <= Model::kGpsTextCapacity)
      text->copyText(field.text);
    return;
  }
  if (field.flag != nullptr && flag != nullptr)
    flag->setValue(*field.flag);
  else if (field.text != nullptr && text != nullptr)
    text->assignText(field.text);
}

}  // namespace quillon
