#include "mpx_ip/transport/rist_link.h"

#include <librist/librist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/trp_sender.h"

namespace quillon {

namespace {

// librist calls its log callback on its own threads with the argument it
// was given. The argument is this one process-wide slot, never a link:
// a link that goes away clears the slot under its lock first, so librist
// never calls into a destroyed object.
struct LogTarget {
  std::mutex lock;
  RistLink* link = nullptr;
};
LogTarget& logTarget() {
  static LogTarget target;
  return target;
}

int onRistLog(void* arg, enum rist_log_level level, const char* message) {
  auto* target = static_cast<LogTarget*>(arg);
  std::lock_guard<std::mutex> hold(target->lock);
  if (target->link) target->link->onLog(static_cast<int>(level), message);
  return 0;
}

}  // namespace

void ristUrlFor(int32_t mode, const char* host, const char* port, const char* url, char* out,
                int32_t size) {
  switch (mode) {
    case 11:
    case 21:
      std::snprintf(out, static_cast<size_t>(size), "rist://%s:%s?buffer=15000", host, port);
      break;
    case 22:
      std::snprintf(out, static_cast<size_t>(size), "rist://@0.0.0.0:%s?buffer=15000", port);
      break;
    case 23:
      std::snprintf(out, static_cast<size_t>(size), "%s", url);
      break;
    default:
      out[0] = '\0';
  }
}

RistLink::RistLink(TesselConfig& config, const DestinationSettings& settings)
    : config(config),
      simple(settings.ristMode == 11),
      sequence(static_cast<uint32_t>(std::rand())) {
  ristUrlFor(settings.ristMode, settings.host, settings.port, settings.ristUrl, address,
             sizeof address);
}

RistLink::~RistLink() {
  {
    LogTarget& t = logTarget();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.link == this) t.link = nullptr;
  }
  if (context) {
    if (peer) rist_peer_destroy(context, peer);
    rist_destroy(context);
  }
  if (logging) rist_logging_settings_free2(&logging);
}

void RistLink::onLog(int level, const char* message) {
  char text[257];
  std::snprintf(text, sizeof text, "%s", message);
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
  const bool logging = loggingOn(config);
  if (logging) {
    TesselLogger::LogLevel l = TesselLogger::kTrace;
    if (level == 3) l = TesselLogger::kError;
    if (level == 4) l = TesselLogger::kWarning;
    if (level == 5 || level == 6) l = TesselLogger::kInfo;
    if (level == 7) l = TesselLogger::kDebug;
    config.logger.log(l, "RIST: %s", text);
  }
  // The library can get stuck reporting socket errors: after ten in a row
  // the link is rebuilt; any other line starts the count again.
  if (!std::strstr(text, "Socket error!")) {
    socketErrors.store(0);
    return;
  }
  if (socketErrors.load() + 1 < kSocketErrorsBeforeReconnect) {
    socketErrors.fetch_add(1);
    return;
  }
  socketErrors.store(0);
  if (logging) {
    config.logger.log(TesselLogger::kCritical, "%s",
                      "Internal error in RIST library detected. Attempting to recover by forcing a "
                      "reconnect.");
  }
  if (onReconnect) onReconnect();
}

bool RistLink::start() {
  {
    LogTarget& t = logTarget();
    std::lock_guard<std::mutex> hold(t.lock);
    t.link = this;
  }
  if (rist_logging_set(&logging, RIST_LOG_INFO, onRistLog, &logTarget(), nullptr, nullptr) == 0) {
    rist_logging_set_global(logging);
  }
  const int created =
      rist_sender_create(&context, simple ? RIST_PROFILE_SIMPLE : RIST_PROFILE_MAIN, 0, logging);
  if (created != 0) {
    char text[256];
    std::snprintf(text, sizeof text, "RIST sender create failed. Error code %d", created);
    postStatusEvent(config, 1, text);
    if (loggingOn(config)) config.logger.log(TesselLogger::kWarning, "%s", text);
    context = nullptr;
    return false;
  }
  rist_peer_config* peerConfig = nullptr;
  bool ok = false;
  if (rist_parse_address2(address, &peerConfig) != 0) {
    std::fprintf(stderr, "Failed to parse RIST address\n");
  } else if (rist_peer_create(context, &peer, peerConfig) != 0) {
    std::fprintf(stderr, "Failed to add peer to RIST sender context\n");
    peer = nullptr;
  } else if (rist_start(context) != 0) {
    std::fprintf(stderr, "Failed to start RIST sender\n");
  } else {
    ok = true;
  }
  if (peerConfig) rist_peer_config_free2(&peerConfig);
  if (!ok) {
    if (peer) rist_peer_destroy(context, peer);
    rist_destroy(context);
    context = nullptr;
    peer = nullptr;
  }
  return ok;
}

// This librist's data block has no RTP fields: a packet with the RTP-style
// header goes without it, under its own sequence number; a version-4
// packet without it under the link's running sequence.
void RistLink::send(const uint8_t* data, int32_t length) {
  if (!context) return;
  rist_data_block block{};
  if (data[0] == 0x80 && length > 12) {
    block.payload = data + 12;
    block.payload_len = static_cast<size_t>(length - 12);
    sequence = static_cast<uint32_t>((data[2] << 8) | data[3]);
    block.seq = sequence;
    block.flags = RIST_DATA_FLAGS_USE_SEQ;
  } else if (data[0] == 4 && length > 4) {
    block.payload = data;
    block.payload_len = static_cast<size_t>(length);
    block.seq = sequence++;
    block.flags = RIST_DATA_FLAGS_USE_SEQ;
  } else {
    block.payload = data;
    block.payload_len = static_cast<size_t>(length);
  }
  const int result = rist_sender_data_write(context, &block);
  if (result < 0) std::fprintf(stderr, "Failed to send test packet with error code %d!\n", result);
}

}  // namespace quillon
