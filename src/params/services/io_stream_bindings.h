#pragma once

#include <cstdint>

namespace quillon {

struct IoConfiguration;

// The streaming pages' items and where they live: the eight streams'
// own settings in I/O records 5..12 (server, login, encoding, on/off), the
// shared ones (description, certificates, ID tags) in the configuration's
// shared stream settings. Each answers false for an item that is not one
// of them.
bool streamHeldValue(IoConfiguration& c, int32_t id, double& value);
const char* streamHeldText(IoConfiguration& c, int32_t id);
bool streamApplyValue(IoConfiguration& c, int32_t id, double value);
bool streamApplyText(IoConfiguration& c, int32_t id, const char* text);

// The device selection a stream record carries while it is on (each
// stream its own in -500000..-400001).
int32_t streamDeviceSelection(int32_t stream);

}  // namespace quillon
