// Hooks of the input/output pages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "params/tree/command_check.h"
#include "params/tree/tree_rows.h"
#include "params/tree/value_services.h"

namespace quillon {

namespace {

void setInitial(TreeItem* item, double value) {
  item->initial = value;
  item->hasInitial = 1;
}

// A text setting that fails its check is replaced, with a message, by the
// safe value: the program name alone, or no command line.
void replaceUnsafe(TreeContext& ctx, TreeItem* item, const char* problem, const char* safe) {
  if (problem == nullptr) return;
  std::fprintf(stderr, "%s: %s; using \"%s\" instead\n", item->name, problem, safe);
  ctx.sink.setText(item->id, safe);
}

// The stream choice of an input is offered while the input is in use on an
// AES67 entry.
void aes67Available(TreeContext& ctx, TreeItem* item, int32_t input, int32_t deviceId) {
  double device = ctx.sink.value(deviceId);
  bool aes67 = ctx.services.ioInputActive(input) && device >= -300000 && device <= -200001;
  ctx.sink.applyPost(item->id, TREE_POST_avail, aes67 ? 1 : 0, 0, 0, nullptr);
}

// A newly chosen stream sets the port (when the port exists).
void deviceToPort(TreeContext& ctx, TreeItem* item, int32_t portId) {
  if (!ctx.sink.takeViewChanged(item->id)) return;
  long port = std::strtol(ctx.sink.text(item->id), nullptr, 10);
  if (port < 1) return;
  ctx.sink.applyPost(portId, TREE_POST_set, static_cast<double>(port), 0, 0, nullptr);
  ctx.sink.takeViewChanged(portId);
}

// A newly typed port selects the stream of that number.
void portToDevice(TreeContext& ctx, TreeItem* item, int32_t deviceId) {
  if (!ctx.sink.takeViewChanged(item->id)) return;
  ctx.sink.applyPost(deviceId, TREE_POST_set, ctx.sink.value(item->id), 0, 0, nullptr);
  ctx.sink.takeViewChanged(deviceId);
}

// A block size shows in units of the device's block multiplier; 0 leaves it.
void displayMultiplier(TreeContext& ctx, TreeItem* item, int32_t multiplier) {
  if (multiplier != 0) ctx.sink.applyPost(item->id, TREE_POST_scale, multiplier, 0, 0, nullptr);
}

}  // namespace

void treeHook_ioValue(TreeContext& ctx, TreeItem* item) {
  setInitial(item, ctx.services.ioValue(item->id));
  item->initialText = ctx.services.ioText(item->id);
}

void treeHook_soundLayerValue(TreeContext& ctx, TreeItem* item) {
  setInitial(item, ctx.services.soundLayerValue(item->id));
}

void treeHook_processingValue(TreeContext& ctx, TreeItem* item) {
  setInitial(item, ctx.services.processingValue(item->id));
}

// The rate a plug-in host or LiveWire+ AES67 forces, the host first.
void treeHook_forcedRateText(TreeContext& ctx, TreeItem* item) {
  static thread_local char text[64];
  int32_t host = ctx.services.hostForcedSampleRate();
  int32_t aes67 = ctx.services.aes67ForcedSampleRate();
  text[0] = '\0';
  if (host != 0)
    std::snprintf(text, sizeof text, "%d (%s)", host, "by plug-in host");
  else if (aes67 != 0)
    std::snprintf(text, sizeof text, "%d (%s)", aes67, "by LiveWire+ AES67");
  item->initialText = text;
}

// Both channels take the same source (an unset channel, -1, aside): mono.
void treeHook_monoChannelsText(TreeContext& ctx, TreeItem* item) {
  int32_t channels =
      item->id == PARAM_NONSTANDARD_INPUT2CHANNELS ? PARAM_AsioInput2_1 : PARAM_AsioInput1_1;
  double first = ctx.sink.value(channels);
  double second = ctx.sink.value(channels + 1);
  bool mono = first == -1 || second == -1 || first == second;
  item->initialText = mono ? " (mono)" : "";
}

void treeHook_ioBlockMultiplier(TreeContext& ctx, TreeItem* item) {
  displayMultiplier(ctx, item, ctx.services.ioBlockMultiplier(0));
}

void treeHook_io2BlockMultiplier(TreeContext& ctx, TreeItem* item) {
  displayMultiplier(ctx, item, ctx.services.ioBlockMultiplier(1));
}

void treeHook_hdBlockMultiplier(TreeContext& ctx, TreeItem* item) {
  displayMultiplier(ctx, item, ctx.services.hdBlockMultiplier());
}

// The FFmpeg input and the FFmpeg HD output are paired when both use the
// FFmpeg device with built commands and the HD output is in use.
void treeHook_ffmpegPairing(TreeContext& ctx, TreeItem*) {
  constexpr double kFfmpegDevice = -800000;
  bool input = ctx.services.ioValue(NOSAVEPARAM_INPUT1_Device) == kFfmpegDevice &&
               ctx.sink.value(PARAM_Input1_FFMPEG_USE_CMD) == 0;
  bool output = ctx.services.ioValue(NOSAVEPARAM_NORMALOUTPUT_Device) == kFfmpegDevice &&
                ctx.sink.value(PARAM_NORMALOUTPUT_FFMPEG_USE_CMD) == 0;
  ctx.services.setFfmpegPairing(input && output && ctx.services.hdOutputActive());
}

namespace {

// What an output's clock reads at registration, as the value passes show
// it later.
const char* clockText(TreeContext& ctx, ClockTextKind kind) {
  static thread_local char text[64];
  TreeServices::PtpReading r = ctx.services.ptpTime();
  PtpClockReading reading;
  reading.nanoseconds = r.time;
  reading.lockState = r.state;
  reading.adjustedNs =
      static_cast<uint64_t>(r.appliedChange < 0 ? -r.appliedChange : r.appliedChange);
  reading.adjustedPositive = r.appliedPositive;
  reading.rawNs = static_cast<uint64_t>(r.rawChange < 0 ? -r.rawChange : r.rawChange);
  reading.rawPositive = r.rawPositive;
  formatClockText(reading, kind, text, sizeof text);
  return text;
}

struct Aes67Items {
  int32_t subrange, nic, port, dantePort, samples, clock, name, sdp, download;
};

// An output's AES67 items are offered while it is in use on an AES67
// entry; the entry's kind (0 generic, 2 Dante) decides subrange and ports.
void offerAes67(TreeContext& ctx, bool active, int32_t deviceId, const Aes67Items& ids) {
  double device = ctx.sink.value(deviceId);
  bool aes67 = active && device >= -400000 && device < -300000;
  double kind = aes67 ? device + 399999 : -1;
  const struct {
    int32_t id;
    bool offered;
  } items[] = {{ids.subrange, aes67 && kind == 0},
               {ids.nic, aes67},
               {ids.port, aes67 && kind != 2},
               {ids.dantePort, aes67 && kind == 2},
               {ids.samples, aes67},
               {ids.clock, aes67},
               {ids.name, aes67},
               {ids.sdp, aes67},
               {ids.download, aes67}};
  for (const auto& i : items)
    ctx.sink.applyPost(i.id, TREE_POST_avail, i.offered ? 1 : 0, 0, 0, nullptr);
}

}  // namespace

void treeHook_ptpClockText(TreeContext& ctx, TreeItem* item) {
  item->initialText = clockText(ctx, ClockTextKind::Hd);
}

void treeHook_fmPtpClockText(TreeContext& ctx, TreeItem* item) {
  item->initialText = clockText(ctx, ClockTextKind::Fm);
}

void treeHook_hdOutputAes67(TreeContext& ctx, TreeItem*) {
  offerAes67(
      ctx, ctx.services.hdOutputActive(), NOSAVEPARAM_NORMALOUTPUT_Device,
      {PARAM_Output1_LiveWire_SubIP, PARAM_Output1_LiveWIre_NIC, PARAM_Output1_LiveWire_Port,
       PARAM_Output1_Dante_Port, PARAM_Output1_AES67_blocksize_samples, PARAM_Output1_PTP_STATE,
       PARAM_Output1_LiveWire_Name, ID_AES67_EXPORT_SDP_HD, NOSAVEPARAM_AES67_DOWNLOAD_SDP_HD});
}

void treeHook_fmOutputAes67(TreeContext& ctx, TreeItem*) {
  offerAes67(
      ctx, ctx.services.fmOutputActive(), NOSAVEPARAM_DSO_Device,
      {PARAM_FMOutput1_LiveWire_SubIP, PARAM_FMOutput1_LiveWIre_NIC, PARAM_FMOutput1_LiveWire_Port,
       PARAM_FMOutput1_Dante_Port, PARAM_FMOutput1_AES67_blocksize_samples,
       PARAM_FMOutput1_PTP_STATE, PARAM_FMOutput1_LiveWire_Name, ID_AES67_EXPORT_SDP_FM,
       NOSAVEPARAM_AES67_DOWNLOAD_SDP_FM});
}

void treeHook_fmBlockMultiplier(TreeContext& ctx, TreeItem* item) {
  displayMultiplier(ctx, item, ctx.services.fmBlockMultiplier());
}

// A changed first RC refreshes the second in every view.
void treeHook_fmTiltFollowsFirst(TreeContext& ctx, TreeItem* item) {
  if (ctx.sink.takeViewChanged(PARAM_fmoutputtilt_rc))
    ctx.sink.applyPost(item->id, TREE_POST_mark, -1, 1, 0, nullptr);
}

void treeHook_valuesCopiedAvailable(TreeContext& ctx, TreeItem* item) {
  ctx.sink.applyPost(item->id, TREE_POST_avail, ctx.services.valuesCopied() ? 1 : 0, 0, 0, nullptr);
}

void treeHook_checkExecutablePath(TreeContext& ctx, TreeItem* item) {
  replaceUnsafe(ctx, item, executablePathProblem(ctx.sink.text(item->id)), "ffmpeg");
}

void treeHook_checkCommandLine(TreeContext& ctx, TreeItem* item) {
  replaceUnsafe(ctx, item, commandLineProblem(ctx.sink.text(item->id)), "");
}

// A changed interface restarts discovery on it; the choice holds the IPv4
// address with its bytes in host order.
void treeHook_restartDiscoveryOnNic(TreeContext& ctx, TreeItem* item) {
  if (!ctx.sink.takeViewChanged(item->id)) return;
  auto address = static_cast<uint32_t>(static_cast<int64_t>(ctx.sink.value(item->id)));
  uint32_t network =
      (address >> 24) | ((address >> 8) & 0xff00u) | ((address << 8) & 0xff0000u) | (address << 24);
  ctx.services.restartDiscovery(network);
}

// The discovery sources follow the three switches; the receive thread runs
// while Livewire, Dante or Ravenna discovery is on.
void treeHook_startAes67Discovery(TreeContext& ctx, TreeItem*) {
  bool livewire = ctx.sink.effective(PARAM_Input1_Livewire_Discovery_Enabled) != 0;
  bool dante = ctx.sink.effective(PARAM_Input1_Dante_Discovery_Enabled) != 0;
  bool ravenna = ctx.sink.effective(PARAM_Input1_Ravenna_Discovery_Enabled) != 0;
  TreeServices& s = ctx.services;
  s.setDiscoverySources(livewire, ravenna, dante);
  if (livewire || dante) {
    if (!s.discoveryStarted) {
      s.discoveryStarted = true;
      s.startDiscoveryThread();
    }
  } else if (s.discoveryStarted != ravenna) {
    s.discoveryStarted = ravenna;
    if (ravenna)
      s.startDiscoveryThread();
    else
      s.stopDiscoveryThread();
  }
}

void treeHook_aes67InputAvailable(TreeContext& ctx, TreeItem* item) {
  aes67Available(ctx, item, 0, NOSAVEPARAM_INPUT1_Device);
}

void treeHook_aes67Input2Available(TreeContext& ctx, TreeItem* item) {
  aes67Available(ctx, item, 1, NOSAVEPARAM_INPUT2_Device);
}

void treeHook_aes67DeviceToPort(TreeContext& ctx, TreeItem* item) {
  deviceToPort(ctx, item, PARAM_Input1_LiveWire_Port);
}

void treeHook_aes67Device2ToPort(TreeContext& ctx, TreeItem* item) {
  deviceToPort(ctx, item, PARAM_Input2_LiveWire_Port);
}

void treeHook_aes67PortToDevice(TreeContext& ctx, TreeItem* item) {
  portToDevice(ctx, item, PARAM_Input1_LiveWire_LiveWireDevices);
}

void treeHook_aes67Port2ToDevice(TreeContext& ctx, TreeItem* item) {
  portToDevice(ctx, item, PARAM_Input2_LiveWire_LiveWireDevices);
}

void treeHook_input2Offered(TreeContext& ctx, TreeItem* item) {
  ctx.sink.applyPost(item->id, TREE_POST_avail, ctx.services.ioInputOffered(1) ? 1 : 0, 0, 0,
                     nullptr);
}

void treeHook_input2SyncCopies(TreeContext& ctx, TreeItem* item) {
  ctx.services.setInput2SyncCopies(
      ctx.sink.value(item->id), ctx.services.processingValue(PARAM_sample_rate_follow_extraoffset));
}

// The second tilt stage is offered while tilt correction is on; when it
// repeats the first (linked, or the neutral 5.0) it follows the shared
// condition.
void treeHook_inputTiltSecondStage(TreeContext& ctx, TreeItem*) {
  bool on = ctx.sink.effective(PARAM_inputtilt_on) != 0;
  bool repeats = ctx.sink.value(PARAM_inputtilt_rc2_link_to_rc) != 0 ||
                 ctx.sink.value(PARAM_inputtilt_rc2) == 5.0;
  bool offered = on && (!repeats || ctx.sink.f.sharedCondition);
  for (int32_t id : {PARAM_inputtilt_rc2_link_to_rc, PARAM_inputtilt_rc2}) {
    ctx.sink.applyPost(id, TREE_POST_avail, offered ? 1 : 0, 0, 0, nullptr);
  }
  if (ctx.sink.takeViewChanged(PARAM_inputtilt_rc)) {
    ctx.sink.applyPost(PARAM_inputtilt_rc2, TREE_POST_mark, -1, 1, 0, nullptr);
  }
}

// A calibration test box starts on when it names the test that runs.
void treeHook_calibrationTestBox(TreeContext& ctx, TreeItem* item) {
  TreeServices::CalibrationTest t = ctx.services.fmCalibrationTest();
  setInitial(item, calibrationSwitchOn(item->id, t.mode, t.band) ? 1 : 0);
}

void treeHook_checkFolderPath(TreeContext& ctx, TreeItem* item) {
  replaceUnsafe(ctx, item, filePathProblem(ctx.sink.text(item->id)), "");
}

void treeHook_checkFilePath(TreeContext& ctx, TreeItem* item) {
  replaceUnsafe(ctx, item, filePathProblem(ctx.sink.text(item->id)), "");
}

void treeHook_checkDevicePath(TreeContext& ctx, TreeItem* item) {
  replaceUnsafe(ctx, item, devicePathProblem(ctx.sink.text(item->id)), "");
}

void treeHook_checkFileName(TreeContext& ctx, TreeItem* item) {
  replaceUnsafe(ctx, item, fileNameProblem(ctx.sink.text(item->id)), "");
}

// A page offered while the I/O state record's flag behind it is set (the
// monitoring output's second state flag).
void treeHook_ioAvailable(TreeContext& ctx, TreeItem* item) {
  ctx.sink.applyPost(item->id, TREE_POST_avail, ctx.services.ioValue(item->id) != 0 ? 1 : 0, 0, 0,
                     nullptr);
}

// The monitoring output's block multiplier (output 2 of the sound-card layer's
// block multipliers, after the two inputs).
void treeHook_lqllBlockMultiplier(TreeContext& ctx, TreeItem* item) {
  displayMultiplier(ctx, item, ctx.services.ioBlockMultiplier(2));
}

// The FFmpeg program is offered while the main input, the second input in
// use or the HD output in use takes the FFmpeg device with the built command
// line.
void treeHook_ffmpegBinaryOffered(TreeContext& ctx, TreeItem*) {
  constexpr double kFfmpegDevice = -800000;
  TreeServices& s = ctx.services;
  bool input = s.ioValue(NOSAVEPARAM_INPUT1_Device) == kFfmpegDevice &&
               ctx.sink.value(PARAM_Input1_FFMPEG_USE_CMD) == 0;
  bool input2 = s.ioInputActive(1) && s.ioValue(NOSAVEPARAM_INPUT2_Device) == kFfmpegDevice &&
                ctx.sink.value(PARAM_Input2_FFMPEG_USE_CMD) == 0;
  bool output = s.hdOutputActive() && s.ioValue(NOSAVEPARAM_NORMALOUTPUT_Device) == kFfmpegDevice &&
                ctx.sink.value(PARAM_NORMALOUTPUT_FFMPEG_USE_CMD) == 0;
  ctx.sink.applyPost(PARAM_ANY_FFMPEG_BINARY, TREE_POST_avail, input || input2 || output ? 1 : 0, 0,
                     0, nullptr);
}

// The Tessel page is offered while the processing instance carries an encoder.
void treeHook_tesselPresent(TreeContext& ctx, TreeItem* item) {
  ctx.sink.applyPost(item->id, TREE_POST_avail, ctx.services.processingValue(item->id) != 0 ? 1 : 0,
                     0, 0, nullptr);
}

// Protection without an active key cannot protect: say so.
void treeHook_tesselKeyMissing(TreeContext& ctx, TreeItem* item) {
  bool missing = ctx.sink.value(PARAM_TSLX_PasswordProtectStream) != 0 &&
                 ctx.sink.text(PARAM_TSLX_Key)[0] == '\0';
  ctx.sink.applyPost(item->id, TREE_POST_avail, missing ? 1 : 0, 0, 0, nullptr);
}

// With error recovery in use (encoder on, a delay and an overhead of at
// least one packet) the decoders need the latency that spans the delay.
void treeHook_fecLatencyNotice(TreeContext& ctx, TreeItem* item) {
  static thread_local char text[96];
  text[0] = '\0';
  double delay = ctx.sink.value(PARAM_TSLX_RedundancyPacketDelay);
  bool recovery = ctx.sink.effective(PARAM_TSLX_Encoder_Enabled) != 0 && delay >= 1 &&
                  ctx.sink.value(PARAM_TSLX_RedundancyPacketOverhead) >= 1;
  if (recovery) formatFecHint(static_cast<float>(delay), text, sizeof text);
  item->initialText = text;
}

namespace {

constexpr size_t kTesselKeyLength = 32;

}  // namespace

// Switching the encoder on or off starts new streams: receivers must not
// take the new stream for the continuation of the old one.
void treeHook_tesselStreamIds(TreeContext& ctx, TreeItem* item) {
  bool on = ctx.sink.effective(item->id) != 0;
  if (on == ctx.services.tesselEncoderSeen) return;
  ctx.services.randomizeTesselStreamIds();
  ctx.services.tesselEncoderSeen = on;
}

// The active key shows cut to its length.
void treeHook_tesselKey(TreeContext& ctx, TreeItem* item) {
  static thread_local char key[kTesselKeyLength + 1];
  std::snprintf(key, sizeof key, "%s", ctx.services.tesselProtectionKey());
  item->initialText = key;
}

// A key item that holds another key than the output (one set while the
// model kept the item) hands its key to the output.
void treeHook_tesselKeyHandOver(TreeContext& ctx, TreeItem* item) {
  const char* shown = ctx.sink.text(item->id);
  if (std::strncmp(shown, ctx.services.tesselProtectionKey(), kTesselKeyLength) == 0) return;
  char key[kTesselKeyLength + 1];
  std::snprintf(key, sizeof key, "%s", shown);
  ctx.services.setNewProtectionKey(key);
}

// The rate limiter shows its value plus the offset the encoder keeps.
void treeHook_tesselRateLimiterOffset(TreeContext& ctx, TreeItem* item) {
  auto offset = static_cast<double>(ctx.services.tesselRateLimiterOffset());
  ctx.sink.applyPost(item->id, TREE_POST_offset, offset, 0, 0, nullptr);
}

// The GPS status items start from what the GPS time reader holds.
void treeHook_gpsStatus(TreeContext& ctx, TreeItem* item) {
  TreeServices::GpsStatus g = ctx.services.gpsStatus();
  const struct {
    int32_t id;
    bool flag;
    const char* text;
  } shown[] = {{NOSAVEPARAM_has_gps_lock, g.locked, ""},
               {NOSAVEPARAM_has_nmea_timestamps, g.nmeaData, ""},
               {NOSAVEPARAM_has_nmea_timestamps_timestamp, false, g.nmeaText},
               {NOSAVEPARAM_has_gps_encoderOffset, false, g.offsetText},
               {NOSAVEPARAM_gpsStatus_stamperSampleRate, false, g.samplesText}};
  for (const auto& s : shown) {
    if (s.id != item->id) continue;
    setInitial(item, s.flag ? 1 : 0);
    item->initialText = s.text;
  }
}

// Both bit rates in kbit/s, rounded; both wait until the encoder has
// measured enough.
void treeHook_tesselBitRateTexts(TreeContext& ctx, TreeItem*) {
  constexpr size_t kRateText = 31;
  static thread_local char average[kRateText];
  static thread_local char total[kRateText];
  float averageRate = -1;
  float totalRate = -1;
  if (ctx.services.tesselBitRates(&averageRate, &totalRate)) {
    formatBitRate(averageRate, average, sizeof average);
    formatBitRate(totalRate, total, sizeof total);
  } else {
    std::snprintf(average, sizeof average, "%s", "Waiting for sufficient data");
    std::snprintf(total, sizeof total, "%s", "Waiting for sufficient data");
  }
  ctx.sink.setText(NOSAVEPARAM_TSLX_STATS_AVG_BITRATE, average);
  ctx.sink.setText(NOSAVEPARAM_TSLX_STATS_TTL_BITRATE, total);
}

namespace {

// The monitoring output runs the processing in blocks of the latency
// multiplier shifted by its block-size setting; a shift out of range
// gives none.
int32_t monitoringLatency(TreeContext& ctx) {
  auto shift =
      static_cast<int32_t>(ctx.services.processingValue(PARAM_QualityLatency_BlockSize_LQLL));
  if (shift < 0 || shift >= 32) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(ctx.services.latencyMultiplier()) << shift);
}

}  // namespace

// A buffer-information item shows its device's buffers; the inputs report
// no latency and no rate, the outputs half the processing latency (the
// monitoring output its own).
void treeHook_bufferInfo(TreeContext& ctx, TreeItem* item) {
  const struct {
    int32_t id;
    int32_t device;
  } devices[] = {{PARAM_InputGranularity_1, TREE_IO_input},
                 {PARAM_InputGranularity_2, TREE_IO_input2},
                 {PARAM_AsioBufferInfoNormal, TREE_IO_hdOutput},
                 {PARAM_AsioBufferInfoFM, TREE_IO_fmOutput},
                 {PARAM_AsioBufferInfoLQLL, TREE_IO_monitoring}};
  for (const auto& d : devices) {
    if (d.id != item->id) continue;
    TreeServices::IoBuffers b = ctx.services.ioBuffers(d.device);
    bool input = d.device == TREE_IO_input || d.device == TREE_IO_input2;
    int32_t third = input                            ? -1
                    : d.device == TREE_IO_monitoring ? monitoringLatency(ctx)
                                                     : ctx.services.latencyCount() / 2;
    // The input's rate too (not -1): the display's block duration needs it.
    ctx.sink.setBufferInfo(item->id, b.block, b.buffers, third, b.rate);
  }
}

}  // namespace quillon
