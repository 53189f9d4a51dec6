#pragma once

#include "dsp/scratch.h"

namespace quillon {

// A scratch buffer claimed only when `wanted`; released on every exit.
class OptionalClaim {
 public:
  OptionalClaim(ScratchPool* pool, bool wanted)
      : pool_(pool), buffer_(wanted && pool ? claim_ss(pool) : nullptr) {}
  ~OptionalClaim() {
    if (buffer_) release_ss(pool_, &buffer_);
  }
  OptionalClaim(const OptionalClaim&) = delete;
  OptionalClaim& operator=(const OptionalClaim&) = delete;
  float* get() const { return buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }

 private:
  ScratchPool* pool_;
  float* buffer_;
};

}  // namespace quillon
