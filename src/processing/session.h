#pragma once

namespace quillon {

struct InstanceRuntime;

// The processing side of an instance's start and end, as the supervisor's
// service hooks call them: the processing object with both paths, the
// entries of the block workers, and the working settings at the start rate.
void startProcessingSession(InstanceRuntime& runtime);
void deriveProcessingSettings(InstanceRuntime& runtime);
void endProcessingSession(InstanceRuntime& runtime);

}  // namespace quillon
