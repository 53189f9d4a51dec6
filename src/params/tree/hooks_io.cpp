// Hooks of the input/output pages.
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <initializer_list>

#include "params/tree/command_check.h"
#include "params/tree/tree_rows.h"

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

void blockMultiplier(TreeContext& ctx, TreeItem* item, int32_t input) {
  int32_t multiplier = ctx.services.ioBlockMultiplier(input);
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
  if (host != 0) std::snprintf(text, sizeof text, "%d (%s)", host, "by plug-in host");
  else if (aes67 != 0) std::snprintf(text, sizeof text, "%d (%s)", aes67, "by LiveWire+ AES67");
  item->initialText = text;
}

// Both channels take the same source (an unset channel, -1, aside): mono.
void treeHook_monoChannelsText(TreeContext& ctx, TreeItem* item) {
  int32_t channels = item->id == PARAM_NONSTANDARD_INPUT2CHANNELS ? PARAM_AsioInput2_1 : PARAM_AsioInput1_1;
  double first = ctx.sink.value(channels);
  double second = ctx.sink.value(channels + 1);
  bool mono = first == -1 || second == -1 || first == second;
  item->initialText = mono ? " (mono)" : "";
}

void treeHook_ioBlockMultiplier(TreeContext& ctx, TreeItem* item) { blockMultiplier(ctx, item, 0); }

void treeHook_io2BlockMultiplier(TreeContext& ctx, TreeItem* item) { blockMultiplier(ctx, item, 1); }

void treeHook_hdBlockMultiplier(TreeContext& ctx, TreeItem* item) {
  int32_t multiplier = ctx.services.hdBlockMultiplier();
  if (multiplier != 0) ctx.sink.applyPost(item->id, TREE_POST_scale, multiplier, 0, 0, nullptr);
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

// What the HD output's clock reads at registration: the uptime before 1984
// (no real clock), else the date, with the offset changes once PTP locks.
void treeHook_ptpClockText(TreeContext& ctx, TreeItem* item) {
  static thread_local char text[64];
  TreeServices::PtpReading r = ctx.services.hdPtpTime();
  auto seconds = static_cast<int32_t>(r.time / 1000000000);
  auto micro = static_cast<int32_t>((r.time % 1000000000) / 1000);
  std::time_t t = seconds;
  std::tm c{};
  gmtime_r(&t, &c);
  if (c.tm_year + 1900 < 1984) {
    std::snprintf(text, sizeof text, "System uptime, day %d, %02d:%02d:%02d.%06d", seconds / 60 / 60 / 24, c.tm_hour,
                  c.tm_min, c.tm_sec, micro);
  } else if (r.state != 2) {
    std::snprintf(text, sizeof text, "System %04d/%02d/%02d %02d:%02d:%02d.%06d", c.tm_year + 1900, c.tm_mon + 1,
                  c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec, micro);
  } else {
    auto applied = static_cast<int32_t>(r.appliedChange / 1000);
    auto raw = static_cast<int32_t>(r.rawChange / 1000);
    std::snprintf(text, sizeof text, "PTP %04d/%02d/%02d %02d:%02d:%02d.%06d adjusted %s%d.%02d ms (%s%d.%02d ms raw)",
                  c.tm_year + 1900, c.tm_mon + 1, c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec, micro,
                  r.appliedPositive ? "+" : "-", applied / 1000, applied % 1000 / 10, r.rawPositive ? "+" : "-",
                  raw / 1000, raw % 1000 / 10);
  }
  item->initialText = text;
}

// The HD output's AES67 items are offered while it is in use on an AES67
// entry; the entry's kind (0 generic, 2 Dante) decides subrange and ports.
void treeHook_hdOutputAes67(TreeContext& ctx, TreeItem*) {
  double device = ctx.sink.value(NOSAVEPARAM_NORMALOUTPUT_Device);
  bool aes67 = ctx.services.hdOutputActive() && device >= -400000 && device < -300000;
  double kind = aes67 ? device + 399999 : -1;
  const struct {
    int32_t id;
    bool offered;
  } items[] = {{PARAM_Output1_LiveWire_SubIP, aes67 && kind == 0},
               {PARAM_Output1_LiveWIre_NIC, aes67},
               {PARAM_Output1_LiveWire_Port, aes67 && kind != 2},
               {PARAM_Output1_Dante_Port, aes67 && kind == 2},
               {PARAM_Output1_AES67_blocksize_samples, aes67},
               {PARAM_Output1_PTP_STATE, aes67},
               {PARAM_Output1_LiveWire_Name, aes67},
               {ID_AES67_EXPORT_SDP_HD, aes67},
               {NOSAVEPARAM_AES67_DOWNLOAD_SDP_HD, aes67}};
  for (const auto& i : items) ctx.sink.applyPost(i.id, TREE_POST_avail, i.offered ? 1 : 0, 0, 0, nullptr);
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
  uint32_t network = (address >> 24) | ((address >> 8) & 0xff00u) | ((address << 8) & 0xff0000u) | (address << 24);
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
    if (ravenna) s.startDiscoveryThread();
    else s.stopDiscoveryThread();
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
  ctx.sink.applyPost(item->id, TREE_POST_avail, ctx.services.ioInputOffered(1) ? 1 : 0, 0, 0, nullptr);
}

void treeHook_input2SyncCopies(TreeContext& ctx, TreeItem* item) {
  ctx.services.setInput2SyncCopies(ctx.sink.value(item->id),
                                   ctx.services.processingValue(PARAM_sample_rate_follow_extraoffset));
}

// The second tilt stage is offered while tilt correction is on; when it
// repeats the first (linked, or the neutral 5.0) it follows the shared
// condition.
void treeHook_inputTiltSecondStage(TreeContext& ctx, TreeItem*) {
  bool on = ctx.sink.effective(PARAM_inputtilt_on) != 0;
  bool repeats = ctx.sink.value(PARAM_inputtilt_rc2_link_to_rc) != 0 || ctx.sink.value(PARAM_inputtilt_rc2) == 5.0;
  bool offered = on && (!repeats || ctx.sink.f.sharedCondition);
  for (int32_t id : {PARAM_inputtilt_rc2_link_to_rc, PARAM_inputtilt_rc2}) {
    ctx.sink.applyPost(id, TREE_POST_avail, offered ? 1 : 0, 0, 0, nullptr);
  }
  if (ctx.sink.takeViewChanged(PARAM_inputtilt_rc)) {
    ctx.sink.applyPost(PARAM_inputtilt_rc2, TREE_POST_mark, -1, 1, 0, nullptr);
  }
}
