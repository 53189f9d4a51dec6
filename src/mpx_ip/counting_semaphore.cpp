/*
 * A mutex-guarded count with a condition variable makes consumers sleep until work is posted or
 * shutdown begins; two separate helpers XOR byte ranges.
 */
#include "mpx_ip/counting_semaphore.h"

#include <cstring>

namespace quillon {

void CountingSemaphore::post() {
  {
    std::lock_guard<std::mutex> hold(lock);
    ++count;
  }
  condition.notify_all();
}

void CountingSemaphore::wait() {
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    if (count > 0) {
      waiting = false;
      // After release a unit is no longer taken, so one posted later still shows in pending.
      if (!released) --count;
      return;
    }
    if (released) {
      waiting = false;
      return;
    }
    waiting = true;
    // The loop tests again after waking, because a wake-up can be spurious or another waiter may
    // have taken the unit.
    condition.wait(hold);
  }
}

void CountingSemaphore::release() {
  std::lock_guard<std::mutex> hold(lock);
  released = true;
  if (waiting) condition.notify_all();
  count = 0;
}

int32_t CountingSemaphore::pending() {
  std::lock_guard<std::mutex> hold(lock);
  return count;
}

void xorInPlace(uint8_t* destination, const uint8_t* source, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    // memcpy makes unaligned words legal to load; 13 bytes go as one word and five single bytes.
    std::memcpy(&a, destination + i, 8);
    std::memcpy(&b, source + i, 8);
    a ^= b;
    std::memcpy(destination + i, &a, 8);
  }
  for (; i < n; ++i) destination[i] ^= source[i];
}

void xorInto(uint8_t* destination, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(destination + i, &x, 8);
  }
  for (; i < n; ++i) destination[i] = a[i] ^ b[i];
}

}  // namespace quillon
