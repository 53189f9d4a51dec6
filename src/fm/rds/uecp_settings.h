#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// The four RDS remote-control inputs and the UECP addressing (the RDS
// remote pages). The model writes the plain fields; the servers write the
// counters and connected flags.
struct UecpSettings {
  enum : int32_t { kInputs = 4, kModeUecp = 0, kModeAscii = 1, kTcp = 0, kUdp = 1 };
  struct Input {
    std::atomic<uint8_t> enable{0};
    std::atomic<int32_t> mode{kModeUecp};
    std::atomic<int32_t> transport{kTcp};
    std::atomic<int32_t> port{0};
    std::atomic<uint8_t> textProtection{0};  // texts (PS, RT, PTYN) are not taken
    std::atomic<int64_t> packetCounter{0};   // frames or lines taken
    std::atomic<int64_t> refusedCounter{
        0};  // frames or lines dropped (CRC, address, length, unknown)
    std::atomic<uint8_t> connected{0};
  };
  Input inputs[kInputs];
  // Addressing: with the specific-address switch on, a frame must carry an
  // enabled site address and an enabled encoder address (0 stands for all).
  std::atomic<uint8_t> specificAddress{0};
  std::atomic<uint8_t> siteFilter[4] = {};
  std::atomic<uint16_t> siteAddress[4] = {};
  std::atomic<uint8_t> encoderFilter[4] = {};
  std::atomic<uint8_t> encoderAddress[4] = {};
  std::atomic<int32_t> dsn{0};            // this encoder's data set number
  std::atomic<int32_t> psn{0};            // this service's programme service number
  std::atomic<uint8_t> revertOnClose{0};  // "use standard RDS settings when connection closed"
  std::atomic<uint8_t> blockEwsEcc{0};    // EWS and ECC may not be set remotely
  // The IPv4 whitelist text the inputs admit peers from (the web whitelist).
  std::atomic<const char*> whitelist{nullptr};
};

}  // namespace quillon
