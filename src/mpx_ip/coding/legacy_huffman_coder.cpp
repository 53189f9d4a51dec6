/*
 * Each block becomes a short header of 4-bit magnitude counts followed by prefix-coded values.
 * encode has writeHistogram count and scale the magnitudes, build the code from the scaled counts
 * and write them, then looks up each value in the table. buildCode merges leaves through a
 * circular list kept in weight order, and assignCodes walks the finished tree. The turnover point
 * offsets every table index, so configure must come before the code is built, not between building
 * and lookup.
 */
#include "mpx_ip/coding/legacy_huffman_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mpx_ip/codec/legacy_kernels.h"
#include "mpx_ip/tessel_config.h"

namespace quillon {

LegacyHuffmanCoder::LegacyHuffmanCoder(TesselConfig* config) : config(config) {}

void LegacyHuffmanCoder::configure(int32_t bitRate, int32_t escapeWidth) {
  // The clamp keeps the 2m + 3 symbols, -(m + 1) to m + 1, inside the table.
  m = std::clamp(static_cast<int32_t>(legacyUnitRange(bitRate)), 0, kMaxTurnover);
  width = escapeWidth;
}

int16_t LegacyHuffmanCoder::leaf(int32_t symbol) {
  Node& n = nodes[nodeCount];
  // A negative first child marks a leaf; assignCodes stops there.
  n.first = n.second = -1;
  n.symbol = symbol;
  return static_cast<int16_t>(nodeCount++);
}

bool LegacyHuffmanCoder::append(uint32_t weight, int16_t node) {
  if (listCount >= kListCapacity) return false;
  list[(listHead + listCount) % kListCapacity] = Entry{weight, node};
  ++listCount;
  return true;
}

// Before the first entry of greater weight: after every equal one.
bool LegacyHuffmanCoder::insert(uint32_t weight, int16_t node) {
  if (listCount >= kListCapacity) return false;
  uint32_t at = 0;
  while (at < listCount && list[(listHead + at) % kListCapacity].weight <= weight) ++at;
  // Entries move up from the tail, so each is copied before its place is overwritten.
  for (uint32_t j = listCount; j > at; --j) {
    list[(listHead + j) % kListCapacity] = list[(listHead + j - 1) % kListCapacity];
  }
  list[(listHead + at) % kListCapacity] = Entry{weight, node};
  ++listCount;
  return true;
}

bool LegacyHuffmanCoder::buildCode(const uint32_t* bins, int32_t b) {
  listCount = listHead = 0;
  nodeCount = 0;
  for (CodeWord& w : table) w = CodeWord{};
  const bool logging = config && loggingOn(*config);
  if (m < b) {
    if (!append(1, leaf(m + 1))) return false;
  } else {
    // Values from b to m have no bin but still need a code, so each sign gets weight 1.
    for (int32_t i = b; i <= m; ++i) {
      if (!append(1, leaf(i)) || !append(1, leaf(-i))) return false;
    }
    if (!append(1, leaf(m + 1))) return false;
  }
  if (!append(1, leaf(-(m + 1)))) return false;
  // A bin counts both signs together, so 0 weighs 2000 a count and each signed value 1000.
  // Appending suffices here because everything before it weighs 1.
  if (!append(bins[0] == 0 ? 1 : 2000 * bins[0], leaf(0))) return false;
  for (int32_t i = 1; i < b; ++i) {
    const uint32_t w = bins[i] == 0 ? 1 : 1000 * bins[i];
    if (!insert(w, leaf(i)) || !insert(w, leaf(-i))) {
      if (logging) config->logger.log(TesselLogger::kError, "%s", "SortedList exceeded capacity\n");
      return false;
    }
    if (i > m) {
      if (logging) {
        config->logger.log(TesselLogger::kError, "%s", "Histogram size exceeded turnover point\n");
      }
      if (config) {
        postStatusEvent(*config, 2, "Bitstream error - decoding failed. Check the log for details");
      }
      return false;
    }
  }
  int16_t root = -1;
  // The two lightest nodes merge, the first taking bit 0. With m = 0 and bins[0] = 5, the leaves 1
  // and -1 (weight 1 each) merge before 0 (10000), giving 0 the code 1, 1 the code 00 and -1 the
  // code 01.
  while (listCount >= 2) {
    const Entry a = list[listHead % kListCapacity];
    const Entry c = list[(listHead + 1) % kListCapacity];
    Node& inner = nodes[nodeCount];
    inner.first = a.node;
    inner.second = c.node;
    const auto node = static_cast<int16_t>(nodeCount++);
    const uint32_t sum = a.weight + c.weight;
    const uint32_t weight = sum == 0 ? 1 : sum;
    listHead = (listHead + 2) % kListCapacity;
    listCount -= 2;
    if (listCount == 0) {
      root = node;
    } else {
      insert(weight, node);
    }
  }
  if (root < 0) return false;
  assignCodes(root, 0, 0);
  return true;
}

void LegacyHuffmanCoder::assignCodes(int16_t node, uint64_t code, uint32_t length) {
  const Node& n = nodes[node];
  if (n.first < 0) {
    table[n.symbol + m + 1] = CodeWord{code, length};
    return;
  }
  assignCodes(n.first, code * 2, length + 1);
  assignCodes(n.second, code * 2 + 1, length + 1);
}

bool LegacyHuffmanCoder::writeHistogram(const int32_t* codes, int32_t n) {
  std::fill(counts, counts + 16, 0u);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = std::abs(codes[i]);
    if (a < 16) ++counts[a];
  }
  const uint32_t x = *std::max_element(counts, counts + 16);
  if (x > 15) {
    const uint64_t q = 15360 / x;
    // Rounding the factor up keeps the largest count at 15 where the limit allows: x = 100 gives q
    // = 153 and factor 154, so 100 becomes 15, 7 becomes 1 and 6 becomes 0.
    const uint64_t factor = static_cast<uint64_t>(x) * (q + 1) <= 16383 ? q + 1 : q;
    for (uint32_t& c : counts) c = static_cast<uint32_t>(static_cast<uint64_t>(c) * factor / 1024);
  }
  int32_t b = 1;
  // The search runs on the scaled counts, so bins scaled down to 0 at the top shorten the header.
  for (int32_t k = std::min(m, 15); k >= 1; --k) {
    if (counts[k] != 0) {
      b = k + 1;
      break;
    }
  }
  if (!buildCode(counts, b)) return false;
  bitsWritten = 0;
  put(static_cast<uint64_t>(b - 1), 4);
  for (int32_t k = 0; k < b; ++k) put(counts[k] & 15u, 4);
  return true;
}

// Bits beyond the capacity are counted, not stored.
void LegacyHuffmanCoder::put(uint64_t bits, int32_t length) {
  for (int32_t k = length - 1; k >= 0; --k) {
    const int64_t byte = bitsWritten >> 3;
    const auto bit = static_cast<int32_t>(bitsWritten & 7);
    if (byte < capacity) {
      // The first bit of a byte clears it, so the buffer may hold old data.
      if (bit == 0) out[byte] = 0;
      if ((bits >> k) & 1u) out[byte] |= static_cast<uint8_t>(0x80u >> bit);
    }
    ++bitsWritten;
  }
}

uint32_t LegacyHuffmanCoder::encode(const int32_t* codes, int32_t n, uint8_t* to, int32_t room) {
  out = to;
  capacity = room;
  const bool logging = config && loggingOn(*config);
  if (!writeHistogram(codes, n)) {
    if (logging) {
      config->logger.log(TesselLogger::kError, "%s",
                         "Failed to write histogram, discarding data blok");
    }
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = codes[i];
    // With m = 16 and width 8, the value 20 goes as the code of 17 and then 00010100; -20 takes
    // the code of -17 and the same raw bits.
    if (c > -(m + 1) && c < m + 1) {
      const CodeWord& w = codeOf(c);
      put(w.code, static_cast<int32_t>(w.length));
    } else if (c <= 0) {
      const CodeWord& w = codeOf(-(m + 1));
      put(w.code, static_cast<int32_t>(w.length));
      put(static_cast<uint64_t>(-static_cast<int64_t>(c)), width);
    } else {
      const CodeWord& w = codeOf(m + 1);
      put(w.code, static_cast<int32_t>(w.length));
      put(static_cast<uint64_t>(c), width);
    }
  }
  const auto bytes = static_cast<uint32_t>((bitsWritten + 7) / 8);
  if (static_cast<int64_t>(bytes) > capacity && logging) {
    config->logger.log(TesselLogger::kError, "Huff resulted in too many bytes, %u / %u", bytes,
                       static_cast<uint32_t>(capacity));
  }
  return bytes;
}

}  // namespace quillon
