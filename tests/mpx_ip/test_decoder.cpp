/*
 * Plays the receiving end of the stream for the tests: packets go in through take, and finish
 * gives back the decoded blocks. take strips protection and an RTP-style header, parses the rest
 * and files the packet as stream or redundancy. finish first rebuilds lost packets from the
 * redundancy, then runs decodeBlock on the stream, which needs a full reset before the first block
 * it can play and again after a gap. The codec structs use the encoder's own predictors,
 * quantisers, code builders and rate control, so each block leaves the state the next one is
 * decoded with. That state lives in Receiver::State and carries over from one finish to the next.
 */
#include "test_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "mpx_ip/codec/encoder.h"
#include "mpx_ip/codec/legacy_encoder.h"
#include "mpx_ip/codec/rate_control.h"
#include "mpx_ip/codec/snapshot.h"
#include "mpx_ip/coding/bit_writer.h"
#include "mpx_ip/coding/code_tables.h"
#include "mpx_ip/coding/huffman_coder.h"
#include "mpx_ip/coding/legacy_huffman_coder.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/redundancy_encoder.h"
#include "mpx_ip/transport/stream_protector.h"
#include "test_gf.h"

namespace quillon::testdecoder {

namespace {

constexpr int32_t kInputRate = 192000;
constexpr int32_t kCodecRate = 38400;

}  // namespace

// Reads the bit fields strictly in stream order and leaves in headerBytes where the payload
// starts. The caller sets rtp and payloadType in h beforehand, because version 4 uses them to tell
// redundancy from stream packets. A refused packet may leave h partly filled.
bool parseHeader(const uint8_t* data, int32_t length, Header& h) {
  if (length < 2) return false;
  BitReader r(data, length);
  h.version = static_cast<int32_t>(r.read(8));
  if (h.version > 4) return false;
  if (h.version < 4) {
    h.redundancy = r.read(1);
    if (h.redundancy) {
      // A redundancy packet carries the time stamp of the first packet of its group, from which
      // repairGroups counts the others.
      h.timeStamp = static_cast<uint32_t>(r.read(32));
      h.sampleCount = static_cast<int32_t>(r.read(16));
    } else {
      h.reset = r.read(1);
      h.separate = r.read(1);
      h.sideZero = r.read(1);
      // These two bits are 0x0C of the second byte, the padding marks that repairGroups clears
      // from a rebuilt packet.
      r.read(2);
      h.pilot = r.read(1);
      // Before version 4 there is no partial reset, so both flags agree and decodeBlock takes its
      // full reset branch.
      h.resetData = h.reset;
      if (h.version >= 1) {
        h.gps = r.read(1);
        if (h.gps) {
          h.gpsStamp = static_cast<uint32_t>(r.read(17));
          h.gpsPosition = static_cast<uint32_t>(r.read(20));
        }
      }
      if (h.version == 3) {
        h.levelPresent = r.read(1);
        if (h.levelPresent) h.levelCode = static_cast<int32_t>(r.read(11));
      }
      h.timeStamp = static_cast<uint32_t>(r.read(32));
      h.sampleCount = static_cast<int32_t>(r.read(16));
    }
  } else {
    // With an RTP-style header the payload type decides. Without one the top bit of the byte after
    // the version does, which is the first of the three bits 100 read below.
    const bool markedRedundancy = h.rtp ? h.payloadType == 97 : (data[1] & 0x80) != 0;
    if (markedRedundancy) {
      h.redundancy = true;
      if (r.read(3) != 0b100) return false;
      h.timeStamp = static_cast<uint32_t>(r.read(32));
      h.units = static_cast<int32_t>(r.read(5));
    } else {
      h.timeStamp = static_cast<uint32_t>(r.read(32));
      if (r.read(1)) return false;
      h.reset = r.read(1);
      h.resetData = r.read(1);
      h.separate = r.read(1);
      h.sideZero = r.read(1);
      h.pilot = r.read(1);
      r.read(1);
      const bool peaks = r.read(1);
      h.levelPresent = r.read(1);
      h.gps = r.read(1);
      const bool ancillary = r.read(1);
      r.read(1);
      // Four bits plus one give 1 to 16 units of 255 samples; a stored 7 means 8 units, or 2040
      // samples. A redundancy packet stores its units in five bits without the plus one, and
      // leaves sampleCount unset.
      h.units = static_cast<int32_t>(r.read(4)) + 1;
      h.sampleCount = h.units * 255;
      if (peaks) r.read(8);
      if (ancillary) {
        const auto count = static_cast<int32_t>(r.read(8));
        if (count == 0) return false;
        for (int32_t i = 0; i < count; ++i) h.ancillary.push_back(static_cast<uint8_t>(r.read(8)));
      }
      if (h.levelPresent) h.levelCode = static_cast<int32_t>(r.read(11));
      if (h.gps) {
        h.gpsStamp = static_cast<uint32_t>(r.read(17));
        h.gpsPosition = static_cast<uint32_t>(r.read(20));
      }
    }
  }
  if (h.redundancy) {
    h.blockIndex = static_cast<int32_t>(r.read(8));
    h.groupSize = static_cast<int32_t>(r.read(8));
    h.redundancyCount = static_cast<int32_t>(r.read(8));
    // Block numbers run from 0 to redundancyCount - 1, and stream and redundancy packets of a
    // group together may not exceed 256. An empty group is refused here, so repairGroups can rely
    // on at least one of each.
    if (h.groupSize < 1 || h.redundancyCount < 1 || h.blockIndex >= h.redundancyCount ||
        h.groupSize + h.redundancyCount > 256) {
      return false;
    }
  }
  // Checked once at the end: the reader remembers running past the data, so the fields above need
  // no test of their own.
  if (r.overrun) return false;
  h.headerBytes = r.bytesTouched();
  return true;
}

// Decrypts in place and returns the length without the checksum byte, or -1. The clear part is the
// version byte, or 13 bytes when a 12-byte RTP-style header stands before it. On failure the
// buffer has already been changed, so take hands over its own copy.
int32_t unprotect(const uint8_t* key, uint8_t* data, int32_t length) {
  const int32_t clear = data[0] == 0x80 ? 13 : 1;
  if (length < clear + 1) return -1;
  // Whole 16-byte blocks alone are encrypted and the tail stays as sent: of 50 bytes with one
  // clear byte, 48 are decrypted and the last is left alone.
  const int32_t covered = (length - clear) / 16 * 16;
  aes128DecryptBlocks(key, data + clear, covered);
  Crc8 crc;
  // The checksum is the first byte behind the clear part and covers all that follows it, the
  // unencrypted tail included. It can be compared only after decryption.
  if (data[clear] != crc.compute(data + clear + 1, length - clear - 1)) return -1;
  std::memmove(data + clear, data + clear + 1, static_cast<size_t>(length - clear - 1));
  return length - 1;
}

// ---------------------------------------------------------------------------

namespace {

// Reads the codes of one histogram block; -1 on a bad stream.
struct CodeReader {
  // Keyed by length and bits together, since the words 0 and 00 have the same numeric value.
  std::map<std::pair<uint32_t, uint64_t>, int32_t> symbols;
  uint32_t longest = 0;

  // The next symbol; false when no code word matches.
  bool next(BitReader& r, int32_t& symbol) const {
    uint64_t bits = 0;
    // Lengthens the word bit by bit until it matches. No word of a prefix code begins another, so
    // the first match is the right one, and longest bounds the search on a damaged stream.
    for (uint32_t length = 1; length <= longest; ++length) {
      bits = bits * 2 + r.read(1);
      auto it = symbols.find({length, bits});
      if (it != symbols.end()) {
        symbol = it->second;
        return !r.overrun;
      }
    }
    return false;
  }

  // n codes: a zero run of k one-bits is runLength(k) zeros; escapes are
  // followed by the magnitude in `escapeWidth` bits.
  template <class RunLength>
  bool readCodes(BitReader& r, int32_t escapeWidth, int32_t n, int32_t* out,
                 RunLength runLength) const {
    for (int32_t i = 0; i < n;) {
      int32_t symbol = 0;
      if (!next(r, symbol)) return false;
      // Symbol 256 starts a zero run: the one-bits up to the next zero bit choose its length. The
      // overrun test in the loop ends it at the end of the data, and a run that would pass n is
      // refused before anything is written.
      if (symbol == 256) {
        int32_t k = 0;
        while (r.read(1) == 1 && !r.overrun) ++k;
        const int32_t length = runLength(k);
        if (r.overrun || i + length > n) return false;
        for (int32_t z = 0; z < length; ++z) out[i++] = 0;
      } else if (symbol == 255 || symbol == -255) {
        const auto magnitude = static_cast<int32_t>(r.read(escapeWidth));
        out[i++] = symbol < 0 ? -magnitude : magnitude;
      } else {
        out[i++] = symbol;
      }
    }
    return !r.overrun;
  }
};

}  // namespace

// Decodes a block whose code is one of the fixed tables, named by its first byte. Just the word
// lengths are stored, so the words are rebuilt here in canonical order, without the encoder's
// table builder.
bool readPredefinedBlock(BitReader& r, int32_t escapeWidth, int32_t n, int32_t* out,
                         int32_t* tableOut) {
  const auto t = static_cast<int32_t>(r.read(8));
  if (r.overrun) return false;
  if (tableOut) *tableOut = t;
  // The receiver's own reading of the length text.
  const char* text = kCodeLengthTexts[t];
  int32_t lengths[kCodeSymbols];
  int32_t count[40] = {};
  for (int32_t i = 0; i < kCodeSymbols; ++i) {
    const char c = text[i];
    // Digits give 0 to 9 and letters 10 to 35, which stays inside the arrays of 40. Another
    // character becomes -1, and such a symbol gets no word, as with length 0.
    lengths[i] = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'Z' ? c - 'A' + 10 : -1);
    if (lengths[i] > 0) ++count[lengths[i]];
  }
  uint64_t first[40] = {};
  uint64_t code = 0;
  for (int32_t l = 1; l < 40; ++l) {
    // The first word of each length follows the last of the length before, with a zero bit added.
    // One word of length 1 and two of length 2 give first[1] = 0 and first[2] = (0 + 1) * 2 = 2,
    // so the words are 0, 10 and 11.
    code = (code + count[l - 1]) * 2;
    first[l] = code;
  }
  CodeReader reader;
  for (int32_t i = 0; i < kCodeSymbols; ++i) {
    if (lengths[i] <= 0) continue;
    // Words of equal length go out in rising symbol order, so the loop must run upwards. Index 255
    // is the value 0 and the last index the zero run.
    reader.symbols[{static_cast<uint32_t>(lengths[i]), first[lengths[i]]++}] = i - 255;
    reader.longest = std::max(reader.longest, static_cast<uint32_t>(lengths[i]));
  }
  const int32_t zero = lengths[255], run = lengths[kCodeSymbols - 1];
  // The fewest zeros that cost more bits one by one than the run word and its closing zero bit.
  // With zero = 2 and run = 5 the run costs 6 bits and shortest is 8 / 2 = 4, as three zeros cost
  // 6 too. If zero has no word, n + 1 makes readCodes refuse every run.
  const int32_t shortest = zero > 0 ? (run + zero + 1) / zero : n + 1;
  return reader.readCodes(r, escapeWidth, n, out, [&](int32_t k) {
    // Each further one-bit adds a larger amount: with shortest = 4, k = 0, 1, 2, 3 mean runs of 4,
    // 6, 8 and 11 zeros.
    int32_t length = shortest + (k >= 1 ? 2 : 0);
    for (int32_t j = 2; j <= k; ++j) length += j;
    return length;
  });
}

// Decodes a block that brings its own histogram. The code is built from the scaled counts by the
// encoder's HuffmanCoder, so p must be the value the sender used, or the words differ and the rest
// of the block is misread.
bool readHistogramBlock(BitReader& r, int32_t version, int32_t p, int32_t escapeWidth, int32_t n,
                        int32_t* out) {
  HistogramHeader h;
  // Version 3 sends its scaled counts in four bits, the others that come here in three.
  const int32_t w = version == 3 ? 4 : 3;
  h.lastGroup = static_cast<int32_t>(r.read(8));
  if (h.lastGroup > 254) return false;
  for (int32_t g = 0; g <= h.lastGroup; ++g) h.scaled[g] = static_cast<uint32_t>(r.read(w));
  h.scaledEscapes = static_cast<uint32_t>(r.read(w));
  TesselConfig config;
  config.logger.enabled = false;
  HuffmanCoder builder(&config);
  HistogramCode code;
  if (!builder.buildCode(h, p, code)) return false;
  CodeReader reader;
  for (int32_t s = -255; s <= 256; ++s) {
    const CodeWord& cw = code.of(s);
    // Length 0 marks a symbol without a word in this code.
    if (cw.length == 0) continue;
    reader.symbols[{cw.length, cw.code}] = s;
    reader.longest = std::max(reader.longest, cw.length);
  }
  return reader.readCodes(r, escapeWidth, n, out, [](int32_t k) { return fibonacciRun(k + 3); });
}

// The kernels of one codec at the receiving end: the same predictors,
// quantiser and step records as the encoder's, fed with the codes.
template <class T, int N>
struct CodecDecoder {
  using Predictor = typename CodecKind<T, N>::Predictor;
  using Q = Quantizer<T, true, CodecKind<T, N>::K>;
  Predictor predictors[3] = {CodecKind<T, N>::mainPredictor(), CodecKind<T, N>::mainPredictor(),
                             CodecKind<T, N>::sidePredictor()};
  std::unique_ptr<Q> quantizer;
  StepState<T> steps[3];
  int32_t bitRate = 320;  // of the rate control
  bool variable = false;
  int32_t variableMaximum = 320;
  // The rate the budget is counted from: under variable rate it is the maximum, not the nominal
  // bit rate.
  int32_t controlRate() const { return variable ? variableMaximum : bitRate; }

  CodecDecoder() {
    void* block = ::operator new (sizeof(Q), std::align_val_t{64});
    quantizer.reset(new (block) Q(nullptr));
  }

  // The state block of a reset packet (36 bytes; version 4 its own
  // length): the bytes it took, -1 when it is cut short.
  int32_t load(const uint8_t* block, int32_t available, const CodecReset& reset) {
    int32_t used = kStateBlockBytes;
    // Here the block has no fixed length: channel 1 starts where the history of channel 0 ended,
    // and it sends no factor byte but shares that of channel 0.
    if constexpr (N == 5) {
      used = 0;
      for (int32_t c = 0; c < 2; ++c) {
        if (used + (c == 0 ? 2 : 1) > available) return -1;
        steps[c].meanSquare = levelValue(block[used++]);
        steps[c].factor = c == 0 ? factorValue<float>(block[used++]) : steps[0].factor;
        const float floor = singleStepFloor(reset.extended && reset.variable, reset.noiseLevel);
        // The step has to be known before the history, because it selects the resolution in which
        // the history bytes are read.
        const float step = std::max(floor, steps[c].factor * std::sqrt(steps[c].meanSquare));
        const int32_t n = reloadHistory(predictors[c], block + used, available - used, steps[c],
                                        chooseSnapshotResolution(step));
        if (n < 0) return -1;
        used += n;
      }
    } else {
      if (available < kStateBlockBytes) return -1;
      constexpr int32_t history = CodecKind<T, N>::historyBytes;
      for (int32_t c = 0; c < 2; ++c) {
        // Each channel has 18 bytes: up to 16 of history, then the mean square at 16 and the
        // factor at 17. A shorter history leaves the bytes before 16 unread, and these are the
        // ones version 3 drops from an extended block.
        const uint8_t* ch = block + 18 * c;
        T values[history];
        for (int32_t i = 0; i < history; ++i) values[i] = historyValue<T>(ch[i]);
        predictors[c].reload(values, history);
        steps[c].meanSquare = meanSquareValue<T>(ch[16]);
        steps[c].factor = factorValue<T>(ch[17]);
      }
    }
    // The side signal has no bytes in the block: it takes the factor of channel 0 and starts from
    // an empty history at every reset.
    steps[2].factor = steps[0].factor;
    predictors[2].restart(0);
    steps[2].sideScale = 1;
    const CodecRates rates = codecRates(N == 0, reset);
    bitRate = rates.bitRate;
    variable = N != 0 && reset.extended && reset.variable;
    variableMaximum = rates.maximum;
    for (StepState<T>& s : steps) {
      quantizer->configureRate(rates.configured, reset.extended, variable, reset.noiseLevel, s);
    }
    // The side table lies four below the index that the loop left in steps[2], held within 0 to 2:
    // 5 gives 1, while 3 gives 0 and 7 gives 2.
    steps[2].tableIndex = std::min(2, std::max(0, steps[2].tableIndex - 4));
    return used;
  }

  // One width serves the whole packet: side blocks are read with the width of the main table too.
  int32_t escapeWidth() const { return quantizer->table(steps[0].tableIndex).bits; }

  // Rebuilds m samples of each signal from the three code planes; the
  // energy of both main channels as the encoder sums it.
  bool rebuild(const int32_t* codes, int32_t m, Block& out, float& energy) {
    // codes holds m values of main1, m of main2 and m of side. All are checked before the first
    // predictor moves, so a refused block leaves the codec state as it was and no level is looked
    // up outside its table.
    for (int32_t i = 0; i < 3 * m; ++i) {
      if (std::abs(codes[i]) >= quantizer->table(steps[i < 2 * m ? 0 : 2].tableIndex).levelCount) {
        return false;
      }
    }
    std::vector<T> stepPlanes[2] = {std::vector<T>(m), std::vector<T>(m)};
    float energies[2] = {0.0f, 0.0f};
    for (int32_t c = 0; c < 2; ++c) {
      std::vector<double>& y = c == 0 ? out.main1 : out.main2;
      for (int32_t i = 0; i < m; ++i) {
        // Each prediction rests on the samples rebuilt before it, so predict, dequantise and push
        // keep this order for every sample.
        const T prediction = predictors[c].predict();
        T step = std::max(quantizer->minimumStep, steps[c].factor * std::sqrt(steps[c].meanSquare));
        const T e = quantizer->dequantise(codes[c * m + i], step, steps[c]);
        stepPlanes[c][i] = step;
        const T value = prediction + e;
        y[i] = value;
        predictors[c].push(value);
        // The rounding is part of the format: the double codec forms the sum in double and rounds
        // to float at each sample, the others stay in float. The energy steers the next step
        // factors, so a different rounding could let them drift from the sender's.
        if constexpr (N == 0) {
          energies[c] =
              static_cast<float>(std::fma(value, value, static_cast<double>(energies[c])));
        } else {
          energies[c] = std::fma(value, value, energies[c]);
        }
      }
    }
    std::vector<float> envelope(kSideEnvelopeGroups);
    if constexpr (N != 0) {
      buildSideEnvelope(stepPlanes[0].data(), stepPlanes[1].data(), m, envelope.data());
    }
    // The side step is derived from the steps of both main channels, so this loop can run only
    // after theirs. The first codec takes it sample by sample, the others once for each group of 8
    // samples: i = 17 uses envelope[2].
    const auto& side = quantizer->table(steps[2].tableIndex);
    for (int32_t i = 0; i < m; ++i) {
      const T prediction = predictors[2].predict();
      T s;
      if constexpr (N == 0) {
        s = sideStepOf(stepPlanes[0][i], stepPlanes[1][i]);
      } else if constexpr (N == 4) {
        s = sideStepOf(envelope[i / 8], 0.0f);
      } else {
        s = quantizer->scaledSideStep(envelope[i / 8], steps[2]);
      }
      const int32_t index = codes[2 * m + i];
      const int32_t a = std::abs(index);
      // Up to geometricStart the index is the level itself; above it the level comes from the
      // table, which holds magnitudes, so the sign is put back here.
      const T v = a <= side.geometricStart ? static_cast<T>(index)
                                           : (index < 0 ? -side.levels[a] : side.levels[a]);
      const T value = prediction + s * v;
      out.side[i] = value;
      predictors[2].push(value);
      // Updated after use: an index affects the scale from the next sample on.
      if constexpr (N == 5) quantizer->updateSideScale(index, steps[2]);
    }
    energy = energies[1] + energies[0];
    return true;
  }

  // Only the two main channels adapt here. Both get the same charge, budget and common level.
  void adapt(int64_t charged, int64_t budget, int32_t m, float level) {
    for (int32_t c = 0; c < 2; ++c) {
      quantizer->adaptFactor(static_cast<int32_t>(charged), static_cast<int32_t>(budget),
                             static_cast<uint32_t>(2 * m), level, steps[c]);
    }
  }
};

// Decodes a block of the older codec. It has no zero runs: each of the n values has its own word,
// and the outermost symbols, m + 1 and -(m + 1), are the escapes. With a turnover of 10, symbol 11
// says that a magnitude of escapeWidth bits follows.
bool readLegacyBlock(BitReader& r, int32_t bitRate, int32_t escapeWidth, int32_t n, int32_t* out) {
  LegacyHuffmanCoder coder(nullptr);
  coder.configure(bitRate, escapeWidth);
  const int32_t m = coder.turnover();
  const auto b = static_cast<int32_t>(r.read(4)) + 1;
  uint32_t counts[16] = {};
  for (int32_t k = 0; k < b; ++k) counts[k] = static_cast<uint32_t>(r.read(4));
  if (r.overrun || !coder.buildCode(counts, b)) return false;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t code = 0;
    uint32_t length = 0;
    int32_t symbol = 0;
    bool found = false;
    while (!found) {
      // The word is gathered in 64 bits, so the search gives up before a 65th would push the first
      // one out.
      if (length >= 64 || r.overrun) return false;
      code = code * 2 + r.read(1);
      ++length;
      for (int32_t v = -(m + 1); v <= m + 1 && !found; ++v) {
        const CodeWord& w = coder.codeOf(v);
        if (w.length == length && w.code == code) {
          symbol = v;
          found = true;
        }
      }
    }
    if (symbol == m + 1) {
      symbol = static_cast<int32_t>(r.read(escapeWidth));
    } else if (symbol == -(m + 1)) {
      symbol = -static_cast<int32_t>(r.read(escapeWidth));
    }
    out[i] = symbol;
  }
  return !r.overrun;
}

// The older codec's receiving end: the same kernels, fed with the codes.
struct LegacyDecoder {
  LegacyPredictor<16> predictors[2];
  LegacyPredictor<6> sidePredictor;
  LegacyQuantizer quantizers[3];
  LegacyStep steps[3];
  int32_t bitRate = 320;
  int32_t bits = 8;
  bool variable = false;
  int32_t controlRate() const { return bitRate; }

  int32_t load(const uint8_t* block, int32_t available, const CodecReset& reset) {
    if (available < kStateBlockBytes) return -1;
    for (int32_t c = 0; c < 2; ++c) {
      const uint8_t* ch = block + 18 * c;
      double values[16];
      for (int32_t i = 0; i < 16; ++i) values[i] = legacyHistoryValue(ch[i]);
      predictors[c].reload(values);
      steps[c].meanSquare = legacyMeanSquareValue(ch[16]);
      steps[c].factor = legacyFactorValue(ch[17]);
    }
    sidePredictor.restart();
    bitRate = reset.bitRate;
    // Starts from 0 so that the width of an earlier bit rate cannot linger. The widest of the
    // three quantisers then serves for main and side codes alike.
    bits = 0;
    for (int32_t k = 0; k < 3; ++k)
      bits = std::max(bits, quantizers[k].buildLevels(bitRate, steps[k]));
    return kStateBlockBytes;
  }

  int32_t escapeWidth() const { return bits; }

  bool rebuild(const int32_t* codes, int32_t m, Block& out, float& energy) {
    for (int32_t i = 0; i < 3 * m; ++i) {
      // i / m is 0 for the first plane and 1 for the second, so each channel is checked against
      // its own level count.
      if (std::abs(codes[i]) >= steps[i < 2 * m ? i / m : 2].levelCount) return false;
    }
    std::vector<double> mainSteps[2] = {std::vector<double>(m), std::vector<double>(m)};
    float sum = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
      std::vector<double>& y = c == 0 ? out.main1 : out.main2;
      for (int32_t i = 0; i < m; ++i) {
        const double p = predictors[c].predict();
        const double e = quantizers[c].dequantise(codes[c * m + i], mainSteps[c][i], steps[c]);
        y[i] = p + e;
        predictors[c].push(y[i]);
        // One running float over both channels, each square rounded before it is added.
        // CodecDecoder sums per channel instead, and the two ways can differ in the last bits.
        sum += static_cast<float>(y[i] * y[i]);
      }
    }
    for (int32_t i = 0; i < m; ++i) {
      const double p = sidePredictor.predict();
      const double step = legacySideStep(mainSteps[0][i], mainSteps[1][i]);
      const int32_t index = codes[2 * m + i];
      const double level = quantizers[2].level(std::abs(index));
      const double value = p + step * (index < 0 ? -level : level);
      out.side[i] = value;
      sidePredictor.push(value);
    }
    energy = sum;
    return true;
  }

  void adapt(int64_t charged, int64_t budget, int32_t, float level) {
    for (int32_t c = 0; c < 2; ++c) {
      adaptLegacyFactor(static_cast<uint32_t>(charged), static_cast<uint32_t>(budget), steps[c],
                        level);
    }
  }
};

// What outlives a packet: the fields latched by the last full reset, the reservoir of the rate
// control and one decoder per codec. joined says whether that state matches the sender's, and no
// block is decoded without it.
struct Receiver::State {
  bool joined = false;
  bool mono = false;
  bool extended = false;
  bool variable = false;
  int32_t noiseCode = 1, maximum = 0;
  bool multiStream = false;
  // Stream 0 is always sent; only entries 1 to 3 are rewritten by a reset.
  bool rdsPresent[4] = {true, false, false, false};
  int32_t bitRate = 320;  // as the reset packet gave it
  int32_t latchedVersion = 2;
  int64_t reservoir = 0;
  CodecDecoder<double, 0> doubleCodec;
  CodecDecoder<float, 4> float4Codec;
  CodecDecoder<float, 5> float5Codec;
  LegacyDecoder legacyCodec;
  uint32_t expectedTimeStamp = 0;
  bool haveExpected = false;

  // What the last full reset packet latched for the codec.
  CodecReset reset() const {
    CodecReset r;
    r.bitRate = bitRate;
    r.mono = mono;
    r.extended = extended;
    r.variable = variable;
    r.noiseLevel = noiseLevelOfCode(noiseCode);
    r.maximum = maximum;
    return r;
  }

  // Calls f on the codec of the latched version; versions 1 and 2 share the double codec. The
  // return type is deduced from every branch, so f must return the same type for all codecs.
  template <class F>
  decltype(auto) withCodec(F&& f) {
    if (latchedVersion == 4) return f(float5Codec);
    if (latchedVersion == 3) return f(float4Codec);
    if (latchedVersion == 0) return f(legacyCodec);
    return f(doubleCodec);
  }
};

// A null pointer means an unprotected stream; otherwise 16 bytes are copied, and take then puts
// every packet through unprotect.
Receiver::Receiver(const uint8_t* k) : state(std::make_unique<State>()) {
  if (k) key.assign(k, k + 16);
}

Receiver::~Receiver() = default;

void Receiver::take(const uint8_t* data, int32_t length) {
  // The one byte above kMaxPacket leaves room for the checksum that unprotect takes off again.
  if (length < 2 || length > kMaxPacket + 1) {
    ++dropped;
    return;
  }
  std::vector<uint8_t> bytes(data, data + length);
  int32_t clearLength = length;
  if (!key.empty()) {
    clearLength = unprotect(key.data(), bytes.data(), length);
    if (clearLength < 0) {
      ++dropped;
      return;
    }
  }
  Header h;
  int32_t offset = 0;
  // A packet without the RTP-style header begins with its version, at most 4, so 0x80 cannot be
  // mistaken for one. The 14 bytes are the 12 of the header and the two that parseHeader needs at
  // least.
  if (bytes[0] == 0x80) {
    if (clearLength < 14) {
      ++dropped;
      return;
    }
    h.rtp = true;
    h.payloadType = bytes[1] & 0x7F;
    h.sequence = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    h.ssrc =
        (static_cast<uint32_t>(bytes[8]) << 24) | (bytes[9] << 16) | (bytes[10] << 8) | bytes[11];
    offset = 12;
  }
  if (!parseHeader(bytes.data() + offset, clearLength - offset, h)) {
    ++dropped;
    return;
  }
  Stored s;
  s.bytes.assign(bytes.begin() + offset, bytes.begin() + clearLength);
  // Counts the RTP-style header but not the checksum byte; decodeBlock charges the rate control
  // with this length.
  s.fullLength = clearLength;
  s.header = h;
  if (h.redundancy) {
    ++redundancyPackets;
    redundancy.push_back(std::move(s));
    return;
  }
  headers.push_back(h);
  stream.emplace(h.timeStamp, std::move(s));
}

// Rebuilds lost stream packets by solving linear equations over byte values. Each redundancy block
// is a weighted sum of the k padded packets of its group, so as many blocks are needed as packets
// are missing; groups with too few are passed over.
void Receiver::repairGroups() {
  // Groups by the time stamp of their first packet.
  std::map<uint32_t, std::vector<const Stored*>> groups;
  // The pointers stay valid because redundancy is not changed until finish clears it.
  for (const Stored& r : redundancy) groups[r.header.timeStamp].push_back(&r);
  for (auto& [first, blocks] : groups) {
    const int32_t k = blocks[0]->header.groupSize, m = blocks[0]->header.redundancyCount;
    // Version 4 gives units instead of a sample count: 8 units are 2040 samples, so packet i of a
    // group is looked up at first + 2040 * i.
    const int32_t step = blocks[0]->header.sampleCount > 0 ? blocks[0]->header.sampleCount
                                                           : blocks[0]->header.units * 255;
    const int32_t L = static_cast<int32_t>(blocks[0]->bytes.size()) - blocks[0]->header.headerBytes;
    std::vector<int32_t> missing;
    std::vector<std::vector<uint8_t>> padded(k);
    for (int32_t i = 0; i < k; ++i) {
      const uint32_t ts = first + static_cast<uint32_t>(i * step);
      auto it = stream.find(ts);
      if (it == stream.end()) {
        missing.push_back(i);
        continue;
      }
      // The sender computed its sums over packets padded to the common length L, marks included,
      // so received ones must be padded the same way before they are taken out.
      padded[i].assign(L, 0);
      std::memcpy(padded[i].data(), it->second.bytes.data(),
                  std::min<size_t>(L, it->second.bytes.size()));
      padPacket(padded[i].data(), static_cast<int32_t>(it->second.bytes.size()), L);
    }
    const int32_t lost = static_cast<int32_t>(missing.size());
    if (lost == 0 || lost > static_cast<int32_t>(blocks.size())) continue;
    std::vector<std::vector<uint8_t>> a(lost, std::vector<uint8_t>(lost));
    std::vector<std::vector<uint8_t>> rest(lost);
    for (int32_t r = 0; r < lost; ++r) {
      const Stored& b = *blocks[r];
      const int32_t j = b.header.blockIndex;
      rest[r].assign(b.bytes.begin() + b.header.headerBytes, b.bytes.end());
      for (int32_t i = 0; i < k; ++i) {
        if (padded[i].empty()) continue;
        // Removes the share of each packet that did arrive. What remains in rest[r] depends on the
        // missing ones alone: with packets 2 and 5 lost, two blocks leave two equations in two
        // unknowns.
        testgf::addScaled(rest[r].data(), padded[i].data(), redundancyCoefficient(m, j, i), L);
      }
      for (int32_t e = 0; e < lost; ++e) a[r][e] = redundancyCoefficient(m, j, missing[e]);
    }
    if (!testgf::invert(a)) continue;
    for (int32_t e = 0; e < lost; ++e) {
      std::vector<uint8_t> packet(L, 0);
      for (int32_t r = 0; r < lost; ++r)
        testgf::addScaled(packet.data(), rest[r].data(), a[e][r], L);
      // The length is taken while the padding marks are still in the packet; they are cleared only
      // afterwards.
      const int32_t length = unpaddedLength(packet.data(), L);
      if (length < 2) continue;
      // Clear the padding marks again.
      if (packet[0] < 4) {
        packet[1] &= static_cast<uint8_t>(~0x0C);
      } else {
        packet[0] &= static_cast<uint8_t>(~0x60);
      }
      packet.resize(length);
      // A rebuilt packet is a stream packet: read it as one (in version 4
      // only the payload type tells the two apart).
      Header h;
      h.rtp = true;
      h.payloadType = 96;
      if (!parseHeader(packet.data(), length, h) || h.redundancy) continue;
      h.rtp = blocks[0]->header.rtp;
      Stored s;
      s.bytes = packet;
      // Adds the 12 bytes of the RTP-style header that the lost packet had, so that the rate
      // control charges the same length as the sender did.
      s.fullLength = length + (blocks[0]->header.rtp ? 12 : 0);
      s.header = h;
      stream.emplace(h.timeStamp, std::move(s));
      ++repaired;
    }
  }
}

std::vector<Block> Receiver::finish() {
  repairGroups();
  std::vector<Block> blocks;
  for (auto& [ts, packet] : stream) {
    Block b;
    if (state->haveExpected && ts != state->expectedTimeStamp) {
      state->joined = false;  // a packet is missing: wait for a reset
    }
    // Moves on even when the block cannot be decoded, so one gap is noticed once. After a packet
    // at 2040 with 2040 samples, 4080 is expected; 6120 would end joined.
    state->expectedTimeStamp = ts + static_cast<uint32_t>(packet.header.sampleCount);
    state->haveExpected = true;
    if (decodeBlock(packet, b)) {
      blocks.push_back(std::move(b));
    } else {
      ++muted;
    }
  }
  stream.clear();
  redundancy.clear();
  return blocks;
}

// Reads the payload in order: reset data, pilot, RDS streams, codes. Then it rebuilds the samples
// and repeats the sender's rate control. It returns false for a block that cannot be played, and
// out may then be partly filled.
bool Receiver::decodeBlock(const Stored& packet, Block& out) {
  const Header& h = packet.header;
  State& st = *state;
  if (h.version < 0 || h.version > 4) return false;
  const uint8_t* payload = packet.bytes.data() + h.headerBytes;
  const int32_t size = static_cast<int32_t>(packet.bytes.size()) - h.headerBytes;
  int32_t at = 0;
  int32_t resetBytes = 0;
  if (h.reset) {
    if (size < 5) return false;
    const uint8_t* rd = payload;
    // High byte first: 0x01 0x40 is 320.
    st.bitRate = (rd[2] << 8) | rd[3];
    st.mono = (rd[4] & 0x08) != 0;
    st.extended = (rd[4] & 0x40) != 0;
    st.variable = (rd[4] & 0x20) != 0;
    const bool ancillary = (rd[4] & 0x10) != 0;
    st.multiStream = (rd[4] & 0x04) != 0;
    if (rd[4] & 0x83) return false;
    if (st.variable && !st.extended) return false;
    if (ancillary && h.version != 3) return false;
    // Several RDS streams add three meter bytes to the reset data; a zero among them says that the
    // stream is absent.
    at = st.multiStream ? 8 : 5;
    if (size < at) return false;
    out.rdsMeters[0] = rd[1];
    for (int32_t k = 1; k < 4; ++k) {
      out.rdsMeters[k] = st.multiStream ? rd[4 + k] : 0;
      st.rdsPresent[k] = out.rdsMeters[k] != 0;
    }
    // Must be set before load is called below, since withCodec picks the codec by it.
    st.latchedVersion = h.version;
    st.noiseCode = 1;
    st.maximum = 0;
    auto variableFields = [&](const uint8_t* f) {
      st.noiseCode = f[0];
      st.maximum = (f[1] << 8) | f[2];
    };
    // Extended coding: version 3's block without its two runs of zero
    // bytes; version 4's after the three bytes of the variable-rate fields.
    uint8_t block[kStateBlockBytes] = {};
    const uint8_t* from = payload + at;
    int32_t available = size - at;
    int32_t blockBytes = 0;
    if (h.version == 4) {
      if (st.extended) {
        if (available < 3) return false;
        variableFields(from);
        at += 3;
        from += 3;
        available -= 3;
      }
    } else {
      blockBytes = st.extended && h.version == 3 ? 28 : kStateBlockBytes;
      if (available < blockBytes) return false;
      // Spreads the 28 bytes back over the 36 that load expects. Bytes 12 to 15 and 30 to 33 stay
      // zero, and the mean squares and factors return to 16, 17, 34 and 35.
      if (blockBytes == 28) {
        std::memcpy(block, from, 12);
        std::memcpy(block + 16, from + 12, 14);
        std::memcpy(block + 34, from + 26, 2);
      } else {
        std::memcpy(block, from, kStateBlockBytes);
      }
      // Behind the state block come the variable-rate fields and then the ancillary bytes, whose
      // count is sent low byte first. An extended variable version 3 packet with one RDS stream
      // has its block at 5 to 32 and the fields at 33 to 35.
      int32_t behind = at + blockBytes;
      if (st.variable) {
        if (size < behind + 3) return false;
        variableFields(payload + behind);
        behind += 3;
      }
      if (ancillary) {
        if (size < behind + 2) return false;
        const int32_t count = payload[behind] | (payload[behind + 1] << 8);
        behind += 2;
        if (count == 0 || size < behind + count) return false;
        out.ancillary.assign(payload + behind, payload + behind + count);
        behind += count;
      }
      from = block;
      available = kStateBlockBytes;
      blockBytes = behind - at;
    }
    out.noiseCode = st.variable ? st.noiseCode : 0;
    out.maximum = st.variable ? st.maximum : 0;
    const int32_t used =
        st.withCodec([&](auto& codec) { return codec.load(from, available, st.reset()); });
    if (used < 0) return false;
    st.reservoir = 0;
    st.joined = true;
    at += h.version == 4 ? used : blockBytes;
    // Kept so that the reset data can be left out of the bits charged at the end.
    resetBytes = at;
    out.reset = true;
  } else if (h.resetData) {
    // A partial reset: the state block alone, for a receiver that joined.
    if (!st.joined || h.version != 4) return false;
    const int32_t used =
        st.withCodec([&](auto& codec) { return codec.load(payload, size, st.reset()); });
    if (used < 0) return false;
    st.reservoir = 0;
    at = resetBytes = used;
    out.partialReset = true;
  }
  if (!st.joined) return false;
  if (!h.ancillary.empty()) out.ancillary = h.ancillary;
  const int32_t x = st.multiStream ? 1 : 0;
  if (size < at + 2 + x) return false;
  // A 16-bit fraction of a cycle: 0x40 0x00 gives 0.25.
  out.pilotPhase = ((payload[at] << 8) | payload[at + 1]) / 65536.0;
  if (x) {
    if (payload[at + 2] & 0x3F) return false;
    out.pilotCycles = payload[at + 2] >> 6;
  }
  at += 2 + x;
  // The RDS streams: status, clock phase (10 bits with several streams),
  // bits.
  const int32_t phaseBits = st.multiStream ? 10 : 16;
  for (int32_t k = 0; k < 4; ++k) {
    if (!st.rdsPresent[k]) continue;
    if (size < at + 1) return false;
    const int32_t bits = payload[at] & 63;
    // Each stream is rounded up to whole bytes. 13 bits take (8 + 16 + 13 + 7) / 8 = 5 bytes with
    // the long phase and 4 with the short one.
    const int32_t bytes = (8 + phaseBits + bits + 7) / 8;
    if (size < at + bytes) return false;
    BitReader reader(payload + at, bytes);
    reader.read(8);
    out.rdsPresent[k] = true;
    out.rdsPhase[k] = static_cast<double>(reader.read(phaseBits)) / (1 << phaseBits);
    for (int32_t i = 0; i < bits; ++i) {
      out.rdsStream[k].push_back(static_cast<uint8_t>(reader.read(1)));
    }
    at += bytes;
  }
  out.rdsBits = static_cast<int32_t>(out.rdsStream[0].size());
  out.rds = out.rdsStream[0];
  out.rdsClockPhase = out.rdsPhase[0];
  if (size < at + 1) return false;
  // Five input samples make one codec sample: a block of 2040 gives m = 408.
  const int32_t m = h.sampleCount * kCodecRate / kInputRate;
  if (m <= 0 || m > kMaxCodecBlock) return false;
  // Without a reset of its own version a packet would meet the state of another codec.
  if (h.version != st.latchedVersion) return false;
  const int32_t width = st.withCodec([](auto& codec) { return codec.escapeWidth(); });
  // Mono sends one main plane for both channels, so that plane has twice the rate to itself: 320
  // becomes 640. The value goes into building the histogram code.
  const int32_t p = st.bitRate * (st.mono ? 2 : 1);
  std::vector<int32_t> codes(3 * m, 0);
  BitReader r(payload + at, size - at);
  auto read = [&](int32_t n, int32_t* to) {
    if (h.version == 0) return readLegacyBlock(r, st.bitRate, width, n, to);
    return h.version == 4 ? readPredefinedBlock(r, width, n, to)
                          : readHistogramBlock(r, h.version, p, width, n, to);
  };
  if (st.mono) {
    if (!read(m, codes.data())) return false;
    std::copy(codes.begin(), codes.begin() + m, codes.begin() + m);
  } else if (h.separate) {
    if (!read(m, codes.data())) return false;
    // The second channel's block starts at a whole byte: bit 13 moves to 16, while 16 stays.
    r.bit = (r.bit + 7) / 8 * 8;
    if (!read(m, codes.data() + m)) return false;
  } else if (!read(2 * m, codes.data())) {
    return false;
  }
  r.bit = (r.bit + 7) / 8 * 8;
  // With sideZero nothing is sent and the third plane keeps the zeros it was created with.
  if (!h.sideZero && !read(m, codes.data() + 2 * m)) return false;
  // Rebuild the samples with the codec's kernels.
  out.timeStamp = h.timeStamp;
  out.main1.resize(m);
  out.main2.resize(m);
  out.side.resize(m);
  float energy = 0.0f;
  if (!st.withCodec([&](auto& codec) { return codec.rebuild(codes.data(), m, out, energy); })) {
    return false;
  }
  // The same rate control as the sender, from the packet's length.
  st.withCodec([&](auto& codec) {
    // Runs after rebuild, because the new factors apply from the next block. The charge is the
    // packet without its reset data: 400 bytes with 41 of reset data are 8 * 359 = 2872 bits. The
    // level is the root mean square over the 2 * m samples of both main channels.
    const RateStep step = rateControlStep(st.latchedVersion, codec.controlRate(), m, kCodecRate,
                                          8 * static_cast<int64_t>(packet.fullLength - resetBytes),
                                          st.reservoir, codec.variable);
    codec.adapt(step.charged, step.budget, m, std::sqrt(energy / static_cast<float>(2 * m)));
  });
  return true;
}

}  // namespace quillon::testdecoder
