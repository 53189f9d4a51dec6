#pragma once
// A sine whose frequency is a whole number of hertz (or of half, quarter ...
// hertz) at a whole-number rate repeats exactly every so many samples: one
// period computed once gives every sample, each sample's phase reduced in
// integers (so a sample minutes in is as exact as the first; a phase
// computed in double from the sample's number loses bits as it grows). The
// fixtures that feed minutes of tone take their samples here instead of
// calling sin per sample: under the ARM emulator those calls were a quarter
// of the longest tests' time.
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace quillon {

class ToneTable {
 public:
  // sin(2 pi hz n / rate + phase) for sample n; a frequency with no short
  // period (or a rate that is not whole) is computed per sample.
  ToneTable(double hz, double rate, double phase = 0.0) : hz_(hz), rate_(rate), phase_(phase) {
    for (int64_t d = 1; d <= 16; d *= 2) {
      const double f = hz * static_cast<double>(d), r = rate * static_cast<double>(d);
      if (f != std::floor(f) || r != std::floor(r) || f < 0.0 || r <= 0.0 || r > 1e12) continue;
      const auto fi = static_cast<int64_t>(f), ri = static_cast<int64_t>(r);
      const int64_t period = ri / std::gcd(fi, ri);
      if (period > kMaxPeriod) break;
      table_.resize(static_cast<size_t>(period));
      inverse_ = 1.0 / static_cast<double>(period);
      for (int64_t k = 0; k < period; ++k)
        table_[static_cast<size_t>(k)] =
            std::sin(2.0 * kPi * static_cast<double>(k * fi % ri) / r + phase);
      break;
    }
  }

  double at(int64_t n) const {
    if (table_.empty()) return std::sin(2.0 * kPi * hz_ * static_cast<double>(n) / rate_ + phase_);
    const auto period = static_cast<int64_t>(table_.size());
    // While the sample number fits in 32 bits (12 hours at 48 kHz) the
    // remainder comes from a quotient in double, at most one off, set right
    // with one step: 32-bit ARM has no division instruction, and its
    // library's 64-bit (and even 32-bit) remainder was a third of the
    // longest tone-fed tests' time under the emulator. The same index.
    if (n >= 0 && n <= INT32_MAX) {
      const auto u = static_cast<uint32_t>(n);
      const auto q = static_cast<int64_t>(static_cast<uint32_t>(static_cast<double>(u) * inverse_));
      int64_t k = static_cast<int64_t>(u) - q * period;
      if (k < 0) k += period;
      if (k >= period) k -= period;
      return table_[static_cast<size_t>(k)];
    }
    int64_t k = n % period;
    if (k < 0) k += period;
    return table_[static_cast<size_t>(k)];
  }

  // Samples in the table (0: computed per sample).
  size_t period() const { return table_.size(); }

 private:
  static constexpr double kPi = 3.14159265358979323846;
  static constexpr int64_t kMaxPeriod = 1 << 20;
  double hz_, rate_, phase_;
  double inverse_ = 0.0;  // 1 / the period
  std::vector<double> table_;
};

}  // namespace quillon
