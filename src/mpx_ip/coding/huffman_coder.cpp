/*
 * Codes a block of signed integers with a prefix code and shortens runs of zeros. Version 4 picks
 * the cheapest predefined table and sends its index; otherwise encode sends a coarse histogram of
 * magnitudes, and buildCode derives the code from that header alone, so a reader can repeat it.
 * Both paths fill the member table and write through writeBits and writeSymbol, which check the
 * capacity. A result of 0 means failure, possibly with part of the output already written. Heap,
 * nodes, table and writer are members, so one object codes one block at a time.
 */
#include "mpx_ip/coding/huffman_coder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpx_ip/tessel_config.h"

namespace quillon {

namespace {

constexpr uint32_t kHeapCapacity = 1024;

}  // namespace

// Gives 1, 2, 3, 5, 8, 13 for k = 0 to 5.
int32_t fibonacciRun(int32_t k) {
  int32_t a = 1, b = 2;
  for (int32_t i = 0; i < k; ++i) {
    const int32_t c = a + b;
    a = b;
    b = c;
  }
  return a;
}

// The result stays at 2 until p reaches 320, where t = 5 gives 3.
int32_t histogramSingleGroups(int32_t p) {
  const int32_t t = std::max(p, 0) / 64;
  const int32_t g = t >= 3 ? t - 2 : 0;
  return std::max(g, 2);
}

// The first single + 1 groups hold one magnitude each, then each width is the sum of the two
// before it. With single = 2 the widths are 1, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89 and 22, the
// last one cut so that they cover exactly the magnitudes 0 to 254.
int32_t histogramGroupWidths(int32_t p, int32_t* widths) {
  const int32_t single = histogramSingleGroups(p);
  int32_t covered = 0, groups = 0;
  while (covered < 255) {
    int32_t w = groups <= single ? 1 : widths[groups - 1] + widths[groups - 2];
    w = std::min(w, 255 - covered);
    widths[groups++] = w;
    covered += w;
  }
  return groups;
}

// The least run whose separate zero words cost more than the run word and its closing 0 bit. With
// lengths zero = 2 and run = 7 it is 10 / 2 = 5, as 5 zeros take 10 bits against 8. Without a word
// for zero, n + 1 is longer than a block can hold.
int32_t shortestPredefinedRun(const PredefinedCode& code, int32_t n) {
  const int32_t zero = code.lengths[255], run = code.lengths[kCodeSymbols - 1];
  return zero > 0 ? (run + zero + 1) / zero : n + 1;
}

// From a shortest run of 5 the lengths are 5, 7, 9, 12, 16 for k = 0 to 4.
int32_t predefinedRun(int32_t shortest, int32_t k) {
  int32_t offset = k >= 1 ? 2 : 0;
  for (int32_t j = 2; j <= k; ++j) offset += j;
  return shortest + offset;
}

HuffmanCoder::HuffmanCoder(TesselConfig* config) : config(config), predefined(predefinedCodes()) {}

void HuffmanCoder::push(uint32_t weight, uint16_t node) {
  // Sift up; an entry comes first when its weight, then its order, is less.
  uint32_t i = heapSize++;
  // The node index doubles as the order, so equal weights leave the heap in order of creation and
  // the same header gives the same tree.
  const HeapEntry e{weight, node, node};
  auto before = [](const HeapEntry& a, const HeapEntry& b) {
    return a.weight < b.weight || (a.weight == b.weight && a.order < b.order);
  };
  while (i > 0) {
    const uint32_t parent = (i - 1) / 2;
    if (!before(e, heap[parent])) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = e;
}

// Needs a non-empty heap. The last entry is taken out and the hole at the root moves down past
// smaller children until that entry fits.
HuffmanCoder::HeapEntry HuffmanCoder::pop() {
  auto before = [](const HeapEntry& a, const HeapEntry& b) {
    return a.weight < b.weight || (a.weight == b.weight && a.order < b.order);
  };
  const HeapEntry top = heap[0];
  const HeapEntry last = heap[--heapSize];
  uint32_t i = 0;
  for (;;) {
    uint32_t child = 2 * i + 1;
    if (child >= heapSize) break;
    if (child + 1 < heapSize && before(heap[child + 1], heap[child])) ++child;
    if (!before(heap[child], last)) break;
    heap[i] = heap[child];
    i = child;
  }
  if (heapSize > 0) heap[i] = last;
  return top;
}

uint16_t HuffmanCoder::leaf(int32_t symbol, uint32_t weight) {
  const uint16_t index = nodeCount++;
  // 0xFFFF as first child marks a leaf for assignCodes.
  nodes[index] = Node{0xFFFF, 0xFFFF, symbol};
  push(weight, index);
  return index;
}

void HuffmanCoder::assignCodes(uint16_t node, uint64_t code, uint32_t length, HistogramCode& out) {
  const Node& n = nodes[node];
  if (n.first == 0xFFFF) {
    CodeWord& w = out.words[n.symbol + 255];
    // A tree of one leaf would give a word of no bits; it gets the one-bit word 0 instead.
    w.code = length == 0 ? 0 : code;
    w.length = length == 0 ? 1 : length;
    return;
  }
  assignCodes(n.first, code * 2, length + 1, out);
  assignCodes(n.second, code * 2 + 1, length + 1, out);
}

// Pushes escapes, run symbol and then magnitudes in ascending order. That order settles ties
// between equal weights, so changing it changes the code words.
bool HuffmanCoder::buildCode(const HistogramHeader& h, int32_t p, HistogramCode& code) {
  for (CodeWord& w : code.words) w = CodeWord{};
  heapSize = 0;
  nodeCount = 0;
  bool complete = true;
  if (h.scaledEscapes != 0) {
    // The middle of the counts that scale to this value: 3 stands for 2048 to 3071 and weighs
    // 2560.
    const uint32_t w = 1024 * h.scaledEscapes - 512;
    leaf(255, w);
    leaf(-255, w);
  }
  // The run symbol is pushed for every block, so the heap holds at least one node when the codes
  // are assigned.
  leaf(256, 1);
  int32_t widths[256];
  const int32_t groups = histogramGroupWidths(p, widths);
  auto meanWeight = [&](int32_t g) -> uint32_t {
    if (g > h.lastGroup || g >= groups || h.scaled[g] == 0) return 0;
    return (1024 * h.scaled[g] - 512) / static_cast<uint32_t>(widths[g]);
  };
  int32_t start = 0;
  int64_t prev = 0;
  for (int32_t g = 0; g <= h.lastGroup && g < groups && start <= 254; ++g) {
    const int32_t width = widths[g];
    const uint32_t c = h.scaled[g];
    // scaleCount gives at least 1 for a count above zero, so a group at 0 had no codes in the
    // block and needs no words.
    if (c == 0) {
      prev = 0;
      start += width;
      continue;
    }
    const int64_t a = meanWeight(g);
    const int64_t b = g >= 253 ? 0 : meanWeight(g + 1);
    // d is half the smaller gap to the neighbouring means, and s and e lie that far from the mean,
    // towards each neighbour. With prev = 2560, a = 1000 and b = 600, d is 200, s is 1200 and e is
    // 800.
    const int64_t d = std::min(std::llabs(prev - a), std::llabs(a - b)) / 2;
    const int64_t s = a < prev ? std::min(a + d, prev) : std::max(a - d, prev);
    const int64_t e = b < a ? std::max(a - d, b) : std::min(a + d, b);
    const int64_t half = width / 2;
    const int64_t q1 = (s - a) / std::max<int64_t>(half, 1);
    const int64_t q2 = (a - e) / std::max<int64_t>(width - half, 1);
    for (int32_t j = 0; j < width && start + j <= 254; ++j) {
      const int32_t m = start + j;
      int64_t weight = j < half ? s - j * q1 : a - j * q2;
      if (weight < 0) weight = 0;
      if (heapSize + 2 > kHeapCapacity) {
        complete = false;
        break;
      }
      if (m == 0) {
        // Other magnitudes push their weight twice, once for each sign; zero has a single leaf, so
        // its weight is doubled to keep the proportion.
        leaf(0, 2 * (1024 * c - 512));
      } else {
        const auto w = static_cast<uint32_t>(weight == 0 ? 1 : weight);
        leaf(m, w);
        leaf(-m, w);
      }
    }
    prev = a;
    start += width;
  }
  if (!complete && loggingOn(*config)) {
    config->logger.log(TesselLogger::kError, "SortedList exceeded capacity");
  }
  // Joins the two lightest nodes until one is left; the one popped first takes the 0 branch.
  while (heapSize >= 2) {
    const HeapEntry x = pop();
    const HeapEntry y = pop();
    const uint16_t index = nodeCount++;
    nodes[index] = Node{x.node, y.node, 0};
    const uint32_t sum = x.weight + y.weight;
    push(sum == 0 ? 1 : sum, index);
  }
  assignCodes(heap[0].node, 0, 0, code);
  return complete;
}

void HuffmanCoder::reportOverflow() {
  if (loggingOn(*config)) config->logger.log(TesselLogger::kError, "Failed to encode symbol");
  // The event is posted even when logging is off.
  postStatusEvent(*config, 2, "Bitstream error - decoding failed. Check the log for details");
}

bool HuffmanCoder::writeBits(uint64_t bits, uint32_t length) {
  // The total must stay below 8 * capacity bits: with a capacity of 10, 79 bits pass and 80 are
  // refused.
  if ((writer.bitsUsed() + length) / 8 >= capacity) {
    reportOverflow();
    return false;
  }
  writer.write(bits, static_cast<int32_t>(length));
  return true;
}

bool HuffmanCoder::writeSymbol(int32_t v) {
  if (v > -255 && v < 255) {
    const CodeWord& w = table.of(v);
    if (w.length > 0) return writeBits(w.code, w.length);
  }
  // Values beyond -254 to 254, or without a word, go out as an escape word and a raw magnitude.
  // The choice between the two escape words carries the sign, and the magnitude has to fit in
  // escapeWidth bits.
  const CodeWord& escape = table.of(v <= 0 ? -255 : 255);
  if (escape.length == 0) {
    reportOverflow();
    return false;
  }
  const uint32_t magnitude = static_cast<uint32_t>(v <= 0 ? -v : v);
  // Word and magnitude are checked together, so an escape word is not written without its
  // magnitude.
  if ((writer.bitsUsed() + escape.length + escapeWidth) / 8 >= capacity) {
    reportOverflow();
    return false;
  }
  writer.write(escape.code, static_cast<int32_t>(escape.length));
  writer.write(magnitude, escapeWidth);
  return true;
}

int32_t HuffmanCoder::chooseTable(const int32_t* codes, int32_t n) {
  std::memset(signedCounts, 0, sizeof signedCounts);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = codes[i];
    // Values past the ends are counted at the two escape entries, 0 and 510, whose words
    // writeSymbol will use.
    ++signedCounts[c < -254 ? 0 : (c > 254 ? 510 : c + 255)];
  }
  int32_t first = kCodeSymbols, last = -1;
  for (int32_t i = 0; i < kCodeSymbols; ++i) {
    if (signedCounts[i] == 0) continue;
    first = std::min(first, i);
    last = i;
  }
  int32_t best = -1;
  int64_t bestCost = 0;
  for (int32_t t = 0; t < kPredefinedCodes; ++t) {
    const PredefinedCode& code = predefined[t];
    if (code.lowest > first || code.highest < last) continue;
    int64_t cost = 0;
    bool usable = true;
    for (int32_t i = first; i <= last && usable; ++i) {
      if (signedCounts[i] == 0) continue;
      const int32_t length = code.lengths[i];
      // Only word lengths are summed; run savings and escape magnitudes are left out, so the cost
      // is an estimate. A table that reaches 32767 bits is dropped, and equal costs keep the lower
      // index.
      cost += static_cast<int64_t>(signedCounts[i]) * length;
      usable = length > 0 && cost < 32767;
    }
    if (usable && (best < 0 || cost < bestCost)) {
      best = t;
      bestCost = cost;
    }
  }
  return best;
}

uint32_t HuffmanCoder::encodePredefined(const int32_t* codes, int32_t n, uint8_t* out,
                                        int32_t cap) {
  capacity = cap;
  writer.reset(out);
  if (cap <= 0) return 0;
  const int32_t chosen = chooseTable(codes, n);
  if (chosen < 0) {
    if (loggingOn(*config)) {
      config->logger.log(TesselLogger::kError, "%s", "Failed to encode Huffman block.");
    }
    return 0;
  }
  const PredefinedCode& code = predefined[chosen];
  for (int32_t i = 0; i < kCodeSymbols; ++i) {
    const int32_t length = code.lengths[i];
    // Copying into the shared table lets writeSymbol serve both coding paths.
    table.words[i].length = length > 0 ? static_cast<uint32_t>(length) : 0;
    table.words[i].code = length > 0 ? static_cast<uint32_t>(code.codes[i]) : 0;
  }
  if (!writeBits(static_cast<uint32_t>(chosen), 8)) return 0;
  const int32_t shortest = shortestPredefinedRun(code, n);
  const CodeWord& run = table.of(256);
  for (int32_t i = 0; i < n;) {
    if (codes[i] == 0) {
      int32_t r = 1;
      while (i + r < n && codes[i + r] == 0) ++r;
      if (r >= shortest) {
        // Takes the longest run length that fits, sent as the run word, k ones and a 0. With
        // shortest = 5, 11 zeros give k = 2 and cover 9; the other 2 are coded singly in the next
        // passes.
        int32_t k = 0;
        while (predefinedRun(shortest, k + 1) <= r) ++k;
        if (!writeBits(run.code, run.length)) return 0;
        for (int32_t b = 0; b < k; ++b) {
          if (!writeBits(1, 1)) return 0;
        }
        if (!writeBits(0, 1)) return 0;
        i += predefinedRun(shortest, k);
        continue;
      }
    }
    if (!writeSymbol(codes[i])) return 0;
    ++i;
  }
  return static_cast<uint32_t>(writer.bytes());
}

uint32_t HuffmanCoder::encode(const int32_t* codes, int32_t n, uint8_t* out, int32_t cap, int32_t p,
                              int32_t version) {
  if (version == 4) return encodePredefined(codes, n, out, cap);
  capacity = cap;
  const int32_t w = version == 3 ? 4 : 3;
  // The scale keeps the largest scaled count within w bits: 7167 / 1024 + 1 = 7 fits 3 bits, and
  // 15359 / 1024 + 1 = 15 fits 4. With 3 bits and a peak of 100, q is 71, so 100 scales to 7 and
  // 10 to 1.
  const uint32_t scale = version == 3 ? 15359 : 7167;
  std::memset(magnitudes, 0, sizeof magnitudes);
  uint32_t escapes = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t m = static_cast<uint32_t>(std::abs(codes[i]));
    if (m < 255) {
      ++magnitudes[m];
    } else {
      ++escapes;
    }
  }
  int32_t widths[256];
  const int32_t groups = histogramGroupWidths(p, widths);
  uint32_t counts[256] = {};
  uint32_t largest = 0;
  for (int32_t g = 0, bin = 0; g < groups; ++g) {
    for (int32_t j = 0; j < widths[g]; ++j) counts[g] += magnitudes[bin++];
    largest = std::max(largest, counts[g]);
  }
  int32_t last = 0;
  for (int32_t g = 0; g < groups; ++g) {
    if (counts[g]) last = g;
  }
  last = std::min(last, 254);
  const uint32_t peak = std::max(largest, escapes);
  const uint64_t q = peak == 0 ? scale : scale / peak;
  auto scaleCount = [&](uint32_t c) -> uint32_t {
    return c == 0 ? 0 : static_cast<uint32_t>(q * c / 1024 + 1);
  };
  header.lastGroup = last;
  for (int32_t g = 0; g <= last; ++g) header.scaled[g] = scaleCount(counts[g]);
  header.scaledEscapes = scaleCount(escapes);

  writer.reset(out);
  if (cap <= 0) return 0;
  if (!writeBits(static_cast<uint32_t>(last), 8)) return 0;
  for (int32_t g = 0; g <= last; ++g) {
    if (!writeBits(header.scaled[g], static_cast<uint32_t>(w))) return 0;
  }
  if (!writeBits(header.scaledEscapes, static_cast<uint32_t>(w))) return 0;
  if (!buildCode(header, p, table)) return 0;

  const CodeWord& zero = table.of(0);
  const CodeWord& run = table.of(256);
  for (int32_t i = 0; i < n;) {
    if (codes[i] == 0) {
      int32_t r = 1;
      while (i + r < n && codes[i + r] == 0) ++r;
      if (r >= 5) {
        // fibonacciRun(3) is 5, so k is at least 3 here and k - 3 ones follow the run word. A run
        // of 11 gives k = 4 and covers 8; the 3 zeros left are coded singly.
        int32_t k = 0;
        while (fibonacciRun(k + 1) <= r) ++k;
        const int32_t f = fibonacciRun(k);
        // Compares f zero words with the run word, its ones and the closing 0. With a 1-bit zero,
        // a 6-bit run word and f = 5, 5 bits beat 7, so the zeros are written out.
        if (zero.length > 0 && static_cast<int64_t>(zero.length) * f <
                                   static_cast<int64_t>(run.length) + 1 + (k - 3)) {
          for (int32_t z = 0; z < f; ++z) {
            if (!writeBits(zero.code, zero.length)) return 0;
          }
        } else {
          if (!writeBits(run.code, run.length)) return 0;
          for (int32_t b = 0; b < k - 3; ++b) {
            if (!writeBits(1, 1)) return 0;
          }
          if (!writeBits(0, 1)) return 0;
        }
        i += f;
        continue;
      }
    }
    if (!writeSymbol(codes[i])) return 0;
    ++i;
  }
  const int32_t bytes = writer.bytes();
  if (bytes > cap) {
    if (loggingOn(*config)) {
      config->logger.log(TesselLogger::kError, "Huff resulted in too many bytes, %u / %u",
                         static_cast<uint32_t>(bytes), static_cast<uint32_t>(cap));
    }
  }
  return static_cast<uint32_t>(bytes);
}

}  // namespace quillon
