#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::fm_test {

// The RDS remote inputs' parsers as fuzz entries (tests/fuzz): a UECP byte
// stream cut into frames and applied, and ASCII command lines; each ends
// with eight groups built from what was set and sent bit by bit.
void fuzzUecp(const uint8_t* data, size_t size);
void fuzzRdsAscii(const uint8_t* data, size_t size);

}  // namespace quillon::fm_test
