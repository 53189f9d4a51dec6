#pragma once

#include <semaphore.h>

#include <cstdint>

namespace quillon {

class SCDevice;
class SCDeviceManager;
class QL_Thread;

// The sound-card library as the overseer drives it; the sound-card device
// code fills these (null members: no sound-card library in this build).
struct SoundCardLibraryHooks {
  bool (*initialise)() = nullptr;
  bool (*terminate)() = nullptr;
  void (*clearEnumerationCache)() = nullptr;
  // After a library restart a card opens only once the factory finds it again.
  void (*markAbsent)(SCDevice& soundCard) = nullptr;
  // Whether the library must restart now for a card in use that it can no
  // longer reach: its JACK server went away and is back, or the card list
  // built at the library's start lacks it (retried after 1 s doubling to
  // 30 s). Never while another card of the library runs well.
  bool (*rescanDue)(SCDeviceManager& manager, int64_t nowNs) = nullptr;
};
extern SoundCardLibraryHooks soundCardLibraryHooks;

// The overseer's start (sound-card library up) before the first pass.
void overseerStart(SCDeviceManager& manager);
// One pass of the overseer after its wait: instance stop, binding, device
// tick, reopen requests, opens and starts, instance completion. `nowNs` is
// the monotonic clock; `stopping` is the thread's stop flag.
void overseerPass(SCDeviceManager& manager, int64_t nowNs, bool stopping);
// The overseer's exit: the last device tick under the instance mutex, the
// sound-card library down.
void overseerExit(SCDeviceManager& manager);
// The thread body: start (then `started` is posted), then a pass at least
// once a second (or when overseerWake is posted) until the thread is asked
// to stop.
void runOverseer(SCDeviceManager& manager, QL_Thread& thread, sem_t* started);

}  // namespace quillon
