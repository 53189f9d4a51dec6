#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "runtime/threads.h"

namespace quillon {

class TopWindow;

// The pause between two frame requests, in microseconds: with the frame
// rate setting on and at least 0.25 frames a second, 1000 / fps ms (fps
// held to 0.5..250, the milliseconds truncated); otherwise 33 ms.
int64_t framePauseMicros(bool rateEnabled, float fps);

// Asks the main window for a frame at the display's frame rate: the
// "GUI FrameTicker (vuThread)" thread. It only sends client messages, so
// it shares nothing with the audio threads and never touches a widget.
class FrameTicker : public QL_Thread {
 public:
  // `frameRate`: frames a second (null or not positive: the 33 ms default).
  FrameTicker(TopWindow* window, const float* frameRate);
  ~FrameTicker() override;
  void onStop() override { sem_post(&wake_); }

  // One pass: a frame request unless a frame is running or one is still
  // queued. True when a request was sent.
  bool tick();

  TopWindow* window;
  const float* frameRate;
  std::atomic<int64_t> requests{0};

 private:
  void run();
  sem_t wake_;
};

}  // namespace quillon
