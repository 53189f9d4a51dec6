#pragma once
#include <cstdint>
#include <vector>

namespace quillon {

// One copy of the multiband copy button: the multiband compressor 2 item
// that takes the value and its multiband compressor 1 twin.
struct MultibandCopyPair {
  int32_t target;
  int32_t source;
};

// Every pair, in copy order: the single items, then the band families band
// by band. The enable and listen switches, the compressor type and the
// coupling matrix are not copied.
std::vector<MultibandCopyPair> multibandCopyPairs();

}  // namespace quillon
