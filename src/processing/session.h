#pragma once

#include <cstdint>

namespace quillon {

struct InstanceRuntime;

// The processing side of an instance's start and end, as the supervisor's
// service hooks call them: the processing object with both paths, the
// entries of the block workers, and the working settings at the start rate.
void startProcessingSession(InstanceRuntime& runtime);
void deriveProcessingSettings(InstanceRuntime& runtime);
// The supervisor's round: restarts the chains' workers that are not running
// and the processing threads that crashed; the RDS servers' CPU choice.
void superviseProcessing(InstanceRuntime& runtime);
void endProcessingSession(InstanceRuntime& runtime);
// Stops the paths' collect and processing threads (they read the settings
// record every block), so that the record can be freed before the
// processing object is.
void stopProcessingPaths(InstanceRuntime& runtime);
// The instance's four RDS remote inputs, kept as their settings ask (run
// with the web server by `startServices`), and stopped with the services.
void ensureRdsServers(InstanceRuntime& runtime);
// What those inputs are to be (the supervisor compares it round by round).
void rdsServersWish(InstanceRuntime& runtime, int32_t inputs[16]);
void stopRdsServers(InstanceRuntime& runtime);

}  // namespace quillon
