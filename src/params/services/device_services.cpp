/*
 * Connects the parameter tree and its passes to the device layer, the RDS encoder, the window's
 * display context and the MPX-over-IP encoder. A value or text set on an I/O item is kept here
 * with a mark telling whether the device layer has taken it; an untaken one is offered again the
 * next time it is set, even if unchanged. PassState queries come in through state, which answers
 * from members, from the processing instance or, for per-target states, from a fresh device
 * report. The sound-card layer's process-wide settings bypass that store and go straight to shared
 * atomics.
 */
#include "params/services/device_services.h"

#include "mpx_ip/gps_time.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/tessel_output.h"

#include "fm/rds/rds_control.h"
#include "fm/rds/uecp_settings.h"
#include "params/tree/param_ids.h"
#include "runtime/shared_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "audio_io/aoip/discovery.h"
#include "audio_io/device_links.h"
#include "audio_io/devices/ffmpeg_device.h"
#include "params/displays/status.h"
#include "params/lists/device_lists.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/settings_files/preset_schedule.h"
#include "params/tree/param_ids.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "runtime/common_base.h"
#include "runtime/process_flags.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// A process-wide setting of the sound-card layer: the link row and the
// host-API safety buffers.
enum class SoundLayerField : uint8_t { LinkRows, LinkedInput, LinkedOutput, Override, Percent };

// One row ties a parameter to a field of the sound-card layer. hostApi matters only for Override
// and Percent, where it indexes hostApiBufferOverrides; the link fields leave it at 0.
struct SoundLayerItem {
  int32_t id;
  SoundLayerField field;
  int32_t hostApi;
};

// These numbers are PortAudio's own host-API type ids, not positions in a list of installed APIs.
// They serve both as indexes into hostApiBufferOverrides and as the argument of hostApiInUse, so
// they can't be renumbered to close the gaps.
constexpr int32_t kDirectSound = 1;
constexpr int32_t kMme = 2;
constexpr int32_t kKernelStreaming = 11;
constexpr int32_t kWasapi = 13;

// An id listed here is kept out of the device layer's records: ioValue and setIoValue look it up
// first and read or write the atomics directly. A new process-wide setting needs a row here, or it
// will be treated as an ordinary device item.
constexpr SoundLayerItem kSoundLayerItems[] = {
    {PARAM_LinkSC_ListManager, SoundLayerField::LinkRows, 0},
    {PARAM_LinkSC_Input1, SoundLayerField::LinkedInput, 0},
    {PARAM_LinkSC_Output1, SoundLayerField::LinkedOutput, 0},
    {PARAM_PORTAUDIO_INTERNAL_LATENCY_MME_USE, SoundLayerField::Override, kMme},
    {PARAM_PORTAUDIO_INTERNAL_LATENCY_MME, SoundLayerField::Percent, kMme},
    {PARAM_PORTAUDIO_INTERNAL_LATENCY_DS_USE, SoundLayerField::Override, kDirectSound},
    {PARAM_PORTAUDIO_INTERNAL_LATENCY_DS, SoundLayerField::Percent, kDirectSound},
    {PARAM_PORTAUDIO_INTERNAL_LATENCY_WASAPI_USE, SoundLayerField::Override, kWasapi},
    {PARAM_PORTAUDIO_INTERNAL_LATENCY_WASAPI, SoundLayerField::Percent, kWasapi},
    {PARAM_PORTAUDIO_INTERNAL_LATENCY_KS_USE, SoundLayerField::Override, kKernelStreaming},
    {PARAM_PORTAUDIO_INTERNAL_LATENCY_KS, SoundLayerField::Percent, kKernelStreaming}};

// A null result is the normal answer for ordinary I/O items and tells the caller to go on to the
// device layer.
const SoundLayerItem* soundLayerItem(int32_t id) {
  for (const SoundLayerItem& item : kSoundLayerItems) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Each field is loaded by itself with relaxed order, so two calls give no consistent pair:
// linkedInput and linkedOutput may come from different moments.
double readSoundLayer(const SoundLayerItem& item) {
  constexpr auto r = std::memory_order_relaxed;
  switch (item.field) {
    case SoundLayerField::LinkRows:
      return deviceLinkTable.rows.load(r);
    case SoundLayerField::LinkedInput:
      return deviceLinkTable.linkedInput.load(r);
    case SoundLayerField::LinkedOutput:
      return deviceLinkTable.linkedOutput.load(r);
    case SoundLayerField::Override:
      return hostApiBufferOverrides[item.hostApi].enabled.load(r);
    case SoundLayerField::Percent:
      return hostApiBufferOverrides[item.hostApi].percent.load(r);
  }
  return 0;
}

void writeSoundLayer(const SoundLayerItem& item, double value) {
  constexpr auto r = std::memory_order_relaxed;
  // The cast drops the fraction, so 2.9 is stored as 2 in the link fields. Override uses the
  // unrounded value instead, so 0.5 still switches it on, and Percent keeps its fraction as a
  // float.
  auto whole = static_cast<int32_t>(value);
  switch (item.field) {
    case SoundLayerField::LinkRows:
      deviceLinkTable.rows.store(whole, r);
      break;
    case SoundLayerField::LinkedInput:
      deviceLinkTable.linkedInput.store(whole, r);
      break;
    case SoundLayerField::LinkedOutput:
      deviceLinkTable.linkedOutput.store(whole, r);
      break;
    case SoundLayerField::Override:
      hostApiBufferOverrides[item.hostApi].enabled.store(value != 0 ? 1 : 0, r);
      break;
    case SoundLayerField::Percent:
      hostApiBufferOverrides[item.hostApi].percent.store(static_cast<float>(value), r);
      break;
  }
}

// The states the passes read of one I/O target; Count marks a state the
// target has none of.
struct TargetStates {
  // A row is both a key and an answer: stateOf searches the PassState columns for the state asked,
  // and the row it is found in names the target to report on and the parameters to read.
  int32_t target;
  int32_t enableId;  // 0: the target has no enable switch
  int32_t deviceId;
  PassState status, active, selection, channels, stereo, follow, nowPlaying;
};

// A column holding this marker matches none of the states a target really has, so the search in
// stateOf passes over it.
constexpr PassState kNone = PassState::Count;

// Input 1 has no enable switch, and its active column is kNone to match: stateOf reads enableId
// only for an active state, so the 0 is not looked up as a parameter. Keep the two together when
// adding a target without a switch.
constexpr TargetStates kTargetStates[] = {
    {kIoInput1, 0, NOSAVEPARAM_INPUT1_Device, PassState::Input1Status, kNone,
     PassState::Input1Selection, PassState::Input1Channels, PassState::Input1Stereo,
     PassState::Input1Follow, PassState::Input1NowPlaying},
    {kIoInput2, PARAM_INPUT2_Enabled, NOSAVEPARAM_INPUT2_Device, PassState::Input2Status,
     PassState::Input2Active, PassState::Input2Selection, kNone, PassState::Input2Stereo,
     PassState::Input2Follow, PassState::Input2NowPlaying},
    {kIoHdOutput, PARAM_NORMALOUTPUT_Enabled, NOSAVEPARAM_NORMALOUTPUT_Device, PassState::HdStatus,
     PassState::HdActive, PassState::HdSelection, PassState::HdChannels, PassState::HdStereo,
     PassState::HdFollow, kNone},
    {kIoFmOutput, PARAM_DSO_Enabled, NOSAVEPARAM_DSO_Device, PassState::FmStatus,
     PassState::FmActive, PassState::FmSelection, PassState::FmChannels, PassState::FmStereo, kNone,
     kNone},
    {kIoLqllOutput, PARAM_LQLL_Enabled, NOSAVEPARAM_LQLLOUTPUT_Device, PassState::LqllStatus,
     PassState::LqllActive, PassState::LqllSelection, PassState::LqllChannels,
     PassState::LqllStereo, kNone, kNone}};

// The buffer displays and the target each shows.
struct BufferDisplay {
  // The input flag decides in deviceFigures whether the third count is taken from the report or
  // replaced by -1.
  int32_t id;
  int32_t target;
  bool input;
};

constexpr BufferDisplay kBufferDisplays[] = {{PARAM_InputGranularity_1, kIoInput1, true},
                                             {PARAM_InputGranularity_2, kIoInput2, true},
                                             {PARAM_AsioBufferInfoNormal, kIoHdOutput, false},
                                             {PARAM_AsioBufferInfoFM, kIoFmOutput, false},
                                             {PARAM_AsioBufferInfoLQLL, kIoLqllOutput, false}};

// The converter read-outs and the target each follows.
constexpr struct {
  int32_t id;
  int32_t target;
} kResamplerViews[] = {{PARAM_resample_view, kIoInput1},
                       {PARAM_input2_resample_view, kIoInput2},
                       {PARAM_resample_view_NORMAL, kIoHdOutput}};

// The registration's device numbering (TreeIoDevice) as I/O targets.
constexpr int32_t kTreeDeviceTargets[] = {kIoInput1, kIoInput2, kIoHdOutput, kIoFmOutput,
                                          kIoLqllOutput};

// The block multipliers the registration asks by input number: the two
// inputs, then the monitoring output.
constexpr int32_t kMultiplierTargets[] = {kIoInput1, kIoInput2, kIoLqllOutput};

constexpr int32_t kStatusTextLimit = 127;
// Slots 0 to 12 name a device; deviceStatus turns down this number and anything above it.
constexpr int32_t kNoDeviceSlot = 13;

}  // namespace

// The function-local static is built on the first call and shared by every caller after that, so
// whoever has no real device layer still gets a valid reference instead of a null pointer.
DeviceLayer& noDeviceLayer() {
  static DeviceLayer none;
  return none;
}

// What an item starts from is what the device layer holds: counted as
// handed over, so the first pass B leaves the device layer alone unless
// the item was changed since.
namespace {

// The monotonic clock isn't moved when the system time is set, so a difference between two
// readings stays a true duration. A reading of 2 s and 500 ns gives 2000000500.
int64_t servicesClockNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// The uptime counts from this construction, not from the start of the process. The model may be
// null; the methods that use it check for that.
DeviceServices::DeviceServices(DeviceLayer& layer, Model* model)
    : layer(layer), model(model), startNs(servicesClockNs()) {}

void DeviceServices::requestTranslation(const char* language) {
  if (model != nullptr) model->requestTranslation(language);
}

const char* DeviceServices::uptimeText() {
  // After 93784 seconds the divisions give 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4
  // seconds, shown as "1 day, 2:03:04". The text lies in a member buffer, so the next call
  // overwrites what an earlier one returned.
  const int64_t seconds = std::max<int64_t>(servicesClockNs() - startNs, 0) / 1000000000;
  const auto days = static_cast<int32_t>(seconds / 86400);
  const auto hours = static_cast<int32_t>(seconds / 3600 % 24);
  const auto minutes = static_cast<int32_t>(seconds / 60 % 60);
  const auto secs = static_cast<int32_t>(seconds % 60);
  std::snprintf(uptime, sizeof uptime, "%d day%s, %d:%02d:%02d", days, days == 1 ? "" : "s", hours,
                minutes, secs);
  return uptime;
}

// Only a window made inside a host's parent window is resized by reopening
// it; this program makes its window free-standing (it is never a plug-in
// editor), so that answer is false with a window or without one.
bool DeviceServices::hasParentWindow() { return false; }

double DeviceServices::ioValue(int32_t id) {
  double value = 0;
  if (soundLayerItem(id) == nullptr && layer.heldValue(id, value)) {
    // try_emplace adds an entry only when the item has none, marked as taken because the value
    // came from the layer itself. An entry already there keeps its value and its mark, so a read
    // can't make a waiting value look handed over.
    values.try_emplace(id, Held<double>{value, true});
    return value;
  }
  // Reached for sound-layer items and for ids the device layer holds nothing for. The overload
  // with the out parameter tells "unknown" from a stored 0; here both come back as 0.
  return ioValue(id, value) ? value : 0;
}

namespace {

// The chain can end at the model, its session, the processing object or the display context, and
// each gap gives null. Callers then fall back to guiValues or to the TreeServices answer.
DisplayContext* displayContextOf(Model* model) {
  CommonBase* processing =
      model != nullptr && model->session != nullptr ? model->session->getProcessing() : nullptr;
  return processing != nullptr ? processing->display : nullptr;
}

// The display context's field behind a window item, read or written as one
// relaxed atomic (the window's threads use them too); false for other ids.
bool displayField(DisplayContext& d, int32_t id, double* read, const double* write) {
  // The cases with a float field only choose the address, and the load and store after the switch
  // serve them all. Both the default case and the maximized case return before that, so number is
  // set whenever it is dereferenced.
  float* number = nullptr;
  switch (id) {
    case PARAM_Framerate:
      number = &d.frameRate;
      break;
    case PARAM_MainWindowPos_X:
      number = &d.windowX;
      break;
    case PARAM_MainWindowPos_Y:
      number = &d.windowY;
      break;
    case PARAM_MainWindowPos_WIDTH:
      number = &d.windowWidth;
      break;
    case PARAM_MainWindowPos_HEIGHT:
      number = &d.windowHeight;
      break;
    case PARAM_MainWindowPos_MAXIMIZED:
      // The maximized flag is a byte, not a float, hence its own load and store. It is reduced to
      // 0 or 1 in both directions.
      if (read != nullptr) *read = loadSetting(d.maximized) != 0 ? 1.0 : 0.0;
      if (write != nullptr) storeSetting(d.maximized, static_cast<uint8_t>(*write != 0.0 ? 1 : 0));
      return true;
    default:
      return false;
  }
  if (read != nullptr) *read = loadSetting(*number);
  if (write != nullptr) storeSetting(*number, static_cast<float>(*write));
  return true;
}

}  // namespace

double DeviceServices::framerate() {
  DisplayContext* d = displayContextOf(model);
  return d != nullptr ? loadSetting(d->frameRate) : TreeServices::framerate();
}

// The window's skin as it is made (its theme's inputs): the colours as
// 0xRRGGBB, the block intensity as a fraction.
double DeviceServices::guiValue(int32_t id) {
  // A live window field wins over the constants below, which are starting values. guiValues is not
  // consulted here; the overload with the out parameter does that.
  if (DisplayContext* d = displayContextOf(model)) {
    double value = 0;
    if (displayField(*d, id, &value, nullptr)) return value;
  }
  switch (id) {
    case PARAM_SKIN_MAIN_DARK:
      return 0x821E82;
    case PARAM_SKIN_MAIN_LIGHT:
      return 0x00D2FF;
    case PARAM_SKIN_MAIN_ACCENT:
      return 0xFF6400;
    case PARAM_SKIN_BACKGROUND:
      return 0x000000;
    case PARAM_SKIN_BLOCK:
      return 0xFFFFFF;
    case PARAM_SKIN_BLOCKFADE:
      return 0.15;
    // The browser's sizes start as the window's own: its text sizes in
    // points (tiny, medium, normal, header, top bar), its margin and
    // spacing, and no cap on the blocks in a row ("Unlimited").
    case PARAM_FONT_PT_TINY_WEB:
      return 6;
    case PARAM_FONT_PT_MEDIUM_WEB:
      return 10;
    case PARAM_FONT_PT_NORMAL_WEB:
    case PARAM_FONT_PT_TOPBAR_WEB:
      return 12;
    case PARAM_FONT_PT_HEADER_WEB:
      return 14;
    case PARAM_BlockSpacing_WEB:
      return 7;
    case PARAM_BlocksPerLine_WEB:
      return 6;
    // The MPX-over-IP destination list starts with its one row, the least
    // it holds: a first start that saved a count under it read back 1 at
    // the next start.
    case PARAM_TSLX_OUTPUTCOUNT:
      return 1;
    default:
      return TreeServices::guiValue(id);
  }
}

// Returns false when the item is no live window field and nothing was stored for it, leaving value
// untouched, so a caller can tell an unset item from one set to 0.
bool DeviceServices::guiValue(int32_t id, double& value) {
  if (DisplayContext* d = displayContextOf(model)) {
    if (displayField(*d, id, &value, nullptr)) return true;
  }
  const auto held = guiValues.find(id);
  if (held == guiValues.end()) return false;
  value = held->second;
  return true;
}

void DeviceServices::setGuiValue(int32_t id, double value, bool) {
  // Uses the same test as the reading overload: with a display context the window items live in
  // its fields, without one they go to guiValues like any other item. Changing the choice in one
  // method alone would make reads miss what was written.
  if (DisplayContext* d = displayContextOf(model)) {
    if (displayField(*d, id, nullptr, &value)) return;
  }
  guiValues[id] = value;
}

double DeviceServices::processingValue(int32_t id) {
  double value = 0;
  // Same seeding as in ioValue, but an item the layer doesn't hold is answered by the base class
  // instead of from values.
  if (soundLayerItem(id) == nullptr && layer.heldValue(id, value)) {
    values.try_emplace(id, Held<double>{value, true});
    return value;
  }
  return TreeServices::processingValue(id);
}

const char* DeviceServices::ioText(int32_t id) {
  // A text the layer hasn't taken yet comes first, since the layer would still give the one before
  // it. Next comes the layer's own text, and last a text it once took but no longer reports. Null
  // means that none of the three exists. A pointer into the map stays good until that item's text
  // is set again.
  if (auto it = texts.find(id); it != texts.end() && !it->second.taken)
    return it->second.value.c_str();
  if (const char* text = layer.heldText(id)) {
    texts.try_emplace(id, Held<std::string>{text, true});
    return text;
  }
  auto it = texts.find(id);
  return it != texts.end() ? it->second.value.c_str() : nullptr;
}

double DeviceServices::soundLayerValue(int32_t id) {
  const SoundLayerItem* item = soundLayerItem(id);
  return item != nullptr ? readSoundLayer(*item) : 0;
}

bool DeviceServices::enabledAndRunning(int32_t enableId, int32_t target) {
  // Both must hold: a device may run while its switch is off, and a switch may be on while nothing
  // runs. With the switch off, the layer isn't asked for the running state at all.
  return ioValue(enableId) != 0 && running(target);
}

bool DeviceServices::ioInputActive(int32_t input) {
  // Input 1 has no enable switch, so running is enough for it. Any number other than 0 is taken as
  // input 2.
  return input == 0 ? running(kIoInput1) : enabledAndRunning(PARAM_INPUT2_Enabled, kIoInput2);
}

bool DeviceServices::ioInputOffered(int32_t input) {
  // Unlike ioInputActive, this leaves the enable switch of input 2 out, so an input that runs
  // while switched off is still offered.
  return running(input == 0 ? kIoInput1 : kIoInput2);
}

bool DeviceServices::hdOutputActive() {
  return enabledAndRunning(PARAM_NORMALOUTPUT_Enabled, kIoHdOutput);
}

int32_t DeviceServices::hdBlockMultiplier() { return layer.report(kIoHdOutput).blockMultiplier; }

bool DeviceServices::fmOutputActive() { return enabledAndRunning(PARAM_DSO_Enabled, kIoFmOutput); }

int32_t DeviceServices::fmBlockMultiplier() { return layer.report(kIoFmOutput).blockMultiplier; }

int32_t DeviceServices::ioBlockMultiplier(int32_t input) {
  // The numbers 0, 1 and 2 are accepted, and 2 is not a third input but the LQLL output, as
  // kMultiplierTargets lists it. Others give 0.
  if (input < 0 || input >= 3) return 0;
  return layer.report(kMultiplierTargets[input]).blockMultiplier;
}

TreeServices::IoBuffers DeviceServices::ioBuffers(int32_t device) {
  // An unknown device number gives an empty IoBuffers rather than reading past the table. The
  // three figures below are taken from one report instead of three separate calls.
  if (device < 0 || device >= static_cast<int32_t>(std::size(kTreeDeviceTargets))) return {};
  DeviceReport r = layer.report(kTreeDeviceTargets[device]);
  return {r.blockSize, r.bufferCount, r.sampleRate};
}

int32_t DeviceServices::hostForcedSampleRate() {
  // The host dictates the rate only while input 1's selected device is kSelectPlugin; 0 means that
  // no host forces one.
  return static_cast<int32_t>(ioValue(NOSAVEPARAM_INPUT1_Device)) == kSelectPlugin
             ? layer.pluginHostRate()
             : 0;
}

// An AES67 input runs at the network's rate: the rate the pages show for it.
int32_t DeviceServices::aes67ForcedSampleRate() {
  // Both members are filled by the passes through setState, so this follows the last RateByAes67
  // and ShownRate written; 0 means that no rate is forced.
  return rateByAes67 ? static_cast<int32_t>(shownRate) : 0;
}

void DeviceServices::setFfmpegPairing(bool paired) { layer.setFfmpegPairing(paired); }

void DeviceServices::setInput2SyncCopies(double turbo, double extraOffset) {
  layer.applyInput2SyncCopies(turbo, extraOffset);
}

double DeviceServices::stateOf(PassState which) {
  for (const TargetStates& t : kTargetStates) {
    // The selection is the item's own value and needs no device report, so it is answered before
    // one is fetched.
    if (which == t.selection) return ioValue(t.deviceId);
    if (which != t.status && which != t.active && which != t.channels && which != t.stereo &&
        which != t.follow && which != t.nowPlaying)
      continue;
    DeviceReport r = layer.report(t.target);
    if (which == t.status) return r.running ? 1 : 0;
    // For HdActive the match is the HD row: the answer is 1 only if that report says running and
    // PARAM_NORMALOUTPUT_Enabled is not 0. An output that runs with its switch off has status 1
    // and active 0.
    if (which == t.active) return r.running && ioValue(t.enableId) != 0 ? 1 : 0;
    if (which == t.channels) return r.channels;
    if (which == t.stereo) return r.stereoOption ? 1 : 0;
    if (which == t.follow) return r.followCapable ? 1 : 0;
    return r.nowPlaying ? 1 : 0;
  }
  return 0;
}

bool DeviceServices::textEntered(int32_t id) const {
  auto* text = model != nullptr ? dynamic_cast<TextParameter*>(model->getParam(id)) : nullptr;
  // An item that is missing, is no TextParameter or has no live buffer counts as not entered, the
  // same as an empty text.
  return text != nullptr && text->live != nullptr && text->live[0] != '\0';
}

bool DeviceServices::switchOn(int32_t id) const {
  Parameter* p = model != nullptr ? model->getParam(id) : nullptr;
  return p != nullptr && p->valueAsFloat(5) != 0.0f;
}

double DeviceServices::state(PassState which, int32_t index) {
  // May be null when the instance has no RDS encoder; the RDS states then read as 0.
  RdsControl* rds = rdsAnswers.rds;
  switch (which) {
    case PassState::RdsRtEnabled:
      return rds && rds->getRtEnabled() ? 1 : 0;
    case PassState::RdsClockTimeEnabled:
      return rds && rds->getClockTimeEnabled() ? 1 : 0;
    case PassState::RdsSendingTa:
      return rds && rds->isSendingTa() ? 1 : 0;
    case PassState::RdsAfMethod:
      return rds ? rds->getAfMethod() : 0;
    case PassState::RdsConnected:
      return uecpConnected(index) ? 1 : 0;
    case PassState::ChannelOverride:
      return layer.flag(IoFlag::ChannelOverride) ? 1 : 0;
    case PassState::LinkList:
      return layer.flag(IoFlag::LinkList) ? 1 : 0;
    case PassState::ScaPermission:
      return layer.flag(IoFlag::ScaPermission) ? 1 : 0;
    case PassState::MmeInUse:
      return layer.hostApiInUse(kMme) ? 1 : 0;
    case PassState::DsInUse:
      return layer.hostApiInUse(kDirectSound) ? 1 : 0;
    case PassState::WasapiInUse:
      return layer.hostApiInUse(kWasapi) ? 1 : 0;
    case PassState::KsInUse:
      return layer.hostApiInUse(kKernelStreaming) ? 1 : 0;
    case PassState::RateByHost:
      return rateByHost ? 1 : 0;
    case PassState::RateByAes67:
      return rateByAes67 ? 1 : 0;
    case PassState::RateForcedDiffers:
      return rateForcedDiffers ? 1 : 0;
    case PassState::StreamingLibrary:
      return streamingLibrariesLoaded != 0 ? 1 : 0;
    case PassState::DiscoverySource:
      return index >= 0 && index < 3 && discoverySources[index] ? 1 : 0;
    case PassState::DiscoveryRunning:
      return Discovery::aes67ReceiveThread().running() ? 1 : 0;
    case PassState::ShownRate:
      return shownRate;
    case PassState::FmComposite:
      return fmComposite ? 1 : 0;
    // atomic_ref needs a reference to a non-const object, hence the const_cast; the field is only
    // loaded. Without a processing instance the rate is 0.
    case PassState::RunningRate: {
      const CommonBase* instance = layer.processingInstance();
      return instance != nullptr
                 ? std::atomic_ref<int32_t>(const_cast<int32_t&>(instance->sampleRate))
                       .load(std::memory_order_relaxed)
                 : 0;
    }
    // A missing model or session counts as owning the settings, so transmitterEdition alone
    // decides in that case.
    case PassState::FmAmAvailable:
      // The instance that owns the process-wide settings generates FM or AM,
      // unless the edition offers neither.
      return transmitterEdition && (model == nullptr || model->session == nullptr ||
                                    model->session->singleInstance)
                 ? 1
                 : 0;
    case PassState::HighRate:
      // The composite leaves at four times the processing rate while the FM
      // output runs.
      return !vrnEdition && fmOutputActive() ? 1 : 0;
    // Stricter than the method fmOutputActive: the device must be enabled and running, and the FM
    // modulation switch must be on as well. The AM state below pairs the same device test with its
    // own switch, so with both switches on both states are 1.
    case PassState::FmOutputActive:
      return fmOutputActive() && switchOn(PARAM_FM_Enabled) ? 1 : 0;
    case PassState::AmOutputActive:
      return fmOutputActive() && switchOn(PARAM_AM_Enabled) ? 1 : 0;
    case PassState::MpxOutput:
      return tessel != nullptr ? 1 : 0;
    case PassState::KeyProtectionAvailable:
    case PassState::RistAvailable:
      // The MPX-over-IP sender encrypts with its own key and carries the
      // RIST transport: both come with the encoder.
      return tessel != nullptr ? 1 : 0;
    case PassState::NewPasswordSet:
      return textEntered(NOSAVEPARAM_TSLX_Password) ? 1 : 0;
    case PassState::NewHashSet:
      return textEntered(NOSAVEPARAM_TSLX_Hash) ? 1 : 0;
    case PassState::HighTiltAvailable:
      return valuesCopied() ? 1 : 0;
    // Each link is checked before the next is followed, because the instance, its normalCollect
    // and the test object can each be absent.
    case PassState::CalibrationAvailable: {
      // The correction runs on the FM path's transmitter test object.
      const CommonBase* instance = layer.processingInstance();
      return !vrnEdition && instance != nullptr && instance->normalCollect != nullptr &&
                     instance->normalCollect->transmitterTest != nullptr
                 ? 1
                 : 0;
    }
    case PassState::FastMeter: {
      // The output meter moves once per block: fast while the block at the
      // input rate is the configured 2^order frames (the inputs run at the
      // processing rate), slower when they run at a multiple of it.
      const CommonBase* instance = layer.processingInstance();
      return instance != nullptr &&
                     std::atomic_ref<int32_t>(const_cast<int32_t&>(instance->ioFactor))
                             .load(std::memory_order_relaxed) == 1
                 ? 1
                 : 0;
    }
    // The thread count is reported only while the low-latency collector exists; without it the
    // answer is 0, whatever lowLatencyThreads holds.
    case PassState::LowLatencyThreads: {
      const CommonBase* instance = layer.processingInstance();
      return instance != nullptr && instance->lowLatencyCollect != nullptr
                 ? instance->lowLatencyThreads
                 : 0;
    }
    // Row 0 of loginMarks belongs to the user name and row 1 to the password; the column is the
    // view. A view outside 0 to kViewCount - 1 has no mark.
    case PassState::UserNameError:
    case PassState::PasswordError:
      return index >= 0 && index < kViewCount
                 ? loginMarks[which == PassState::PasswordError ? 1 : 0][index]
                 : 0;
    default:
      break;
  }
  // This depends on the enum's order: per-target states must be declared before ChannelOverride to
  // reach kTargetStates. A state before it that no case above and no table row handles comes back
  // as 0 and is not passed to the base class.
  if (which < PassState::ChannelOverride) return stateOf(which);
  return PassServices::state(which, index);
}

void DeviceServices::setState(PassState which, int32_t index, double value) {
  switch (which) {
    case PassState::HighTiltAvailable:
      // A latch: once a nonzero value has arrived it stays set, and writing 0 afterwards doesn't
      // clear it. After the writes 0, 1, 0 it is still true.
      valuesCopiedOnce = valuesCopiedOnce || value != 0;
      return;
    case PassState::RdsSlowLabelling:
      setSlowLabellingCode(index, static_cast<int32_t>(value));
      return;
    case PassState::RdsPin:
      if (rdsAnswers.rds) rdsAnswers.rds->setPin(static_cast<int32_t>(value));
      return;
    case PassState::RateByHost:
      rateByHost = value != 0;
      return;
    case PassState::RateByAes67:
      rateByAes67 = value != 0;
      return;
    case PassState::RateForcedDiffers:
      rateForcedDiffers = value != 0;
      return;
    case PassState::DiscoverySource:
      // An index outside 0 to 2 is ignored. The discovery takes its three sources in one call, so
      // the two unchanged ones are sent again from discoverySources: switching on index 1 alone
      // passes false, true, false.
      if (index < 0 || index >= 3) return;
      discoverySources[index] = value != 0;
      setDiscoverySources(discoverySources[0], discoverySources[1], discoverySources[2]);
      return;
    case PassState::DiscoveryRunning:
      if (value != 0) {
        startDiscoveryThread();
      } else {
        stopDiscoveryThread();
      }
      return;
    case PassState::UserNameError:
    case PassState::PasswordError:
      if (index >= 0 && index < kViewCount)
        loginMarks[which == PassState::PasswordError ? 1 : 0][index] = value != 0 ? 1 : 0;
      return;
    case PassState::FmComposite:
      // Only stores the flag. It reaches the device layer with the next ShownRate, so a pass that
      // changes both has to write FmComposite first; otherwise the rate is applied with the old
      // flag.
      fmComposite = value != 0;
      return;
    case PassState::ShownRate:
      // The rate the input runs at is the one every device record asks for
      // (the FM output's: that of the FM path).
      shownRate = value;
      // Runs on every write, also when the rate is the same as before, which is how a changed
      // fmComposite gets applied. The fraction of the value is dropped for the layer but kept in
      // shownRate.
      layer.applyInputRate(static_cast<int32_t>(value), fmComposite);
      return;
    default:
      PassServices::setState(which, index, value);
  }
}

// RDS: the instance's encoder and remote inputs, neutral without them.
void DeviceServices::setRds2Status(int32_t logoType, const char* file) {
  if (rdsAnswers.rds) rdsAnswers.rds->setRds2Status(logoType, file);
}
const char* DeviceServices::rds2StatusText() {
  if (!rdsAnswers.rds) return "";
  // Kept in a member so that the returned pointer outlives this call; it holds until the status
  // text is asked for again.
  rds2Status = rdsAnswers.rds->rds2StatusText();
  return rds2Status.c_str();
}
bool DeviceServices::rdsSendingTrafficAnnouncement() {
  return rdsAnswers.rds && rdsAnswers.rds->isSendingTa();
}
int64_t DeviceServices::rdsGroupCount(int32_t type, int32_t version) {
  return rdsAnswers.rds ? static_cast<int64_t>(rdsAnswers.rds->getGroupCount(type, version)) : 0;
}
double DeviceServices::rdsStoredValue(int32_t id) { return rdsAnswers.stored(id); }
const char* DeviceServices::rdsStoredText(int32_t id) { return rdsAnswers.storedText(id); }
double DeviceServices::rdsCurrentValue(int32_t id) { return rdsAnswers.current(id); }
const char* DeviceServices::rdsCurrentText(int32_t id) { return rdsAnswers.currentText(id); }
void DeviceServices::setSlowLabellingCode(int32_t variant, int32_t code) {
  if (rdsAnswers.rds) rdsAnswers.rds->setSlowLabellingCode(variant, code);
}
void DeviceServices::setAfBSelected(int32_t list, int32_t channel, bool selected) {
  if (rdsAnswers.rds) rdsAnswers.rds->setAfBSelected(list, channel, selected);
}
double DeviceServices::uecpSetting(int32_t id) { return rdsAnswers.uecpValue(id); }
bool DeviceServices::uecpConnected(int32_t input) {
  // The range is checked before inputs is indexed, so a number out of range reads as not
  // connected, as does an instance without UECP settings. uecpPackets applies the same checks and
  // gives 0.
  return rdsAnswers.uecp && input >= 0 && input < UecpSettings::kInputs &&
         rdsAnswers.uecp->inputs[input].connected.load() != 0;
}
double DeviceServices::uecpPackets(int32_t input) {
  if (!rdsAnswers.uecp || input < 0 || input >= UecpSettings::kInputs) return 0;
  return static_cast<double>(rdsAnswers.uecp->inputs[input].packetCounter.load());
}
bool DeviceServices::hasRdsEncoder() { return rdsAnswers.present(); }
double DeviceServices::rdsSetting(int32_t id) { return rdsAnswers.stored(id); }
void DeviceServices::setRdsSetting(int32_t id, double value) { rdsAnswers.setStored(id, value); }
const char* DeviceServices::rdsSettingText(int32_t id) { return rdsAnswers.storedText(id); }
void DeviceServices::setRdsSettingText(int32_t id, const char* text) {
  rdsAnswers.setStoredText(id, text);
}
int64_t DeviceServices::rdsStatusWord() {
  return rdsAnswers.rds ? rdsAnswers.rds->getStatusWord() : 0;
}
const char* DeviceServices::rdsOnAir(RdsOnAir which) {
  // Null stands for "nothing on air", both without an encoder and when the current text is empty,
  // so callers need no separate test for an empty string. Anything other than Ps and RadioText is
  // answered with the clock time.
  if (!rdsAnswers.rds) return nullptr;
  const int32_t id = which == RdsOnAir::Ps          ? OUTPUT_FM_RDS_PS
                     : which == RdsOnAir::RadioText ? OUTPUT_FM_RDS_RT
                                                    : OUTPUT_FM_RDS_CLOCKTIME;
  const char* text = rdsAnswers.currentText(id);
  return text[0] ? text : nullptr;
}
bool DeviceServices::rdsAfBSelected(int32_t list, int32_t channel) {
  return rdsAnswers.rds && rdsAnswers.rds->getAfBSelected(list, channel);
}
void DeviceServices::setRdsAfBSelected(int32_t list, int32_t channel, bool selected) {
  setAfBSelected(list, channel, selected);
}
void DeviceServices::setUecpSetting(int32_t id, double value) {
  rdsAnswers.setUecpValue(id, value);
}

void DeviceServices::updateChannelChoices(int32_t row) {
  // The namespace has to be spelled out: inside the class the unqualified name finds this method
  // first and hides the free function that does the work.
  if (model != nullptr) quillon::updateChannelChoices(*model, row);
}

// Takes the parameter id of a buffer display, not a target number. An id that isn't in
// kBufferDisplays gives default figures.
ValueServices::DeviceFigures DeviceServices::deviceFigures(int32_t bufferInfoId) {
  for (const BufferDisplay& d : kBufferDisplays) {
    if (d.id != bufferInfoId) continue;
    DeviceReport r = layer.report(d.target);
    DeviceFigures f;
    f.blockSize = r.blockSize;
    f.bufferCount = r.bufferCount;
    // An input reports no latency of its own. Its rate is passed all the
    // same: without it the display's block duration would be the block
    // size in seconds (256000.0 ms for 256 samples).
    f.thirdCount = d.input ? -1 : r.thirdCount;
    f.sampleRate = r.sampleRate;
    f.actualBlockSize = r.actualBlockSize;
    return f;
  }
  return {};
}

const char* DeviceServices::nowPlaying(int32_t input) {
  if (input != 1 && input != 2) return "";
  // Inputs 1 and 2 have a buffer each, so asking for one leaves the other's pointer and text
  // alone. The buffer is emptied when the layer has nothing to show, and its last byte is set to
  // zero in either case, so the result is always terminated.
  char* text = nowPlayingText[input - 1];
  if (!layer.nowPlaying(input, text, sizeof nowPlayingText[0])) text[0] = '\0';
  text[sizeof nowPlayingText[0] - 1] = '\0';
  return text;
}

bool DeviceServices::ioValue(int32_t id, double& value) {
  if (const SoundLayerItem* item = soundLayerItem(id)) {
    value = readSoundLayer(*item);
    return true;
  }
  // A value the layer has not taken yet is the item's: the record still
  // holds the one before it.
  auto it = values.find(id);
  if (it != values.end() && !it->second.taken) {
    value = it->second.value;
    return true;
  }
  // Once the layer has taken a value its record is the authority, so a change made on the device
  // side shows up here. The stored value is the last resort, for an item the layer accepted but
  // doesn't report; false means that nobody knows the item.
  if (layer.heldValue(id, value)) return true;
  if (it == values.end()) return false;
  value = it->second.value;
  return true;
}

void DeviceServices::setIoValue(int32_t id, double value) {
  if (const SoundLayerItem* item = soundLayerItem(id)) {
    writeSoundLayer(*item, value);
    return;
  }
  // A new entry starts as not taken, so a first value always reaches the layer. Suppose 3 is set
  // and the layer refuses: {3, false} is kept. Setting 3 again offers it again, and once it is
  // accepted the entry is {3, true} and further calls with 3 return early. The retry happens only
  // when the caller sets the item again.
  auto [it, added] = values.try_emplace(id, Held<double>{value, false});
  if (!added && it->second.value == value && it->second.taken) return;
  it->second = {value, layer.applyValue(id, value)};
}

void DeviceServices::setIoText(int32_t id, const char* text) {
  // A null text is treated as an empty one, since the string built from it below can't take null.
  // The rest follows setIoValue: an equal text is skipped only after the layer has taken it.
  if (text == nullptr) text = "";
  auto [it, added] = texts.try_emplace(id, Held<std::string>{text, false});
  if (!added && it->second.value == text && it->second.taken) return;
  it->second.value = text;
  it->second.taken = layer.applyText(id, text);
}

void DeviceServices::setChannelOverrides(int32_t target, const int32_t* table) {
  std::vector<int32_t>& held = overrides[target];
  // The table must hold kOutputChannels entries. An equal table is skipped only when no earlier
  // hand-over is pending; the size test comes before the comparison because a target seen for the
  // first time starts with an empty vector. A refused table stays in overridesPending, so the same
  // table is offered again on the next call.
  const bool pending = overridesPending.count(target) != 0;
  if (!pending && held.size() == static_cast<size_t>(kOutputChannels) &&
      std::equal(held.begin(), held.end(), table))
    return;
  held.assign(table, table + kOutputChannels);
  if (layer.applyChannelOverrides(target, table)) {
    overridesPending.erase(target);
  } else {
    overridesPending.insert(target);
  }
}

bool DeviceServices::channelOverrides(int32_t target, int32_t* table) {
  auto it = overrides.find(target);
  // False means that no table was ever set for the target, and the caller's array is left as it
  // was. Otherwise that array needs room for kOutputChannels entries.
  if (it == overrides.end()) return false;
  std::copy(it->second.begin(), it->second.end(), table);
  return true;
}

void DeviceServices::setDiversityAdvance(float seconds) { layer.setDiversityAdvance(seconds); }

void DeviceServices::setTransmitterTest(bool calibrate, const TransmitterTestSettings& s) {
  CommonBase* instance = layer.processingInstance();
  // The test settings are dropped without a processing instance or its normalCollect; nothing is
  // kept for later, so the caller has to send them again once these exist.
  if (instance != nullptr && instance->normalCollect != nullptr)
    instance->normalCollect->setTransmitterTest(calibrate, s);
}

int32_t DeviceServices::pluginHostRate() { return layer.pluginHostRate(); }

int32_t DeviceServices::ffmpegFileRate(const std::string& ffmpegPath, const std::string& address) {
  // A file replaced under the same name is asked again. Only a regular
  // file is asked: FFmpeg would wait on a FIFO for a writer, holding the
  // pass.
  struct stat st {};
  // An address that isn't a local file, such as a stream URL, normally fails stat and gives 0,
  // meaning that no rate is known.
  if (stat(address.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const std::string file = ffmpegPath + '\n' + address + '\n' + std::to_string(st.st_mtime) + ' ' +
                           std::to_string(st.st_size);
  // Paths, modification time and size together form the key, so an unchanged file isn't probed
  // again on each pass. The probe's result is kept whatever it was, and only the last file is
  // remembered: alternating between two files probes every time.
  if (file != probedFile) {
    probedFile = file;
    probedFileRate = probeFileRate(ffmpegPath, address);
  }
  return probedFileRate;
}

bool DeviceServices::deviceStatus(int32_t slot, char* text, size_t size) {
  // A size of 0 is refused because there is no room for the terminator and size - 1 below would
  // wrap around to a huge limit.
  if (slot < 0 || slot >= kNoDeviceSlot || size == 0) return false;
  const char* candidates[3] = {nullptr, nullptr, nullptr};
  if (!layer.statusTexts(slot, candidates)) return false;
  // The texts are written by the I/O threads while this reads them.
  const size_t limit = std::min(size - 1, static_cast<size_t>(kStatusTextLimit));
  text[0] = '\0';
  // The candidates are in order of preference and the first one that is set wins. If none is, the
  // result is still true with an empty text: the slot exists but has nothing to say. False is kept
  // for a slot without status texts.
  for (const char* c : candidates) {
    if (c != nullptr && sharedTextSet(c)) {
      loadSharedText(c, limit + 1, text, limit + 1);
      break;
    }
  }
  return true;
}

void DeviceServices::refreshResamplerStatus() {
  if (model == nullptr) return;
  // One buffer serves all the read-outs in turn. A read-out is updated only after resamplerStatus
  // has reported success for its own target, so the record of the previous target is not shown
  // under the next one.
  uint8_t record[DeviceLayer::kResamplerRecordSize];
  for (const auto& v : kResamplerViews) {
    auto* readout = dynamic_cast<PResampleStatus*>(model->getParam(v.id));
    if (readout == nullptr || !layer.resamplerStatus(v.target, record)) continue;
    updateResampleStatus(readout, record);
  }
}

void DeviceServices::randomizeTesselStreamIds() {
  if (tessel) tessel->randomizeStreamIds();
}

void DeviceServices::playLocalizationFileNow() {
  if (tessel) tessel->playNowOnDecoders();
}

bool DeviceServices::tesselBitRates(float* average, float* total) {
  return tessel ? tessel->getBitRates(average, total) : false;
}

// The figure handed out is the encoder's expectedKbps, with 0 standing for no encoder.
int64_t DeviceServices::tesselRateLimiterOffset() { return tessel ? tessel->expectedKbps() : 0; }

// The GPS page from the status record the stamper publishes (the encoder
// takes the host's rate: no ratio between the two).
TreeServices::GpsStatus DeviceServices::gpsStatus() {
  if (!tessel) return {};
  GpsStatusTexts texts;
  formatGpsStatus(loadGpsStatus(*tessel->handle.config), 1.0, texts);
  // The formatted texts are in a local struct that ends with this call, so they are copied into
  // members and the result points at those. A second call overwrites them; a caller that needs the
  // old texts has to copy them.
  std::snprintf(shownGpsTime, sizeof shownGpsTime, "%s", texts.time);
  std::snprintf(shownGpsOffset, sizeof shownGpsOffset, "%s", texts.offset);
  std::snprintf(shownGpsSamples, sizeof shownGpsSamples, "%s", texts.samples);
  GpsStatus g;
  g.locked = texts.locked;
  g.nmeaData = texts.active;
  g.nmeaText = shownGpsTime;
  g.offsetText = shownGpsOffset;
  g.samplesText = shownGpsSamples;
  return g;
}

// A copy taken under the key lock; the text is a secret and goes nowhere
// else.
const char* DeviceServices::tesselProtectionKey() {
  if (!tessel) return "";
  tessel->protectionKeyText(shownKey, sizeof shownKey);
  return shownKey;
}

void DeviceServices::setNewProtectionKey(const char* key) {
  if (tessel) tessel->setNewProtectionKey(key);
}

void DeviceServices::setProtectionKey(const char* key) {
  // The encoder is checked first, so without one the key isn't looked at. At most 32 characters
  // are compared, and a key equal to the one in use is not set again. The key must not be null.
  if (tessel == nullptr || std::strncmp(key, tesselProtectionKey(), 32) == 0) return;
  setNewProtectionKey(key);
}

int32_t DeviceServices::activeScheduleEntry() {
  PresetScheduler* scheduler = model && model->session ? model->session->scheduler : nullptr;
  return scheduler ? scheduler->activeLine.load() : -1;
}

void DeviceServices::parsePresetSchedule() {
  PresetScheduler* scheduler = model && model->session ? model->session->scheduler : nullptr;
  // Only raises a request flag; the schedule is not parsed within this call, so callers can't
  // expect the new entries on return.
  if (scheduler) scheduler->recompileRequested = true;
}

}  // namespace quillon
