#pragma once

#include <cstddef>
#include <memory>

namespace quillon {

// 64-byte aligned blocks: the request plus 64 bytes is taken from malloc,
// the block starts at the first 64-byte boundary inside it and the pointer
// malloc returned is kept in the word just before the block. The block is not
// cleared.

// Null on failure, after "Memory allocation of size %d failed.\n" on stderr.
// The label names the buffer for the reader of the call; it is not used.
void* alignedAlloc(size_t size, const char* label = nullptr);

// As alignedAlloc, but a failure ends the program after the message. For the
// construction paths that cannot run without their memory.
void* alignedAllocOrDie(size_t size, const char* label = nullptr);

// As alignedAlloc and alignedAllocOrDie, the block cleared. The memory comes
// from calloc, so pages the system hands over already zero are not written:
// a buffer sized for the largest case becomes resident only as far as it is
// used.
void* alignedZeroedAlloc(size_t size, const char* label = nullptr);
void* alignedZeroedAllocOrDie(size_t size, const char* label = nullptr);

// Frees a block of alignedAlloc, alignedZeroedAllocOrDie or allocWorkBuffer;
// null does nothing.
void alignedFree(void* block);

// Size in bytes of an FFT work area: 0 until the FFT set-ups exist.
size_t fftWorkSize();

// A new aligned work area of fftWorkSize() bytes; null while that is 0 or
// when the allocation fails.
float* allocWorkBuffer();

// An owned, cleared array of n elements from alignedZeroedAllocOrDie: as a
// vector of zeros, but its pages become resident only where they are
// written, so an engine sized for the largest frame costs what its frames
// use.
template <typename T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(size_t n) { assign(n); }
  // n cleared elements in place of the old ones.
  void assign(size_t n) {
    data_.reset(static_cast<T*>(alignedZeroedAllocOrDie(n * sizeof(T))));
    size_ = n;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_.get()[i]; }
  const T& operator[](size_t i) const { return data_.get()[i]; }

 private:
  struct Free {
    void operator()(T* p) const { alignedFree(p); }
  };
  std::unique_ptr<T, Free> data_;
  size_t size_ = 0;
};

}  // namespace quillon
