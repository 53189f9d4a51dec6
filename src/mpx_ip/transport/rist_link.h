#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

struct rist_ctx;
struct rist_peer;
struct rist_logging_settings;

namespace quillon {

struct TesselConfig;
struct DestinationSettings;

// The RIST side of a destination: one librist sender context with one peer.
// Modes: 11 simple profile to host:port, 21 main profile to host:port, 22
// main profile listening on every local address at the port, 23 the given
// URL.
class RistLink {
 public:
  RistLink(TesselConfig& config, const DestinationSettings& settings);
  ~RistLink();
  RistLink(const RistLink&) = delete;
  RistLink& operator=(const RistLink&) = delete;

  bool start();
  void send(const uint8_t* data, int32_t length);
  const char* url() const { return address; }

  // The log callback's own work: the line into the codec log; the tenth
  // "Socket error!" line in a row asks for a rebuilt link.
  void onLog(int level, const char* message);
  // Called (on a librist thread) when the link should be rebuilt.
  std::function<void()> onReconnect;
  static constexpr int32_t kSocketErrorsBeforeReconnect = 10;

 private:
  TesselConfig& config;
  char address[257] = {};
  bool simple = false;
  rist_ctx* context = nullptr;
  rist_peer* peer = nullptr;
  rist_logging_settings* logging = nullptr;
  uint32_t sequence;
  std::atomic<int32_t> socketErrors{0};
};

// Builds the URL of a RIST mode; empty for an unknown mode.
void ristUrlFor(int32_t mode, const char* host, const char* port, const char* url, char* out,
                int32_t size);

}  // namespace quillon
