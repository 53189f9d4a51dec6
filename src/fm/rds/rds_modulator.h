#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

class RdsEncoder;

// The carrier generator's running state: pilot phase, RDS carrier offset,
// and the four data streams' symbol positions and amplitudes.
struct CarrierClock {
  double phase;              // pilot cycles, 0 <= phase < 4
  double increment;          // pilot cycles per sample: 19000 / rate
  float offset;              // phase offset of the RDS carriers, radians
  int32_t streamCount[4];    // sample position within the stream's current bit
  float streamAmplitude[4];  // the stream's current differential symbol, -1 or +1
  int32_t symbolPeriod;      // samples of one RDS bit: 16 pilot cycles, rounded
  // sin(2 pi k / symbolPeriod) for k < symbolPeriod (when it fits).
  static constexpr int32_t kMaxSymbolTable = 1024;
  float symbolShape[kMaxSymbolTable];
};

void initCarrierClock(CarrierClock& c, float rate);

struct CarrierSample {
  float pilot;
  float subSin, subCos;
  float rds;
  float rds2[3];  // 66.5, 71.25 and 76 kHz
  float envelope[4];
};

// Samples RdsSync hands to the carrier generator: pilot, subcarrier sine,
// cosine, RDS carrier, stream-0 envelope, phase.
enum : int32_t { kRdsRingSamples = 262144, kRdsRingValues = 6 };

// The RDS modulator of an instance: the carrier clock and the RDS bit clock
// locked to it (one bit every 16 pilot cycles: 1,187.5 bit/s), with the
// differential coding of the four streams.
class RdsModulator {
 public:
  RdsModulator();
  ~RdsModulator();
  RdsModulator(const RdsModulator&) = delete;
  RdsModulator& operator=(const RdsModulator&) = delete;

  // Advances the bit clock by n pilot cycles. At cycles 4, 8, 12 and 16 of a
  // bit it takes the next data bit of streams 2, 1, 3 and 0 (from the
  // encoder, or 0 without one), codes it differentially and starts that
  // stream's symbol. Returns stream 0's current symbol, -1 or +1.
  int32_t step(int32_t pilotCycles);
  // The instance's modulator holds the ring of RdsSync (6 MB).
  void allocateRing();

  CarrierClock clock{};
  RdsEncoder* encoder = nullptr;
  float rate = 0.0f;
  int64_t pilotCycles = 0;  // cycles stepped since start
  // Precomputed carriers of the table mode (none: length 0): one whole
  // cycle of four pilot periods against the sample clock, when the rate is
  // a whole number of hertz and the cycle fits. Entry k is the sample after
  // k + 1 steps from phase 0.
  static constexpr int32_t kMaxTable = 4096;
  struct TableEntry {
    float pilot, subSin, subCos, rds;
    float rds2[3];
    int32_t cycles;  // pilot cycles passed on the step into this sample
    double phase;    // pilot cycles, 0 <= phase < 4
  };
  TableEntry* table = nullptr;
  int32_t tableLength = 0, tablePosition = 0;
  // Fills the table for `rate` (allocated with the modulator) and starts it
  // at phase 0; a rate without a cycle that fits leaves length 0.
  void buildTable(float rate);
  // The ring RdsSync fills (its only producer); the carrier step reads it
  // (null: no ring).
  float* ring = nullptr;
  std::atomic<uint32_t> ringRead{0}, ringWrite{0};

 private:
  int32_t bitCycle_ = 0;  // pilot cycles into the current bit, 0..15
  int32_t coded_[4] = {};
};

// One live carrier sample: advances the pilot phase, steps the modulator's
// bit clock by each whole pilot cycle passed, and gives the carriers and
// the streams' biphase envelopes (amplitude x sin(2 pi count / P) over the
// bit). Values are not yet scaled by the gains; with RDS off the RDS
// carriers and envelopes are 0. Returns the pilot cycles passed (0 or 1).
// Without `takeBits` the bit clock stands still (another producer, RdsSync,
// reads the encoder meanwhile).
int32_t stepLiveCarrier(RdsModulator& m, bool rdsOn, CarrierSample* out, bool takeBits = true);

// The same from the precomputed table (buildTable): exact phases, no sine
// per sample. The clock's phase follows the table.
int32_t stepTableCarrier(RdsModulator& m, bool rdsOn, CarrierSample* out, bool takeBits = true);

}  // namespace quillon
