// Value-pass hooks of the signal and RDS pages: the pre-emphasis label,
// the RDS2 logo and quadrature option, the notices of the FM and HD pages,
// the RDS encoder's settings and what it sends, the AF lists, the other
// networks, the remote inputs and the RDS group counters.
#include <cstdio>
#include <cstring>

#include "fm/rds/rds_settings.h"
#include "params/lists/eon_families.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/item_setters.h"
#include "params/passes/model_sink.h"
#include "params/passes/pass_driver.h"
#include "params/tree/choice_lists.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/rds_text.h"
#include "params/tree/tree_rows.h"
#include "params/tree/value_services.h"

namespace quillon {

namespace {

constexpr int32_t kAltFrequencies = 25;
constexpr int32_t kGroupTypes = 16;
constexpr int32_t kNoLogo = 255;
constexpr int32_t kGroupSequenceLength = 1024;
constexpr int32_t kEonAfListLength = 3072;

// Sets an item's value by its class.
void setNumber(Parameter& p, double v) {
  if (auto* f = dynamic_cast<PFloat*>(&p))
    f->setValue(static_cast<float>(v));
  else if (auto* i = dynamic_cast<PInt*>(&p))
    i->setValue(static_cast<int64_t>(v));
  else if (auto* e = dynamic_cast<PEnum*>(&p))
    e->setValue(static_cast<int32_t>(v));
  else if (auto* b = dynamic_cast<PBool*>(&p))
    b->setValue(v != 0 ? 1 : 0);
}

// North-American stations get the RBDS programme types and 10-kHz AF labels.
bool seventyFiveMicroseconds(PassReads& r) { return r.v(PARAM_FM_PreemphasisTime) == 1; }

void useList(PassContext& ctx, Parameter& p, TreeList list) {
  ModelTreeSink sink(ctx.model, ctx.reads.f);
  sink.applyPost(p.id, TREE_POST_list, 0, 0, list, nullptr);
}

// The encoder keeps "pad with spaces"; the item says the opposite.
double storedAsShown(int32_t id, double stored) {
  return id == PARAM_FM_RDS_0X0D ? (stored != 0 ? 0 : 1) : stored;
}

// What pass B does with a setting that differs from the encoder's: hands
// it over, or answers false to reject it (the item then shows the
// encoder's setting again).
using NumberSender = void (*)(ValueServices&, int32_t id, double value);
using TextSender = bool (*)(ValueServices&, int32_t id, const char* text);

void sendNumber(ValueServices& s, int32_t id, double value) { s.setRdsSetting(id, value); }

bool sendText(ValueServices& s, int32_t id, const char* text) {
  s.setRdsSettingText(id, text);
  return true;
}

// Pass B hands a setting that differs from the encoder's to it; pass A
// shows the encoder's.
void exchangeNumber(PassContext& ctx, Parameter& p, NumberSender send) {
  ValueServices& s = valueServices(ctx);
  if (!s.hasRdsEncoder()) return;
  double stored = storedAsShown(p.id, s.rdsSetting(p.id));
  double live = ctx.reads.v(p.id);
  if (stored == live) return;
  if (ctx.pass == Pass::B)
    send(s, p.id, storedAsShown(p.id, live));
  else
    setNumber(p, stored);
}

void exchangeText(PassContext& ctx, TextParameter& t, TextSender send) {
  ValueServices& s = valueServices(ctx);
  if (!s.hasRdsEncoder()) return;
  const char* stored = s.rdsSettingText(t.id);
  if (stored == nullptr) stored = "";
  if (std::strncmp(stored, t.live, static_cast<size_t>(t.capacity)) == 0) return;
  if (ctx.pass == Pass::B && send(s, t.id, t.live)) return;
  t.setValue(const_cast<char*>(stored));
}

void exchangeSetting(PassContext& ctx, Parameter& p) {
  if (auto* t = dynamic_cast<TextParameter*>(&p))
    exchangeText(ctx, *t, sendText);
  else
    exchangeNumber(ctx, p, sendNumber);
}

// The encoder reads the typed PS, RadioText and channel-3 texts in the
// chosen character set.
void sendCharacterSet(ValueServices& s, int32_t, double option) {
  for (int32_t channel : {0, 1, 3}) s.setRdsCharacterSet(channel, static_cast<int32_t>(option));
}

// The group sequence: up to 1024 groups; a text with anything but numbers
// is not taken.
bool sendGroupSequence(ValueServices& s, int32_t id, const char* text) {
  int32_t groups[kGroupSequenceLength];
  int32_t count =
      parseSeparatedList(text, kGroupSequenceLength, groups, kGroupSequenceLength, false);
  if (count < 0) return false;
  s.setRdsSettingText(id, text);
  s.setRdsGroupSequence(groups, count);
  return true;
}

// The extended group sequences: up to 32 numbers, lists ended by a
// semicolon, a line break or a negative number.
bool sendExtendedGroupSequence(ValueServices& s, int32_t id, const char* text) {
  int32_t numbers[kRdsExtendedLists];
  int32_t count = parseSeparatedList(text, kGroupSequenceLength, numbers, kRdsExtendedLists, true);
  if (count < 0) return false;
  RdsExtendedGroupLists lists;
  fillExtendedGroupLists(numbers, count, lists);
  s.setRdsSettingText(id, text);
  s.setRdsExtendedGroupSequence(lists);
  return true;
}

// An EON service's AF list: up to 25 frequencies.
bool sendEonAfList(ValueServices& s, int32_t id, const char* text) {
  uint8_t codes[kAltFrequencies];
  int32_t count = parseAfFrequencies(text, kEonAfListLength, codes, kAltFrequencies);
  if (count < 0) return false;
  s.setRdsSettingText(id, text);
  s.setRdsEonAfList(id - PARAM_UECP_EonPsnAf_S000, codes, count);
  return true;
}

// The EON services the list was configured with (one set of items each),
// whichever rows it shows now.
int32_t eonServicesInUse(PassContext& ctx) {
  auto* list = dynamic_cast<PInt*>(ctx.model.getParam(PARAM_LISTMANAGER_EON));
  int32_t configured = list != nullptr ? list->configWord() : 0;
  return configured < kRdsEonServices ? configured : kRdsEonServices;
}

// The EON service an item belongs to, or -1.
int32_t eonService(int32_t id) {
  for (int32_t family : kEonFamilies) {
    if (id >= family && id < family + kRdsEonServices) return id - family;
  }
  return -1;
}

}  // namespace

// An edit of any setting of EON service `service` counts one event of the
// service on the list (which keeps its row in use), once; a setting that
// stands where the saved settings put it (a load, a change back) is no
// edit.
void rdsCountEonChange(PassContext& ctx, int32_t service) {
  if (service >= eonServicesInUse(ctx)) return;
  bool edited = false;
  for (int32_t family : kEonFamilies) {
    Parameter* q = ctx.model.getParam(family + service);
    if (q != nullptr && q->takeViewChanged(kPassView) && !q->lastSetBy(0)) edited = true;
  }
  auto* list = dynamic_cast<PInt*>(ctx.model.getParam(PARAM_LISTMANAGER_EON));
  if (edited && list != nullptr) list->countEvent(service);
}

namespace {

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
  int32_t type =
      r.e(PARAM_FM_Rds2Encoder) != 0 ? static_cast<int32_t>(r.v(PARAM_FM_Rds2LogoType)) : kNoLogo;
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

void valueHook_noHdMessage(PassContext& ctx, Parameter& p) {
  p.setAvailable(!fmAmOutputCondition(ctx));
}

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
  char text[32];
  formatRdsGroupShare(s.rdsGroupCount(type, versionB ? 1 : 0), total, text, sizeof text);
  setText(p, text);
}

void valueHook_rdsSetting(PassContext& ctx, Parameter& p) { exchangeSetting(ctx, p); }

// What is on air: the PI code, the PS text, and RadioText and clock time
// while they are sent; a text the encoder has not got yet is empty.
void valueHook_rdsOnAir(PassContext& ctx, Parameter& p) {
  ValueServices& s = valueServices(ctx);
  if (p.id == OUTPUT_FM_RDS_PI) {
    setNumber(p, static_cast<double>(s.rdsStatusWord()));
    return;
  }
  const char* text = nullptr;
  if (p.id == OUTPUT_FM_RDS_PS)
    text = s.rdsOnAir(ValueServices::RdsOnAir::Ps);
  else if (p.id == OUTPUT_FM_RDS_RT && s.rdsSetting(PARAM_FM_RDS_RadioTextEnabled) != 0)
    text = s.rdsOnAir(ValueServices::RdsOnAir::RadioText);
  else if (p.id == OUTPUT_FM_RDS_CLOCKTIME && s.rdsSetting(PARAM_FM_RDS_ClockTimeEnabled) != 0)
    text = s.rdsOnAir(ValueServices::RdsOnAir::ClockTime);
  setText(p, text != nullptr ? text : "");
}

// The programme types follow the region of the pre-emphasis; the number
// stays.
void valueHook_rdsPtyList(PassContext& ctx, Parameter& p) {
  useList(ctx, p,
          seventyFiveMicroseconds(ctx.reads) ? TREE_LIST_PTY_RBDS : TREE_LIST_PARAM_FM_RDS_PTY);
}

// Method A entries: offered as the state pass offers them, labelled for the
// region, exchanged with the encoder's list.
void rdsAltFreqList(PassContext& ctx, Parameter& p) {
  useList(ctx, p,
          seventyFiveMicroseconds(ctx.reads) ? TREE_LIST_AF_CODES_10KHZ
                                             : TREE_LIST_PARAM_FM_RDS_AltFreq1);
}

void valueHook_rdsAltFreq(PassContext& ctx, Parameter& p) {
  valueHook_rdsAltFreqOffer(ctx, p);
  rdsAltFreqList(ctx, p);
  exchangeSetting(ctx, p);
}

// TA is never sent without TP: a change of either sends TA as (TP and TA).
void valueHook_rdsTraffic(PassContext& ctx, Parameter& p) {
  if (ctx.pass == Pass::A) {
    exchangeSetting(ctx, p);
    return;
  }
  ValueServices& s = valueServices(ctx);
  if (!s.hasRdsEncoder()) return;
  double live = ctx.reads.v(p.id);
  if (s.rdsSetting(p.id) == live) return;
  bool tp = ctx.reads.v(PARAM_FM_RDS_TP) != 0, ta = ctx.reads.v(PARAM_FM_RDS_TA) != 0;
  if (p.id == PARAM_FM_RDS_TP) s.setRdsSetting(PARAM_FM_RDS_TP, tp ? 1 : 0);
  s.setRdsSetting(PARAM_FM_RDS_TA, tp && ta ? 1 : 0);
}

// The cells of the method B grids (list 0 same programme, 1 regional
// variants): pass B sends every cell on every pass; pass A (and the state
// pass) shows the encoder's bit and sends it back.
void rdsAfBGrids(PassContext& ctx, bool fromEncoder) {
  ValueServices& s = valueServices(ctx);
  if (!s.hasRdsEncoder()) return;
  for (int32_t list = 0; list < 2; ++list) {
    int32_t first = list == 0 ? PARAM_RDS_AFB_SAME_875 : PARAM_RDS_AFB_LOCAL_875;
    for (int32_t channel = 0; channel < kRdsAfBChannels; ++channel) {
      Parameter* cell = ctx.model.getParam(first + channel);
      if (cell == nullptr) continue;
      bool selected = ctx.reads.v(first + channel) != 0;
      if (fromEncoder) {
        selected = s.rdsAfBSelected(list, channel);
        setNumber(*cell, selected ? 1 : 0);
      }
      s.setRdsAfBSelected(list, channel, selected);
    }
  }
}

void valueHook_rdsAfBGrids(PassContext& ctx, Parameter&) { rdsAfBGrids(ctx, ctx.pass == Pass::A); }

// The settings of the EON services the list holds; after the last of a
// service's thirteen a change of any counts one event of the service on
// the list. The 14B burst switch goes to the encoder as its own setting,
// apart from Send PIN.
void valueHook_rdsEonSetting(PassContext& ctx, Parameter& p) {
  int32_t service = eonService(p.id);
  if (service < 0 || service >= eonServicesInUse(ctx)) return;
  auto* af =
      p.id == PARAM_UECP_EonPsnAf_S000 + service ? dynamic_cast<TextParameter*>(&p) : nullptr;
  if (af != nullptr)
    exchangeText(ctx, *af, sendEonAfList);
  else
    exchangeSetting(ctx, p);
  if (p.id == PARAM_PSN_SendBurst14B_S000 + service) rdsCountEonChange(ctx, service);
}

void valueHook_rdsCharacterSet(PassContext& ctx, Parameter& p) {
  exchangeNumber(ctx, p, sendCharacterSet);
}

void valueHook_rdsGroupSequence(PassContext& ctx, Parameter& p) {
  auto* t = dynamic_cast<TextParameter*>(&p);
  if (t != nullptr)
    exchangeText(ctx, *t,
                 p.id == PARAM_FM_RDS_EXGS ? sendExtendedGroupSequence : sendGroupSequence);
}

// The remote inputs' settings are the inputs' own: pass B writes them,
// pass A shows them. A packet counter shows the inputs' count; only a
// value set on its display by someone else (a reset) is written into the
// counter, so the packets counted since the last pass are not lost.
void valueHook_uecpSetting(PassContext& ctx, Parameter& p) {
  ValueServices& s = valueServices(ctx);
  if (!s.hasRdsEncoder()) return;
  bool counter = p.id == NOSAVEPARAM_UECP_COUNT ||
                 (p.id >= NOSAVEPARAM_UECP_COUNT_1 && p.id <= NOSAVEPARAM_UECP_COUNT_3);
  if (ctx.pass == Pass::B && (!counter || p.takeViewChanged(kPassView)))
    s.setUecpSetting(p.id, ctx.reads.v(p.id));
  if (ctx.pass == Pass::B && !counter) return;
  setNumber(p, s.uecpSetting(p.id));
  if (counter) p.takeViewChanged(kPassView);
}

// The remote inputs' connections, the slow labelling codes and the
// programme item number are the state pass's rules: whichever pass sees a
// change first sends it.
void valueHook_rdsConnectedShown(PassContext& ctx, Parameter& p) { rdsConnected(ctx, p, 0); }
void valueHook_rdsSlowLabellingSent(PassContext& ctx, Parameter& p) { rdsSlowLabelling(ctx, p, 0); }
void valueHook_rdsProgrammeItemSent(PassContext& ctx, Parameter& p) { rdsProgrammeItem(ctx, p, 0); }

}  // namespace quillon
