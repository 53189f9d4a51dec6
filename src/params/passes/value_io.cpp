// Value-pass hooks of the audio I/O area: the clock texts of the network
// audio outputs, the mono hint and reset question of the inputs' channels,
// the tilt redraw, the streaming song title, the device changes handed to
// the device layer (linked devices, channel rows, buffer figures,
// discovery and the discovered stream's entry, network ports, MPX-over-IP
// destination rows), the I/O settings it keeps with the outputs' channel
// override tables, the input rate source, the diversity delay, the FFmpeg
// and AAC follow-ups of the streaming outputs and the FM calibration tests.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/model/runtime_choice_list.h"
#include "params/objects/enum_param.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/model_sink.h"
#include "params/passes/pass_driver.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/tree_rows.h"
#include "params/tree/value_services.h"
#include "processing/output/composite_controls.h"
#include "processing/transmitter_test.h"

namespace quillon {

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
  return {static_cast<int32_t>(year),
          month,
          static_cast<int32_t>(dayOfYear - (153 * mp + 2) / 5 + 1),
          static_cast<int32_t>(rest / 3600),
          static_cast<int32_t>(rest / 60 % 60),
          static_cast<int32_t>(rest % 60)};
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

// At most 63 characters of clock text, and room for a typed text of the
// entry's 64.
constexpr int32_t kClockTextCapacity = 64;

// The clock text is composed anew on every pass; in pass B a text typed on
// the entry since the last pass B replaces the composed one once.
void setClockText(PassContext& ctx, Parameter& p, ClockTextKind kind) {
  auto* t = dynamic_cast<TextParameter*>(&p);
  if (t == nullptr) return;
  char text[kClockTextCapacity + 1];
  formatClockText(valueServices(ctx).ptpClock(), kind, text, kClockTextCapacity);
  if (ctx.pass == Pass::B && t->capacity <= kClockTextCapacity) t->copyText(text);
  t->assignText(text);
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
                  static_cast<int32_t>(seconds / 3600 % 24),
                  static_cast<int32_t>(seconds / 60 % 60), static_cast<int32_t>(seconds % 60),
                  micros);
    return;
  }
  if (r.lockState != 2) {
    std::snprintf(out, size, "System %04d/%02d/%02d %02d:%02d:%02d.%06d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, micros);
    return;
  }
  OffsetText adjusted = offsetText(r.adjustedNs, r.adjustedPositive);
  OffsetText raw = offsetText(r.rawNs, r.rawPositive);
  std::snprintf(out, size,
                "PTP %04d/%02d/%02d %02d:%02d:%02d.%06d adjusted %s%" PRId64 ".%02" PRId64
                " ms (%s%" PRId64 ".%02" PRId64 " ms raw)",
                c.year, c.month, c.day, c.hour, c.minute, c.second, micros, adjusted.sign,
                adjusted.ms, adjusted.hundredths, raw.sign, raw.ms, raw.hundredths);
}

void valueHook_clockTextHd(PassContext& ctx, Parameter& p) {
  setClockText(ctx, p, ClockTextKind::Hd);
}

void valueHook_clockTextFm(PassContext& ctx, Parameter& p) {
  setClockText(ctx, p, ClockTextKind::Fm);
}

// The song title is composed of artist and title unless a song text is
// typed and shown.
void valueHook_songFromArtistTitle(PassContext& ctx, Parameter& p) {
  auto* song = dynamic_cast<TextParameter*>(ctx.model.getParam(PARAM_STREAMOUTPUT_SONG));
  bool typed = song != nullptr && song->isActiveInView(-1) && song->live[0] != '\0';
  p.setAvailable(!typed);
}

// Channels of -1 are none; the rest are mono while all are the same one.
// With no channel moved off its default, a new input device leaves nothing
// to reset: its reset question then answers itself with its default answer
// instead of asking; once a channel is moved it asks again.
void valueHook_monoHint(PassContext& ctx, Parameter& p) {
  bool input1 = p.id == PARAM_NONSTANDARD_INPUT1CHANNELS;
  int32_t first = input1 ? PARAM_AsioInput1_1 : PARAM_AsioInput2_1;
  double seen = -1;
  bool mono = true;
  bool standard = true;
  for (int32_t c = 0; c < 2; ++c) {
    standard = standard && ctx.reads.atDefault(first + c);
    double channel = ctx.reads.v(first + c);
    if (channel == -1) continue;
    mono = mono && (seen == -1 || channel == seen);
    seen = channel;
  }
  if (auto* t = dynamic_cast<TextParameter*>(&p))
    t->setValue(const_cast<char*>(mono ? " (mono)" : ""));
  auto* reset = dynamic_cast<PQuestion*>(
      ctx.model.getParam(input1 ? PARAM_RESET_INPUT1CHANNELS : PARAM_RESET_INPUT2CHANNELS));
  if (reset != nullptr)
    reset->selectedAnswer = standard ? reset->findButton(reset->defaultCode) : nullptr;
}

// The second stage's curve is drawn against the first: redraw it when the
// first changed.
void valueHook_tiltRedraw(PassContext& ctx, Parameter& p) {
  Parameter* first =
      ctx.model.getParam(p.id == PARAM_inputtilt_rc2 ? PARAM_inputtilt_rc : PARAM_fmoutputtilt_rc);
  if (first != nullptr && first->takeViewChanged(kPassView)) p.markViewChanged(-1, 1);
}

namespace {

// Takes an item's change mark; true for a change by a user or a remote
// client, which leaves the value off the saved one.
bool takeUserChange(Parameter* p) {
  return p != nullptr && p->takeViewChanged(kPassView) && !p->lastSetBy(0);
}

// Reports an edit of row `row` to list manager `listId`, which keeps the
// row in use.
void countRowEvent(PassContext& ctx, int32_t listId, int32_t row) {
  if (auto* list = dynamic_cast<PInt*>(ctx.model.getParam(listId))) list->countEvent(row);
}

// The block-size entry that shows the measured block of each buffer display.
int32_t blockSizeItem(int32_t bufferInfoId) {
  switch (bufferInfoId) {
    case PARAM_InputGranularity_1:
      return PARAM_INPUT1_Blocksize_samples;
    case PARAM_InputGranularity_2:
      return PARAM_INPUT2_Blocksize_samples;
    case PARAM_AsioBufferInfoNormal:
      return PARAM_NORMALOUTPUT_Blocksize_samples;
    case PARAM_AsioBufferInfoFM:
      return PARAM_DSO_Blocksize_samples;
    default:
      return PARAM_OUTPUT_LQLL_Blocksize_samples;
  }
}

// The leading decimal number of a text (blanks and a sign allowed; 0
// without digits).
int64_t leadingNumber(const char* text) {
  return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}

// The texts of a device list's entry (the device lists hold 256 characters).
constexpr int32_t kDeviceTextSize = 257;

// A device selection in the network-input range.
bool networkInput(double selection) { return selection >= -300000 && selection <= -200001; }

// While discovery runs, the entry of input 1's network stream in its
// device list follows what discovery knows of the stream: its name, and
// whether it is still announced.
void refreshDiscoveredInput(PassContext& ctx) {
  auto* device = dynamic_cast<PEnum*>(ctx.model.getParam(NOSAVEPARAM_INPUT1_Device));
  auto* list = device != nullptr ? dynamic_cast<RuntimeChoiceList*>(device->optionList) : nullptr;
  if (list == nullptr || !networkInput(device->live)) return;
  int32_t stream = device->live + 299999;
  const char* name = nullptr;
  bool present = false;
  if (!valueServices(ctx).discoveredStream(stream, name, present) || name == nullptr) return;
  for (int32_t i = 0; i < list->count(); ++i) {
    RuntimeChoiceEntry& entry = list->entry(i);
    if (entry.value != device->live) continue;
    char key[kDeviceTextSize];
    char shown[kDeviceTextSize];
    Model::deviceEntryText(stream, name, present, key, shown, sizeof key);
    if (std::strcmp(key, entry.key()) == 0 && std::strcmp(shown, entry.shownText()) == 0) return;
    entry.set(entry.value, key, shown, entry.flags, entry.shown);
    device->markOptionsChanged(-1, 1);
    return;
  }
}

}  // namespace

void Model::deviceEntryText(int32_t number, const char* name, bool present, char* key, char* shown,
                            size_t size) {
  std::snprintf(key, size, "%d: %s", number, name);
  std::snprintf(shown, size, "%d %s%s", number, name, present ? "" : " (offline?)");
}

// A changed linked input rebuilds the channel choices of its row; a user's
// change of the input or the output refreshes the row.
void valueHook_ioLinkedDevices(PassContext& ctx, Parameter& p) {
  Parameter* input = ctx.model.getParam(PARAM_LinkSC_Input1);
  bool inputChanged = input != nullptr && input->takeViewChanged(kPassView);
  if (inputChanged) valueServices(ctx).updateChannelChoices(0);
  bool user = inputChanged && !input->lastSetBy(0);
  if (takeUserChange(&p) || user) countRowEvent(ctx, PARAM_LinkSC_ListManager, 0);
}

// A changed input channel off its default refreshes its row of the channel
// list.
void valueHook_ioChannelEvent(PassContext& ctx, Parameter& p) {
  bool second = p.id == PARAM_AsioInput2_1 || p.id == PARAM_AsioInput2_2;
  int32_t row = p.id - (second ? PARAM_AsioInput2_1 : PARAM_AsioInput1_1);
  if (ctx.reads.atDefault(p.id) || !p.takeViewChanged(kPassView)) return;
  countRowEvent(ctx, second ? ID_INPUT2CHANNELS_LISTMANAGER : ID_INPUTCHANNELS_LISTMANAGER, row);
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
  if (auto* t = dynamic_cast<TextParameter*>(&p))
    t->setValue(const_cast<char*>(text != nullptr ? text : ""));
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
// go to the discovery; it runs while any is on, and then keeps input 1's
// stream entry up to date.
void valueHook_ioDiscoverySources(PassContext& ctx, Parameter&) {
  const int32_t ids[3] = {PARAM_Input1_Livewire_Discovery_Enabled,
                          PARAM_Input1_Ravenna_Discovery_Enabled,
                          PARAM_Input1_Dante_Discovery_Enabled};
  bool any = false;
  for (int32_t k = 0; k < 3; ++k) {
    bool on = ctx.reads.e(ids[k]) != 0;
    ctx.services.setState(PassState::DiscoverySource, k, on ? 1 : 0);
    any = any || on;
  }
  bool running = ctx.services.state(PassState::DiscoveryRunning, 0) != 0;
  if (any != running) ctx.services.setState(PassState::DiscoveryRunning, 0, any ? 1 : 0);
  if (any) refreshDiscoveredInput(ctx);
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
    int64_t n = leadingNumber(device->settingText(0).c_str());
    if (n > 0) number->setValue(n);
    port.takeViewChanged(kPassView);
  }
  if (port.takeViewChanged(kPassView)) {
    device->setValue(static_cast<int32_t>(number->getValue(5)));
    device->takeViewChanged(kPassView);
  }
}

// An MPX-over-IP destination row of the configured ones: a user's change
// of any of the row's settings keeps the row in use. (The interface name
// itself goes to the record with every pass: valueHook_mpxDestination.)
void valueHook_mpxDestinationRow(PassContext& ctx, Parameter& p) {
  auto* rows = dynamic_cast<PInt*>(ctx.model.getParam(PARAM_TSLX_OUTPUTCOUNT));
  int32_t row = p.id - PARAM_TSLX_Interface_0;
  if (!valueServices(ctx).hasMpxOutput() || rows == nullptr || row >= rows->configWord()) return;
  bool user = takeUserChange(&p);
  const int32_t firsts[] = {PARAM_TSLX_Enabled_0,
                            PARAM_TSLX_RIST_0,
                            PARAM_TSLX_Decoder_Port_RistMode_0,
                            PARAM_EncoderDecoder_RIST_AdvancedURL_0,
                            PARAM_TSLX_IP_0,
                            PARAM_TSLX_Port_0};
  for (int32_t first : firsts) user = takeUserChange(ctx.model.getParam(first + row)) || user;
  if (row < 30) user = takeUserChange(ctx.model.getParam(PARAM_TSLX_MulticastTTL_0 + row)) || user;
  if (user) rows->countEvent(row);
}

namespace {

constexpr double kFfmpegDevice = -800000;

bool usesBuiltFfmpeg(PassContext& ctx, int32_t deviceId, int32_t fullCommandId) {
  return ctx.reads.v(deviceId) == kFfmpegDevice && ctx.reads.v(fullCommandId) == 0;
}

void setLive(PassContext& ctx, int32_t id, double value) {
  ctx.reads.treeSink().applyPost(id, TREE_POST_set, value, 0, 0, nullptr);
}

bool state(PassContext& ctx, PassState which) { return ctx.services.state(which, 0) != 0; }

// The choices of a record's device (sound card, network, FFmpeg ...).
bool isDeviceChoice(int32_t id) {
  return id == NOSAVEPARAM_INPUT1_Device || id == NOSAVEPARAM_INPUT2_Device ||
         id == NOSAVEPARAM_NORMALOUTPUT_Device || id == NOSAVEPARAM_DSO_Device ||
         id == NOSAVEPARAM_LQLLOUTPUT_Device;
}

}  // namespace

// The I/O settings live with the device layer and the processing object:
// pass B hands each value over, pass A takes back what the owner holds.
void valueHook_ioRecord(PassContext& ctx, Parameter& p) {
  ValueServices& s = valueServices(ctx);
  auto* t = dynamic_cast<TextParameter*>(&p);
  if (ctx.pass == Pass::B) {
    if (t != nullptr)
      s.setIoText(p.id, t->live);
    else
      s.setIoValue(p.id, ctx.reads.v(p.id));
    // A device choice whose card the list lacks hands over the card's
    // stored name too: the device layer looks for that card by it.
    if (isDeviceChoice(p.id)) {
      const auto* choice = dynamic_cast<const PEnum*>(&p);
      const bool missing = choice != nullptr && choice->notInList != 0;
      s.setIoText(p.id, missing ? choice->rememberedKey : "");
    }
    return;
  }
  double value = 0;
  if (t == nullptr && s.ioValue(p.id, value)) setLive(ctx, p.id, value);
  const char* text = t != nullptr ? s.ioText(p.id) : nullptr;
  if (text != nullptr) ctx.reads.treeSink().setText(p.id, text);
}

namespace {

// An output's 64 channel items: channels 1 and 2, then 3 to 64 from an id
// range of their own.
struct OutputChannels {
  int32_t target, first, third;
};

constexpr OutputChannels kOutputs[] = {{0, PARAM_AsioFmOut1, PARAM_AsioFmOut3},
                                       {1, PARAM_AsioLqllOut1, PARAM_AsioLqllOut3},
                                       {4, PARAM_AsioNormOut1, PARAM_AsioNormOut3}};

int32_t channelItem(const OutputChannels& o, int32_t channel) {
  return channel < 2 ? o.first + channel : o.third + channel - 2;
}

}  // namespace

// An output's channel override table goes to the device layer whole, once
// its last channel is walked; pass A takes back the table the device layer
// holds.
void valueHook_channelOverrideTable(PassContext& ctx, Parameter& p) {
  constexpr int32_t kChannels = ValueServices::kOutputChannels;
  for (const OutputChannels& o : kOutputs) {
    if (channelItem(o, kChannels - 1) != p.id) continue;
    int32_t table[kChannels];
    if (ctx.pass == Pass::B) {
      for (int32_t c = 0; c < kChannels; ++c)
        table[c] = static_cast<int32_t>(ctx.reads.v(channelItem(o, c)));
      valueServices(ctx).setChannelOverrides(o.target, table);
    } else if (valueServices(ctx).channelOverrides(o.target, table)) {
      for (int32_t c = 0; c < kChannels; ++c) setLive(ctx, channelItem(o, c), table[c]);
    }
  }
}

// The turbo speed is never below the follow speed; the device layer got
// the value before the raise.
void valueHook_followTurboRaise(PassContext& ctx, Parameter& p) {
  int32_t speed = p.id == PARAM_sample_rate_follow_turbo ? PARAM_sample_rate_follow_speed
                                                         : PARAM_sample_rate_follow_speed_NORMAL;
  if (ctx.reads.v(p.id) < ctx.reads.v(speed)) setLive(ctx, p.id, ctx.reads.v(speed));
}

void valueHook_input2SyncCopies(PassContext& ctx, Parameter& p) {
  valueServices(ctx).setInput2SyncCopies(ctx.reads.v(p.id),
                                         ctx.reads.v(PARAM_sample_rate_follow_extraoffset));
}

// The FFmpeg HD output takes the FFmpeg input's stream while both run the
// FFmpeg device with the built command line and the HD output is in use;
// the switch's own value does not enter.
void valueHook_ffmpegPairing(PassContext& ctx, Parameter&) {
  bool input = usesBuiltFfmpeg(ctx, NOSAVEPARAM_INPUT1_Device, PARAM_Input1_FFMPEG_USE_CMD);
  bool output =
      usesBuiltFfmpeg(ctx, NOSAVEPARAM_NORMALOUTPUT_Device, PARAM_NORMALOUTPUT_FFMPEG_USE_CMD);
  valueServices(ctx).setFfmpegPairing(state(ctx, PassState::HdActive) && input && output);
}

// A negative diversity delay makes the device layer read the FM output's
// signal earlier; a positive one delays it in the processing, unless the
// delay is dropped for now.
void valueHook_diversityDelay(PassContext& ctx, Parameter&) {
  auto delay = static_cast<float>(ctx.reads.v(PARAM_fm_sampleReadPosOffset));
  valueServices(ctx).setDiversityAdvance(std::min(delay, 0.0f));
  bool on = ctx.reads.e(PARAM_fm_sampleReadPosOffset_on) != 0 && state(ctx, PassState::FmActive);
  storeSetting(ctx.settings.fmDiversityEnabled, static_cast<uint8_t>(on ? 1 : 0));
  bool dropped = ctx.reads.e(PARAM_fm_sampleReadPosOffset_drop) != 0;
  storeSetting(ctx.settings.fmDiversityDelay, dropped ? 0.0f : std::max(delay, 0.0f));
}

// Who clocks the input, when the sound card does not: "48000 (by plug-in
// host)"; empty otherwise.
void showInputRateSource(PassContext& ctx, Parameter& p) {
  char text[64] = "";
  const char* by = nullptr;
  if (state(ctx, PassState::RateByHost))
    by = "by plug-in host";
  else if (state(ctx, PassState::RateByAes67))
    by = "by LiveWire+ AES67";
  if (by != nullptr) {
    std::snprintf(text, sizeof text, "%d (%s)",
                  static_cast<int32_t>(ctx.services.state(PassState::ShownRate, 0)), by);
  }
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(text);
}

namespace {

// The rate a network input on stream 1 snaps a rate to: the first nominal
// rate whose floor the rate reaches, 48 kHz below them all.
int32_t networkNominalRate(int32_t rate) {
  constexpr struct {
    int32_t floor;
    int32_t nominal;
  } kNominalRates[] = {{120000, 192000}, {60000, 96000}};
  for (const auto& r : kNominalRates) {
    if (rate >= r.floor) return r.nominal;
  }
  return 48000;
}

// The rates of the input's sample-rate choice.
bool offeredInputRate(int32_t rate) {
  constexpr int32_t kRates[] = {32000, 44100, 48000, 88200, 96000, 128000, 176400, 192000};
  return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

}  // namespace

// The text shows the state the previous pass found; then the state is
// worked out anew. A network input on stream 1 snaps the rate to 48, 96 or
// 192 kHz; a plug-in host gives its own rate.
void valueHook_inputRateSource(PassContext& ctx, Parameter& p) {
  showInputRateSource(ctx, p);
  auto forced = static_cast<int32_t>(ctx.reads.v(PARAM_INPUT_SampleRate));
  int32_t shown = forced;
  bool byAes67 = false;
  const struct {
    int32_t device;
    bool enabled;
  } inputs[] = {{NOSAVEPARAM_INPUT1_Device, true},
                {NOSAVEPARAM_INPUT2_Device, ctx.reads.v(PARAM_INPUT2_Enabled) != 0}};
  for (const auto& input : inputs) {
    double selection = ctx.reads.v(input.device);
    if (!input.enabled || !networkInput(selection) || selection + 299999 != 1) continue;
    shown = networkNominalRate(shown);
    byAes67 = true;
  }
  // A file read through FFmpeg runs at its own rate while the rate is not
  // set: else FFmpeg resamples it to whatever rate the path had, unsaid.
  // Rates the choice does not offer stay resampled (and said).
  if (forced <= 0 && !byAes67 &&
      usesBuiltFfmpeg(ctx, NOSAVEPARAM_INPUT1_Device, PARAM_Input1_FFMPEG_USE_CMD)) {
    auto text = [&](int32_t id) {
      Parameter* item = ctx.model.getParam(id);
      return item != nullptr ? item->settingText(0) : std::string();
    };
    const int32_t own =
        valueServices(ctx).ffmpegFileRate(text(PARAM_ANY_FFMPEG_BINARY), text(PARAM_INPUT1_URL));
    if (offeredInputRate(own)) shown = own;
  }
  bool byHost = ctx.reads.v(NOSAVEPARAM_INPUT1_Device) == -700000;
  if (byHost) {
    shown = valueServices(ctx).pluginHostRate();
    byAes67 = false;
  }
  // The FM output carries what the FM path makes: the composite, at its own
  // rate, while the processing builds one.
  auto on = [&](int32_t id) { return ctx.reads.v(id) != 0; };
  const bool composite =
      compositeSwitchesOf(on(PARAM_FM_Enabled), on(PARAM_FM_StereoEncoder), on(PARAM_FM_RdsEncoder),
                          on(PARAM_FM_StereoEncoder_Polar), on(PARAM_FM_Sca1On),
                          on(PARAM_FM_Sca2On))
          .composite;
  ctx.services.setState(PassState::FmComposite, 0, composite ? 1 : 0);
  ctx.services.setState(PassState::ShownRate, 0, shown);
  ctx.services.setState(PassState::RateByHost, 0, byHost ? 1 : 0);
  ctx.services.setState(PassState::RateByAes67, 0, byAes67 ? 1 : 0);
  ctx.services.setState(PassState::RateForcedDiffers, 0, forced != shown ? 1 : 0);
}

// After the streaming outputs: the FFmpeg program is offered while a device
// in use runs FFmpeg with the built command line; an AAC stream brings up
// the AAC warning once, or hides it while the processing cannot encode AAC.
void valueHook_streamingFollowUps(PassContext& ctx, Parameter&) {
  bool yrk = ctx.reads.f.yrk;
  bool input = usesBuiltFfmpeg(ctx, NOSAVEPARAM_INPUT1_Device, PARAM_Input1_FFMPEG_USE_CMD);
  bool input2 = !yrk && state(ctx, PassState::Input2Active) &&
                usesBuiltFfmpeg(ctx, NOSAVEPARAM_INPUT2_Device, PARAM_Input2_FFMPEG_USE_CMD);
  bool output =
      !yrk && state(ctx, PassState::HdActive) &&
      usesBuiltFfmpeg(ctx, NOSAVEPARAM_NORMALOUTPUT_Device, PARAM_NORMALOUTPUT_FFMPEG_USE_CMD);
  ctx.valueMemory.needsFfmpeg = input || input2 || output;
  if (Parameter* binary = ctx.model.getParam(PARAM_ANY_FFMPEG_BINARY))
    binary->setEnabled(ctx.valueMemory.needsFfmpeg);
  // Pass A loads; the passes after it show the warning.
  if (ctx.pass == Pass::A) return;

  bool aac = ctx.reads.e(PARAM_STREAMOUTPUT_CodecFormat2) == 3;
  for (int32_t k = 0; k < 7; ++k)
    aac = aac || ctx.reads.e(PARAM_STREAMOUTPUT_CodecFormat2_0 + k) == 3;
  if (!aac) {
    ctx.valueMemory.aacWarningShown = 0;
    return;
  }
  Parameter* warning = ctx.model.getParam(PARAM_WARNING_AAC);
  if (warning == nullptr) return;
  uint32_t word = valueServices(ctx).featureWord();
  if (word == 0 || ((word ^ (word >> 5)) & 1u) != 0) {
    warning->setVisibleInView(-1, false);
  } else if (ctx.valueMemory.aacWarningShown == 0) {
    ctx.valueMemory.aacWarningShown = 1;
    warning->setVisibleInView(-1, true);
  }
}

namespace {

// A calibration test: its kind and its band or stereo test.
struct CalibrationTest {
  int32_t kind, index;
};

// The phase test that the phase switch of band b starts; index 0 stands
// for any band (the 19 kHz test).
CalibrationTest phaseTestOf(int32_t band) {
  switch (band) {
    case 11:
      return {3, 0};
    case 13:
      return {4, 10};
    case 14:
      return {4, 9};
    case 16:
      return {5, 9};
    case 17:
      return {5, 10};
    default:
      return {2, band};
  }
}

bool runs(const CalibrationTest& state, const CalibrationTest& test) {
  return state.kind == test.kind && (test.index == 0 || state.index == test.index);
}

// A switch that changed starts its test (on) or ends it while it runs (off).
void applySwitch(PassContext& ctx, int32_t id, CalibrationTest test, CalibrationTest& state) {
  Parameter* p = ctx.model.getParam(id);
  if (p == nullptr || !p->takeViewChanged(kPassView)) return;
  if (ctx.reads.v(id) != 0)
    state = {test.kind, test.index == 0 ? 11 : test.index};
  else if (runs(state, test))
    state.kind = 0;
}

}  // namespace

bool calibrationSwitchOn(int32_t id, int32_t kind, int32_t index) {
  CalibrationTest state{kind, index};
  if (id >= PARAM_FM_Calibrate_VolTone_0 && id <= PARAM_FM_Calibrate_VolTone_0 + 18) {
    return runs(state, {1, id - PARAM_FM_Calibrate_VolTone_0 + 1});
  }
  if (id >= PARAM_FM_Calibrate_PhaseTone_0 && id <= PARAM_FM_Calibrate_PhaseTone_0 + 18) {
    int32_t band = id - PARAM_FM_Calibrate_PhaseTone_0 + 1;
    if (band == 12 || band == 15 || band == 18 || band == 19) return false;
    return runs(state, phaseTestOf(band));
  }
  return kind == -1 && index == -(id - PARAM_FM_Calibrate_StereoTest_0 + 1);
}

// The FM output's calibration tests: pass B starts or ends a test for
// each switch that changed (bands in the page's order 1, 11, 2, 12, ...,
// 10, then the stereo tests), and both passes set every switch from the
// test that runs, so at most one is on.
void valueHook_calibrationTests(PassContext& ctx, Parameter&) {
  CalibrationTest state{loadSetting(ctx.settings.calibrationTestKind),
                        loadSetting(ctx.settings.calibrationTestIndex)};
  if (ctx.pass == Pass::B) {
    for (int32_t step = 1; step <= 19; ++step) {
      int32_t band = step % 2 != 0 ? (step + 1) / 2 : step / 2 + 10;
      applySwitch(ctx, PARAM_FM_Calibrate_VolTone_0 + band - 1, {1, band}, state);
      applySwitch(ctx, PARAM_FM_Calibrate_PhaseTone_0 + band - 1, phaseTestOf(band), state);
    }
    for (int32_t k = 0; k < 3; ++k)
      applySwitch(ctx, PARAM_FM_Calibrate_StereoTest_0 + k, {-1, -(k + 1)}, state);
    storeSetting(ctx.settings.calibrationTestKind, state.kind);
    storeSetting(ctx.settings.calibrationTestIndex, state.index);
    // The FM path's generators take the page as it stands: the switch, the
    // correction of each band (band b's items carry the suffix b - 1), the
    // test that runs and the test tone of the FM output page.
    TransmitterTestSettings test;
    for (int32_t band = 1; band <= 19; ++band) {
      test.volume[band] = static_cast<float>(ctx.reads.v(PARAM_FM_Calibrate_Volume_0 + band - 1));
      test.phase[band] = static_cast<float>(ctx.reads.v(PARAM_FM_Calibrate_Phase_0 + band - 1));
    }
    test.toneMode = state.kind;
    test.toneFrequencyIndex = state.index;
    test.signalOn = ctx.reads.v(PARAM_fmoutputtilt_tone_on) != 0;
    test.signalType = static_cast<int32_t>(ctx.reads.v(PARAM_fmoutputtilt_tone_square));
    test.signalFrequency = static_cast<float>(ctx.reads.v(PARAM_fmoutputtilt_tone_freq));
    valueServices(ctx).setTransmitterTest(ctx.reads.e(PARAM_FM_Calibrate_Enabled) != 0, test);
  }
  for (int32_t first : {PARAM_FM_Calibrate_VolTone_0, PARAM_FM_Calibrate_PhaseTone_0,
                        PARAM_FM_Calibrate_StereoTest_0}) {
    int32_t count = first == PARAM_FM_Calibrate_StereoTest_0 ? 3 : 19;
    for (int32_t k = 0; k < count; ++k) {
      auto* p = dynamic_cast<PBool*>(ctx.model.getParam(first + k));
      if (p == nullptr) continue;
      p->setValue(calibrationSwitchOn(first + k, state.kind, state.index) ? 1 : 0);
      // What the pass sets is no user's change.
      p->takeViewChanged(kPassView);
    }
  }
}

}  // namespace quillon
