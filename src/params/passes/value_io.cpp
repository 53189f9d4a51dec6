// Value-pass hooks of the audio I/O area: the clock texts of the network
// audio outputs, the mono hint of the inputs' channels, the tilt redraw,
// the streaming song title, and the device changes handed to the device
// layer (linked devices, channel rows, buffer figures, discovery, network
// ports, MPX-over-IP destination rows).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/enum_param.h"
#include "params/int_params.h"
#include "params/model.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/passes/value_services.h"
#include "params/text_params.h"
#include "params/tree/model_sink.h"
#include "params/tree/param_ids.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

struct CivilTime {
  int32_t year, month, day, hour, minute, second;
};

// UTC calendar time of seconds since 1970, in integers only, so the text is
// the same whatever the width of the platform's time type.
CivilTime civilTime(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  days += 719468;
  int64_t era = days / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  int32_t month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int32_t>(year), month, static_cast<int32_t>(dayOfYear - (153 * mp + 2) / 5 + 1),
          static_cast<int32_t>(rest / 3600), static_cast<int32_t>(rest / 60 % 60), static_cast<int32_t>(rest % 60)};
}

// An offset as its direction and milliseconds with hundredths.
struct OffsetText {
  const char* sign;
  int64_t ms;
  int64_t hundredths;
};

OffsetText offsetText(uint64_t magnitudeNs, bool positive) {
  int64_t us = static_cast<int64_t>(magnitudeNs / 1000);
  return {positive ? "+" : "-", us / 1000, (us % 1000) / 10};
}

void setClockText(PassContext& ctx, Parameter& p, ClockTextKind kind) {
  char text[64];
  formatClockText(valueServices(ctx).ptpClock(), kind, text, sizeof text);
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(text);
}

}  // namespace

// A clock before 1984 has no calendar time and counts the time since start.
void formatClockText(const PtpClockReading& r, ClockTextKind kind, char* out, size_t size) {
  int64_t ns = r.nanoseconds < 0 ? 0 : r.nanoseconds;
  int64_t seconds = ns / kNanosPerSecond;
  int32_t micros = static_cast<int32_t>((ns % kNanosPerSecond) / 1000);
  CivilTime c = civilTime(seconds);
  bool calendar = c.year >= 1984;
  if (!calendar) {
    const char* format = kind == ClockTextKind::Hd ? "System uptime, day %d, %02d:%02d:%02d.%06d"
                                                   : "System (uptime), day %d, %02d:%02d:%02d.%06d";
    std::snprintf(out, size, format, static_cast<int32_t>(seconds / 86400),
                  static_cast<int32_t>(seconds / 3600 % 24), static_cast<int32_t>(seconds / 60 % 60),
                  static_cast<int32_t>(seconds % 60), micros);
    return;
  }
  if (r.lockState != 2) {
    std::snprintf(out, size, "System %04d/%02d/%02d %02d:%02d:%02d.%06d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, micros);
    return;
  }
  OffsetText adjusted = offsetText(r.adjustedNs, r.adjustedPositive);
  OffsetText raw = offsetText(r.rawNs, r.rawPositive);
  std::snprintf(out, size,
                "PTP %04d/%02d/%02d %02d:%02d:%02d.%06d adjusted %s%" PRId64 ".%02" PRId64 " ms (%s%" PRId64
                ".%02" PRId64 " ms raw)",
                c.year, c.month, c.day, c.hour, c.minute, c.second, micros, adjusted.sign, adjusted.ms,
                adjusted.hundredths, raw.sign, raw.ms, raw.hundredths);
}

void valueHook_clockTextHd(PassContext& ctx, Parameter& p) { setClockText(ctx, p, ClockTextKind::Hd); }

void valueHook_clockTextFm(PassContext& ctx, Parameter& p) { setClockText(ctx, p, ClockTextKind::Fm); }

// The song title is composed of artist and title unless a song text is
// typed and shown.
void valueHook_songFromArtistTitle(PassContext& ctx, Parameter& p) {
  auto* song = dynamic_cast<TextParameter*>(ctx.model.getParam(PARAM_STREAMOUTPUT_SONG));
  bool typed = song != nullptr && song->isActiveInView(-1) && song->live[0] != '\0';
  p.setAvailable(!typed);
}

// Channels of -1 are none; the rest are mono while all are the same one.
void valueHook_monoHint(PassContext& ctx, Parameter& p) {
  int32_t first = p.id == PARAM_NONSTANDARD_INPUT1CHANNELS ? PARAM_AsioInput1_1 : PARAM_AsioInput2_1;
  double seen = -1;
  bool mono = true;
  for (int32_t c = 0; c < 2; ++c) {
    double channel = ctx.reads.v(first + c);
    if (channel == -1) continue;
    mono = mono && (seen == -1 || channel == seen);
    seen = channel;
  }
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(mono ? " (mono)" : ""));
}

// The second stage's curve is drawn against the first: redraw it when the
// first changed.
void valueHook_tiltRedraw(PassContext& ctx, Parameter& p) {
  Parameter* first = ctx.model.getParam(p.id == PARAM_inputtilt_rc2 ? PARAM_inputtilt_rc : PARAM_fmoutputtilt_rc);
  if (first != nullptr && first->takeViewChanged(kPassView)) p.markViewChanged(-1, 1);
}

namespace {

// Takes an item's change mark; true for a change by a user or a remote
// client. Pass A loads values from the processing side and takes the marks
// of what it loaded, so a change it sees is not a user's.
bool takeUserChange(PassContext& ctx, Parameter* p) {
  return p != nullptr && p->takeViewChanged(kPassView) && ctx.pass != Pass::A;
}

// The block-size entry that shows the measured block of each buffer display.
int32_t blockSizeItem(int32_t bufferInfoId) {
  switch (bufferInfoId) {
    case PARAM_InputGranularity_1: return PARAM_INPUT1_Blocksize_samples;
    case PARAM_InputGranularity_2: return PARAM_INPUT2_Blocksize_samples;
    case PARAM_AsioBufferInfoNormal: return PARAM_NORMALOUTPUT_Blocksize_samples;
    case PARAM_AsioBufferInfoFM: return PARAM_DSO_Blocksize_samples;
    default: return PARAM_OUTPUT_LQLL_Blocksize_samples;
  }
}

// The leading decimal number of a text (blanks and a sign allowed; 0
// without digits).
int64_t leadingNumber(const char* text) {
  return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}

}  // namespace

// A changed linked input rebuilds the channel choices of its row; a user's
// change of the input or the output refreshes the row.
void valueHook_ioLinkedDevices(PassContext& ctx, Parameter& p) {
  Parameter* input = ctx.model.getParam(PARAM_LinkSC_Input1);
  bool inputChanged = input != nullptr && input->takeViewChanged(kPassView);
  ValueServices& s = valueServices(ctx);
  if (inputChanged) s.updateChannelChoices(0);
  bool user = inputChanged && ctx.pass != Pass::A;
  if (takeUserChange(ctx, &p) || user) s.countListEvent(PARAM_LinkSC_ListManager, 0);
}

// A changed input channel off its default refreshes its row of the channel
// list.
void valueHook_ioChannelEvent(PassContext& ctx, Parameter& p) {
  bool second = p.id == PARAM_AsioInput2_1 || p.id == PARAM_AsioInput2_2;
  int32_t row = p.id - (second ? PARAM_AsioInput2_1 : PARAM_AsioInput1_1);
  if (ctx.reads.atDefault(p.id) || !p.takeViewChanged(kPassView)) return;
  valueServices(ctx).countListEvent(second ? ID_INPUT2CHANNELS_LISTMANAGER : ID_INPUTCHANNELS_LISTMANAGER, row);
}

// The device's buffer figures and its measured block size (an unmeasured 0
// leaves the entry alone).
void valueHook_ioDeviceFigures(PassContext& ctx, Parameter& p) {
  ValueServices::DeviceFigures f = valueServices(ctx).deviceFigures(p.id);
  ModelTreeSink sink(ctx.model, ctx.reads.f);
  sink.setBufferInfo(p.id, f.blockSize, f.bufferCount, f.thirdCount, f.sampleRate);
  auto* block = dynamic_cast<PInt*>(ctx.model.getParam(blockSizeItem(p.id)));
  if (block != nullptr && f.actualBlockSize != 0) block->setValue(f.actualBlockSize);
}

void valueHook_ioNowPlaying(PassContext& ctx, Parameter& p) {
  const char* text = valueServices(ctx).nowPlaying(p.id == NOSAVEPARAM_FFMPEG1_NOW_PLAYING ? 1 : 2);
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(text != nullptr ? text : ""));
}

// A new network interface restarts discovery on it (the address in network
// byte order).
void valueHook_ioDiscoveryInterface(PassContext& ctx, Parameter& p) {
  if (!p.takeViewChanged(kPassView)) return;
  uint32_t a = static_cast<uint32_t>(static_cast<int64_t>(ctx.reads.v(p.id)));
  uint32_t network = (a >> 24) | ((a >> 8) & 0xff00u) | ((a << 8) & 0xff0000u) | (a << 24);
  valueServices(ctx).restartDiscovery(network);
}

// The discovery sources (LiveWire, Ravenna, Dante; off while unavailable)
// go to the discovery; it runs while any is on.
void valueHook_ioDiscoverySources(PassContext& ctx, Parameter&) {
  const int32_t ids[3] = {PARAM_Input1_Livewire_Discovery_Enabled, PARAM_Input1_Ravenna_Discovery_Enabled,
                          PARAM_Input1_Dante_Discovery_Enabled};
  bool any = false;
  for (int32_t k = 0; k < 3; ++k) {
    bool on = ctx.reads.e(ids[k]) != 0;
    ctx.services.setState(PassState::DiscoverySource, k, on ? 1 : 0);
    any = any || on;
  }
  bool running = ctx.services.state(PassState::DiscoveryRunning, 0) != 0;
  if (any != running) ctx.services.setState(PassState::DiscoveryRunning, 0, any ? 1 : 0);
}

// A network input's device choice and its port follow each other: a chosen
// device gives its number to the port, a typed port selects that device;
// neither echoes back.
void valueHook_ioNetworkPort(PassContext& ctx, Parameter& port) {
  int32_t deviceId = port.id == PARAM_Input1_LiveWire_Port ? PARAM_Input1_LiveWire_LiveWireDevices
                                                           : PARAM_Input2_LiveWire_LiveWireDevices;
  auto* device = dynamic_cast<PEnum*>(ctx.model.getParam(deviceId));
  auto* number = dynamic_cast<PInt*>(&port);
  if (device == nullptr || number == nullptr) return;
  if (device->takeViewChanged(kPassView)) {
    int64_t n = leadingNumber(device->settingValueText(0, 0));
    if (n > 0) number->setValue(n);
    port.takeViewChanged(kPassView);
  }
  if (port.takeViewChanged(kPassView)) {
    device->setValue(static_cast<int32_t>(number->getValue(5)));
    device->takeViewChanged(kPassView);
  }
}

// An MPX-over-IP destination row (one in use): a user's change of any of
// the row's settings refreshes the row. (The interface name itself goes to
// the record with every pass: valueHook_mpxDestination.)
void valueHook_mpxDestinationRow(PassContext& ctx, Parameter& p) {
  ValueServices& s = valueServices(ctx);
  int32_t row = p.id - PARAM_TSLX_Interface_0;
  if (!s.hasMpxOutput() || row >= static_cast<int32_t>(ctx.reads.v(PARAM_TSLX_OUTPUTCOUNT))) return;
  bool user = p.takeViewChanged(kPassView) && ctx.pass != Pass::A;
  const int32_t firsts[] = {PARAM_TSLX_Enabled_0, PARAM_TSLX_RIST_0, PARAM_TSLX_Decoder_Port_RistMode_0,
                            PARAM_EncoderDecoder_RIST_AdvancedURL_0, PARAM_TSLX_IP_0, PARAM_TSLX_Port_0};
  for (int32_t first : firsts) user = takeUserChange(ctx, ctx.model.getParam(first + row)) || user;
  if (row < 30) user = takeUserChange(ctx, ctx.model.getParam(PARAM_TSLX_MulticastTTL_0 + row)) || user;
  if (user) s.countListEvent(PARAM_TSLX_OUTPUTCOUNT, row);
}
