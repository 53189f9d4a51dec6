#include "mpx_ip/tessel_output.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "mpx_ip/audio_source.h"
#include "mpx_ip/encoder_cycle.h"
#include "mpx_ip/monotonic_clock.h"
#include "mpx_ip/tessel_config.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr uint32_t kNoField = 0xFFFFFFFF;

// The offset of a field of the record by its name (the rows of the
// destinations are fields of their own); kNoField when there is none.
uint32_t fieldNamed(const char* format, int32_t row) {
  char name[96];
  std::snprintf(name, sizeof name, format, row);
  for (uint32_t i = 0; i < processingSettingsFieldCount; ++i) {
    if (std::strcmp(processingSettingsFields[i].name, name) == 0) {
      return processingSettingsFields[i].offset;
    }
  }
  return kNoField;
}

template <class T>
T* fieldAt(ProcessingSettings* s, uint32_t offset) {
  return offset == kNoField ? nullptr : reinterpret_cast<T*>(reinterpret_cast<char*>(s) + offset);
}

// The record's texts, which the passes may be writing (a half-edited text
// is corrected next block).
void readText(const char* field, char* out, size_t size) { loadSettingText(field, out, size); }
void writeText(char* field, size_t size, const char* text) { storeSettingText(field, size, text); }

template <class T>
T loadOr(const T* field, T fallback) {
  return field ? loadSetting(*field) : fallback;
}

}  // namespace

struct TesselRowFields {
  uint32_t on, host, port, ttl, rist, ristMode, ristUrl;
};

namespace {

TesselRowFields rowFields(int32_t row) {
  return TesselRowFields{fieldNamed("PARAM_TSLX_Enabled_%d", row),
                         fieldNamed("PARAM_TSLX_IP_%d", row),
                         fieldNamed("PARAM_TSLX_Port_%d", row),
                         fieldNamed("PARAM_TSLX_MulticastTTL_%d", row),
                         fieldNamed("PARAM_TSLX_RIST_%d", row),
                         fieldNamed("PARAM_TSLX_Decoder_Port_RistMode_%d", row),
                         fieldNamed("PARAM_EncoderDecoder_RIST_AdvancedURL_%d", row)};
}

// One row's fields in the record in use.
struct RowView {
  uint8_t* on;
  char* host;
  int32_t* port;
  int32_t* ttl;
  uint8_t* rist;
  int32_t* ristMode;
  char* ristUrl;
};

RowView rowView(ProcessingSettings* s, const TesselRowFields& f) {
  return RowView{fieldAt<uint8_t>(s, f.on),   fieldAt<char>(s, f.host),
                 fieldAt<int32_t>(s, f.port), fieldAt<int32_t>(s, f.ttl),
                 fieldAt<uint8_t>(s, f.rist), fieldAt<int32_t>(s, f.ristMode),
                 fieldAt<char>(s, f.ristUrl)};
}

}  // namespace

struct TesselOutput::RowFields : TesselRowFields {};

TesselOutput::TesselOutput(ProcessingSettings* const* settings, int32_t hostSampleRate,
                           int32_t maxFrameSize)
    : feed(maxFrameSize),
      settingsSlot(settings),
      hostSampleRate(hostSampleRate),
      rows(std::make_unique<TesselOutput::RowFields[]>(kTesselDestinations)) {
  for (int32_t i = 0; i < kTesselDestinations; ++i) {
    static_cast<TesselRowFields&>(rows[i]) = rowFields(i);
  }
  createTesselEncoder(handle, nullptr, nullptr, nullptr, 0);
  startTesselEncoder(handle, hostSampleRate);
  handle.source->owner = this;
  feed.ring = &handle.source->ring;
  feed.source = handle.source.get();
}

TesselOutput::~TesselOutput() {
  feed.ring = nullptr;
  feed.source = nullptr;
  // The destinations go with the transport.
}

void TesselOutput::restartMeasurement() { handle.controller->sender.restartMeasurement(); }

bool TesselOutput::pushSettings() {
  TesselConfig& c = *handle.config;
  ProcessingSettings* record = *settingsSlot;
  if (!record) return false;
  ProcessingSettings& settings = *record;
  // 1. Version.
  const int32_t setting = loadSetting(settings.PARAM_TSLX_Version);
  const int32_t v = setting % 1000;
  if (v != version) {
    version = v;
    c.streamVersion = v;
  }
  if ((setting >= 1000) != versionOption || first) {
    versionOption = setting >= 1000;
    c.streamVersionOption = versionOption;
  }
  // 2., 3. Bit rate and extended coding.
  const bool plusSetting = loadSetting(settings.PARAM_TSLX_PlusEnabled) != 0;
  const bool plus = v >= 3 && plusSetting;
  const int32_t rate = v == 0 ? loadSetting(settings.PARAM_TSLX_Bitrate_V0)
                       : plus ? loadSetting(settings.PARAM_TSLX_Bitrate_V4PLUS)
                              : loadSetting(settings.PARAM_TSLX_Bitrate_V1);
  if (rate != bitRate) {
    bitRate = rate;
    c.bitrateKbps = rate;
    restartMeasurement();
  }
  if (plus != extended || first) {
    extended = plus;
    c.plusEnabled = plus;
    restartMeasurement();
  }
  const bool vbr = plus && loadSetting(settings.PARAM_TSLX_VariableBitrate) != 0;
  if (vbr != variable || first) {
    variable = vbr;
    c.variableBitrate = vbr;
    restartMeasurement();
  }
  const int32_t noise = loadSetting(settings.PARAM_TSLX_VariableBitrateBits);
  if (noise != noiseLevel) {
    noiseLevel = noise;
    c.vbrNoiseLevel = noise;
    restartMeasurement();
  }
  const int32_t most = loadSetting(settings.PARAM_TSLX_VariableBitrateQuality);
  if (most != maximum) {
    maximum = most;
    c.vbrMaxBitrate = most;
    restartMeasurement();
  }
  // 4., 5. Running, and the destinations.
  const bool run = loadSetting(settings.PARAM_TSLX_Encoder_Enabled) != 0 && rate > 0;
  pushDestinations(settings, run);
  // 6., 7., 8. Redundancy, expected rate, rate limit.
  int32_t delay = loadSetting(settings.PARAM_TSLX_RedundancyPacketDelay);
  int32_t overhead = loadSetting(settings.PARAM_TSLX_RedundancyPacketOverhead);
  if (delay <= 0 || overhead <= 0) delay = overhead = 0;
  if (delay != redundancyDelay || overhead != redundancyOverhead) {
    redundancyDelay = delay;
    redundancyOverhead = overhead;
    c.redundancyGroupPackets = delay;
    c.redundancyPackets = overhead;
  }
  int64_t r = static_cast<int64_t>(rate) * 1000;
  if (delay > 0 && overhead > 0) r = r * (overhead + delay) / delay;
  const auto expectedNow = static_cast<int32_t>((r + 999) / 1000);
  expected.store(expectedNow, std::memory_order_relaxed);
  // The page shows the limiter's amount on top of the expected rate.
  storeSetting(settings.tesselRateLimiterOffset, static_cast<int64_t>(expectedNow));
  const int32_t amount = loadSetting(settings.PARAM_TSLX_TRPMaxBytesPerSecond);
  const int64_t bits = amount > 0 ? (static_cast<int64_t>(expectedNow) + amount) * 1000 : 0;
  const auto bytes = static_cast<int32_t>((bits + 7) / 8);
  if (bytes != limit) {
    limit = bytes;
    c.rateLimitBytesPerSecond = bytes;
  }
  // 9. Reset intervals.
  const float full = loadSetting(settings.PARAM_TSLX_ResetInterval);
  if (full != resetInterval) {
    resetInterval = full;
    c.resetInterval = full;
  }
  const float partial = loadSetting(settings.PARAM_TSLX_ResetPartialInterval);
  if (partial != partialInterval) {
    partialInterval = partial;
    c.partialResetInterval = partial;
  }
  // 10. Host sample rate.
  if (hostSampleRate != appliedHostRate) {
    appliedHostRate = hostSampleRate;
    c.hostSampleRate = hostSampleRate;
    c.resetRequested = true;
  }
  // 11. Protection.
  applyProtection(settings);
  // 12. GPS stamping: a change of the switch, the device or the baud rate
  // restarts the stamping; the delay and the clock offset apply as they are.
  const bool gps = loadSetting(settings.PARAM_TSLX_gps_stamping_enabled) != 0;
  if (gps != gpsOn) {
    gpsOn = gps;
    c.gpsStampingEnabled = gps;
    c.resetRequested = true;
  }
  char name[sizeof gpsName];
  readText(settings.PARAM_TSLX_GpsNmeaDeviceName, name, sizeof name);
  if (std::strcmp(name, gpsName) != 0) {
    std::memcpy(gpsName, name, sizeof gpsName);
    setGpsDeviceName(c, gpsName);
    c.resetRequested = true;
  }
  const int32_t selection = loadSetting(settings.PARAM_TSLX_GpsNmeaDeviceSelection);
  if (selection != gpsSelection) {
    gpsSelection = selection;
    c.gpsDeviceSelection = selection;
    c.resetRequested = true;
  }
  const int32_t baud = loadSetting(settings.PARAM_TSLX_GpsNmeaDeviceBaudrate);
  if (baud != gpsBaud) {
    gpsBaud = baud;
    c.gpsBaudRate = baud;
    c.resetRequested = true;
  }
  c.gpsUsbDelay = loadSetting(settings.PARAM_TSLX_GpsStampingDelay);
  c.gpsClockOffset = loadSetting(settings.PARAM_TSLX_GpsSystemClockOffset);
  first = false;
  if (run && !running) randomizeStreamIds();
  running = run;
  return running;
}

void TesselOutput::pushDestinations(ProcessingSettings& settings, bool run) {
  TRPSender& sender = handle.controller->sender;
  for (int32_t i = 0; i < kTesselDestinations; ++i) {
    Destination& d = destinations[i];
    if (!run) {
      if (d.on && d.id >= 0) sender.eraseDestination(d.id);
      d.id = -2;
      d.on = false;
      continue;
    }
    const RowView f = rowView(&settings, rows[i]);
    Destination now;
    now.on = loadOr<uint8_t>(f.on, 0) != 0;
    readText(f.host, now.host, sizeof now.host);
    readText(settings.tesselInterfaceName[i], now.interfaceName, sizeof now.interfaceName);
    now.port = loadOr<int32_t>(f.port, kTesselDefaultPort);
    now.ttl = loadOr<int32_t>(f.ttl, 1);
    now.rist = loadOr<uint8_t>(f.rist, 0) != 0;
    now.ristMode = loadOr<int32_t>(f.ristMode, 21);
    readText(f.ristUrl, now.ristUrl, sizeof now.ristUrl);
    bool differs = now.on != d.on || std::strcmp(now.host, d.host) != 0 ||
                   std::strcmp(now.interfaceName, d.interfaceName) != 0 || now.port != d.port ||
                   now.ttl != d.ttl || now.rist != d.rist;
    if (now.rist) {
      differs = differs || now.ristMode != d.ristMode || std::strcmp(now.ristUrl, d.ristUrl) != 0;
    }
    if (!differs) continue;
    if (d.id >= 0) sender.eraseDestination(d.id);
    const int32_t id = d.id;
    d = now;
    d.id = id >= 0 ? -2 : id;
    if (!now.on) continue;
    char port[16];
    std::snprintf(port, sizeof port, "%d", now.port);
    d.id = sender.addDestination(now.host, port, now.ttl, now.rist ? now.ristMode : 0,
                                 now.interfaceName, true, now.ristUrl);
  }
}

void TesselOutput::randomizeStreamIds() {
  handle.controller->sender.randomizeStreamIds();
  if (handle.cycle) handle.cycle->forceResets();
}

void TesselOutput::applyProtection(const ProcessingSettings& settings) {
  TesselConfig& c = *handle.config;
  bool present = false;
  {
    std::lock_guard<std::mutex> hold(c.keyLock);
    present = c.newKeyText[0] != '\0' || c.currentKeyText[0] != '\0';
  }
  keyIsPresent.store(present, std::memory_order_relaxed);
  c.protectionEnabled = loadSetting(settings.PARAM_TSLX_PasswordProtectStream) != 0 && present;
}

// On a settings thread, beside the feed's pushSettings on a processing
// thread: only the protection, all of whose state is atomic or under the
// key's lock, is brought up to date here; the rest follows the next block.
void TesselOutput::setNewProtectionKey(const char* text) {
  {
    TesselConfig& c = *handle.config;
    std::lock_guard<std::mutex> hold(c.keyLock);
    std::snprintf(c.newKeyText, sizeof c.newKeyText, "%s", text ? text : "");
  }
  if (const ProcessingSettings* record = *settingsSlot) applyProtection(*record);
}

void TesselOutput::protectionKeyText(char* out, size_t size) const {
  TesselConfig& c = *handle.config;
  std::lock_guard<std::mutex> hold(c.keyLock);
  std::snprintf(out, size, "%s", c.newKeyText[0] ? c.newKeyText : c.currentKeyText);
}

void TesselOutput::resetDestination(int32_t row) {
  ProcessingSettings* settings = *settingsSlot;
  if (row < 0 || row >= kTesselDestinations || !settings) return;
  const RowView f = rowView(settings, rows[row]);
  if (f.on) storeSetting(*f.on, static_cast<uint8_t>(0));
  writeText(f.host, 65, "");
  if (f.port) storeSetting(*f.port, kTesselDefaultPort);
  if (f.ttl) storeSetting(*f.ttl, 1);
  writeText(settings->tesselInterfaceName[row], sizeof settings->tesselInterfaceName[row], "");
  if (f.rist) storeSetting(*f.rist, static_cast<uint8_t>(0));
  if (f.ristMode) storeSetting(*f.ristMode, 21);
  writeText(f.ristUrl, 129, "");
}

void TesselOutput::copyDestination(int32_t from, int32_t to) {
  ProcessingSettings* settings = *settingsSlot;
  if (from < 0 || to < 0 || from >= kTesselDestinations || to >= kTesselDestinations || !settings) {
    return;
  }
  const RowView a = rowView(settings, rows[from]);
  const RowView b = rowView(settings, rows[to]);
  char text[129];
  if (a.on && b.on) storeSetting(*b.on, loadSetting(*a.on));
  readText(a.host, text, 65);
  writeText(b.host, 65, text);
  readText(settings->tesselInterfaceName[from], text, 65);
  writeText(settings->tesselInterfaceName[to], 65, text);
  if (a.port && b.port) storeSetting(*b.port, loadSetting(*a.port));
  if (a.ttl && b.ttl) storeSetting(*b.ttl, loadSetting(*a.ttl));
  if (a.rist && b.rist) storeSetting(*b.rist, loadSetting(*a.rist));
  if (a.ristMode && b.ristMode) storeSetting(*b.ristMode, loadSetting(*a.ristMode));
  readText(a.ristUrl, text, 129);
  writeText(b.ristUrl, 129, text);
}

void TesselOutput::requestReset() {
  handle.config->resetRequested = true;
  if (handle.source) handle.source->resetPending.store(true);
}

bool TesselOutput::playNowOnDecoders() {
  ProcessingSettings* settings = *settingsSlot;
  if (!settings || !running || !handle.cycle) return false;
  char name[kPlayFileNameMax + 1];
  readText(settings->PARAM_TSLX_LOCALIZATION_Filename, name, sizeof name);
  return handle.cycle->queuePlayNowOnDecoders(name);
}

const StatusEvent* TesselOutput::statusBlock() const { return handle.config->statusEvents; }

bool TesselOutput::getBitRates(float* streamRate, float* outputRate) const {
  *streamRate = -1.0f;
  *outputRate = -1.0f;
  const TRPSender& s = handle.controller->sender;
  const int64_t elapsed = (monotonicNanoseconds() - s.measureStart.load()) / 1000000;
  const int64_t stream = s.streamBytes.load();
  if (elapsed <= 2000 || stream == 0) return false;
  *streamRate = static_cast<float>(stream) * 1000.0f / static_cast<float>(elapsed) * 8.0f;
  *outputRate =
      static_cast<float>(s.outputBytes.load()) * 1000.0f / static_cast<float>(elapsed) * 8.0f;
  return true;
}

}  // namespace quillon
