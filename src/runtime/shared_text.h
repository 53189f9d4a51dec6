#pragma once

// Short status texts that one thread writes while others read them (a
// target's error and device texts: written by the configuration step and
// the overseer, read by the audio paths, the overseer's log and the views).
// Every byte is a relaxed atomic access, so a reader takes no lock and
// never reads past the buffer's end; a text read while it is rewritten may
// mix the old and the new one until the next read. The first byte is
// written last: a reader that sees a text set finds the rest in place.

#include <atomic>
#include <cstddef>

namespace quillon {

inline char loadSharedChar(const char* text, size_t i) {
  return std::atomic_ref<char>(const_cast<char&>(text[i])).load(std::memory_order_relaxed);
}

inline void storeSharedChar(char* text, size_t i, char c) {
  std::atomic_ref<char>(text[i]).store(c, std::memory_order_relaxed);
}

// The first byte is stored with release and read with acquire, so a reader
// that sees it set also sees the bytes stored before it.
inline char loadFirstSharedChar(const char* text) {
  return std::atomic_ref<char>(const_cast<char&>(text[0])).load(std::memory_order_acquire);
}

inline bool sharedTextSet(const char* text) { return loadFirstSharedChar(text) != 0; }

inline void clearSharedText(char* text) { storeSharedChar(text, 0, 0); }

// Copies `from` (at most capacity - 1 characters, and at most 255) into
// `to`, a buffer of `capacity` bytes, unless it holds that text already. `from` may be
// another shared text (a device's, copied into a target's).
inline void storeSharedText(char* to, size_t capacity, const char* from) {
  char text[256];
  const size_t room = capacity < sizeof text ? capacity : sizeof text;
  size_t length = 0;
  bool same = true;
  while (length + 1 < room) {
    const char c = loadSharedChar(from, length);
    if (c == 0) break;
    text[length] = c;
    same = same && loadSharedChar(to, length) == c;
    ++length;
  }
  if (room == 0 || (same && loadSharedChar(to, length) == 0)) return;
  for (size_t i = 1; i < length; ++i) storeSharedChar(to, i, text[i]);
  if (length > 0) storeSharedChar(to, length, 0);
  std::atomic_ref<char>(to[0]).store(length > 0 ? text[0] : 0, std::memory_order_release);
}

// Copies the text in `from` (a buffer of `capacity` bytes) into `to` of
// `size` bytes, always terminated; returns its length.
inline size_t loadSharedText(const char* from, size_t capacity, char* to, size_t size) {
  if (size == 0) return 0;
  size_t length = 0;
  while (length + 1 < size && length + 1 < capacity) {
    const char c = length == 0 ? loadFirstSharedChar(from) : loadSharedChar(from, length);
    if (c == 0) break;
    to[length++] = c;
  }
  to[length] = 0;
  return length;
}

}  // namespace quillon
