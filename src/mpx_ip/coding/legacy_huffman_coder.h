#pragma once

#include <cstdint>

#include "mpx_ip/coding/huffman_coder.h"

namespace quillon {

struct TesselConfig;

// The entropy coder of stream version 0: a 4-bit histogram of the
// magnitudes 0 to 15 heads each block; sender and receiver build the same
// prefix code from it (fixed order, weights and tie-breaks); magnitudes
// beyond the turnover point M go as an escape and W raw bits. Fixed
// storage only.
class LegacyHuffmanCoder {
 public:
  static constexpr int32_t kMaxTurnover = 255;
  static constexpr int32_t kListCapacity = 512;

  explicit LegacyHuffmanCoder(TesselConfig* config);

  // The turnover point from the bit rate (M = 2^round((rate - 64) / 64))
  // and the escape width.
  void configure(int32_t bitRate, int32_t escapeWidth);
  int32_t turnover() const { return m; }
  int32_t escapeWidthBits() const { return width; }

  // Returns the bytes of the block (more than `capacity` when it did not
  // fit: bytes beyond it are not stored), or 0 when no code could be built.
  uint32_t encode(const int32_t* codes, int32_t n, uint8_t* out, int32_t capacity);
  // The code a histogram of `bins` scaled counts gives (what a receiver
  // builds too); false when it cannot be built.
  bool buildCode(const uint32_t* counts, int32_t bins);
  // The code of a value within -(M + 1) .. M + 1 (the escapes at the ends).
  const CodeWord& codeOf(int32_t symbol) const { return table[symbol + m + 1]; }

 private:
  struct Node {
    int16_t first = -1, second = -1;
    int32_t symbol = 0;
  };
  struct Entry {
    uint32_t weight;
    int16_t node;
  };
  bool writeHistogram(const int32_t* codes, int32_t n);
  int16_t leaf(int32_t symbol);
  bool append(uint32_t weight, int16_t node);
  bool insert(uint32_t weight, int16_t node);
  void assignCodes(int16_t node, uint64_t code, uint32_t length);
  void put(uint64_t bits, int32_t length);

  TesselConfig* config;
  int32_t m = 16;
  int32_t width = 8;
  uint32_t counts[16] = {};
  CodeWord table[2 * kMaxTurnover + 3];
  Node nodes[2 * (2 * kMaxTurnover + 3)];
  int32_t nodeCount = 0;
  Entry list[kListCapacity];
  uint32_t listCount = 0, listHead = 0;
  uint8_t* out = nullptr;
  int32_t capacity = 0;
  int64_t bitsWritten = 0;
};

}  // namespace quillon
