#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quillon {

// The codec threads' own semaphore: post adds a unit of work and wakes the
// waiter, wait takes one (blocking while there is none), release wakes the
// waiter for good at shutdown (every later wait returns at once).
class CountingSemaphore {
 public:
  void post();
  void wait();
  void release();
  int32_t pending();  // units posted and not yet taken

 private:
  std::mutex lock;
  std::condition_variable condition;
  int32_t count = 0;
  bool waiting = false;
  bool released = false;
};

// destination[i] ^= source[i]; destination[i] = a[i] ^ b[i]. Any length and
// alignment: 8-byte words, then the last bytes.
void xorInPlace(uint8_t* destination, const uint8_t* source, size_t n);
void xorInto(uint8_t* destination, const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace quillon
