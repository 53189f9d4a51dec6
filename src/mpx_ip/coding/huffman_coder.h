#pragma once

#include <cstdint>

#include "mpx_ip/coding/bit_writer.h"
#include "mpx_ip/coding/code_tables.h"

namespace quillon {

struct TesselConfig;

// A code word: bits (most significant first) and their count; length 0
// means the symbol has no code.
struct CodeWord {
  uint64_t code = 0;
  uint32_t length = 0;
};

// The code of one block of the histogram formats: 512 symbols, entry
// s + 255 for the value s (-254 .. 254, the escapes -255 and 255, the
// zero run 256).
struct HistogramCode {
  CodeWord words[512];
  const CodeWord& of(int32_t symbol) const { return words[symbol + 255]; }
};

// The block header of the histogram formats as the receiver reads it.
struct HistogramHeader {
  int32_t lastGroup = 0;
  uint32_t scaled[256] = {};  // groups 0 .. lastGroup
  uint32_t scaledEscapes = 0;
};

// Group layout of the magnitude histogram: groups 0 .. G one bin wide,
// then widths growing like Fibonacci numbers; `p` the bit rate.
int32_t histogramSingleGroups(int32_t p);
// Width of each group over bins 0 .. 254; returns the number of groups.
int32_t histogramGroupWidths(int32_t p, int32_t* widths);

// Entropy coder of the codes of a block. Versions 1 to 3: a scaled
// histogram of the magnitudes in the header, from which sender and
// receiver build the same Huffman code. Version 4: the number of the
// cheapest of 256 predefined codes. Zero runs and escapes for large
// magnitudes. Fixed storage only; nothing is allocated per block.
class HuffmanCoder {
 public:
  explicit HuffmanCoder(TesselConfig* config);

  // Returns the bytes written, or 0 when the block does not fit `capacity`.
  uint32_t encode(const int32_t* codes, int32_t n, uint8_t* out, int32_t capacity, int32_t p,
                  int32_t version);
  void setEscapeWidth(int32_t w) { escapeWidth = w; }
  int32_t escapeWidthBits() const { return escapeWidth; }

  // Builds the code a header describes (what the receiver does too); false
  // when its leaves could not all be made.
  bool buildCode(const HistogramHeader& header, int32_t p, HistogramCode& code);
  // Version 4: the predefined table that codes the block in the fewest
  // bits (the first of equal ones), or -1 when none can.
  int32_t chooseTable(const int32_t* codes, int32_t n);

 private:
  struct Node {
    uint16_t first, second;
    int32_t symbol;
  };
  struct HeapEntry {
    uint32_t weight, order;
    uint16_t node;
  };
  void push(uint32_t weight, uint16_t node);
  HeapEntry pop();
  uint16_t leaf(int32_t symbol, uint32_t weight);
  void assignCodes(uint16_t node, uint64_t code, uint32_t length, HistogramCode& out);
  bool writeBits(uint64_t bits, uint32_t length);
  bool writeSymbol(int32_t value);
  void reportOverflow();
  uint32_t encodePredefined(const int32_t* codes, int32_t n, uint8_t* out, int32_t capacity);

  TesselConfig* config;
  int32_t escapeWidth = 12;
  int32_t capacity = 0;
  BitWriter writer;
  uint32_t magnitudes[255];
  uint32_t signedCounts[kCodeSymbols];
  const PredefinedCode* predefined;
  HistogramHeader header;
  HistogramCode table;
  Node nodes[1100];
  uint16_t nodeCount = 0;
  HeapEntry heap[1024];
  uint32_t heapSize = 0;
};

// Lengths of the zero runs the histogram formats code: 1, 2, 3, 5, 8, ...
int32_t fibonacciRun(int32_t k);

// Version 4: the shortest zero run a table codes, from the lengths of its
// zero-run symbol and of 0 (no run without a code for 0: n + 1); the run
// of the k-th length T, T + 2, T + 4, T + 7, T + 11, ...
int32_t shortestPredefinedRun(const PredefinedCode& code, int32_t n);
int32_t predefinedRun(int32_t shortest, int32_t k);

}  // namespace quillon
