#pragma once

// The BS.412 controller's HF and LF limiters (de-esser and de-basser): a
// programme whose highs or bass alone carry a large share of the multiplex
// power has that band held down, so the slow gain need not lower the whole
// programme for it. Each band's multiplex power (its share of the
// composite, in the unit of the BS.412 reference) is measured on the
// limiter's own output; while it stays above the band's threshold the
// band's gain falls, and it rises again once it is below. The band is cut
// by a first-order shelf (the programme outside the band passes, and no
// frequency is ever raised); the measurement uses a steeper second-order
// filter so programme outside the band does not count. The de-basser can
// take part of its reduction as a gain of the whole programme instead
// ("pumping"), which keeps the balance of the bass.
//
// Gains move once per block (the blocks of the chain overlap; the filters
// carry the state of the block's new samples only, so overlapping samples
// are filtered the same way in both blocks).

#include <cstdint>

namespace quillon {

class BandLimiters {
 public:
  // The bands' edges.
  static constexpr float kHighEdgeHz = 5000.0f;
  static constexpr float kLowEdgeHz = 150.0f;
  // How far each band's shelf may be lowered (the first-order shelf cuts
  // an octave above its edge by about half as many dB).
  static constexpr float kDeepestDb = -20.0f;

  struct Settings {
    float highLimit = 1.0f;    // the highs' largest power, reference units
    float lowLimit = 1.0f;     // the bass's largest power, reference units
    float lowCoupling = 0.0f;  // 0 bass only .. 1 whole programme
    // The bass measured as BS.1770 weighs it (its low-frequency high-pass:
    // deep bass counts less).
    bool weightLow = false;
    // The time constant (s) of a pre-emphasis the multiplex adds after this
    // stage (0: none): the highs then carry that much more of its power,
    // and their measurement is emphasised to count it.
    float highsEmphasisSeconds = 0.0f;
  };

  // Designs the filters for `rate` and clears the state.
  void setUp(float rate);
  float rate() const { return rate_; }
  void reset();

  // Runs over `n` interleaved pairs in place; `fresh` of them are new (the
  // state follows them). `inverseReference` turns a sample pair's power
  // into reference units.
  void process(const Settings& s, float* pairs, int32_t n, int32_t fresh, float inverseReference);

  // Gains (amplitude) the last block applied: the highs' shelf, the bass's
  // shelf and the whole programme's share of the de-basser.
  float highGain() const { return highGain_; }
  float lowGain() const { return lowGain_; }
  float programmeGain() const { return programmeGain_; }
  // The bands' smoothed powers as measured (reference units).
  float highPower() const { return highPower_; }
  float lowPower() const { return lowPower_; }

 private:
  // A second-order section (direct form I) of the measurement.
  struct Section {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  };
  struct SectionState {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  // A first-order section of the shelf: y = b0 x + b1 x1 - a1 y1.
  struct Pole {
    float b0 = 1, b1 = 0, a1 = 0;
  };
  struct PoleState {
    float x1 = 0, y1 = 0;
  };
  struct Channel {
    PoleState highShelf, lowShelf;
    SectionState highMeasure, lowMeasure, lowWeight;
    PoleState highEmphasis;
  };
  struct Sums {
    double high = 0.0, low = 0.0;
  };

  static float step(const Pole& p, PoleState& s, float x);
  static float step(const Section& f, SectionState& s, float x);
  void runSamples(Channel (&c)[2], float* pairs, int32_t from, int32_t to, float cutHigh,
                  float cutLow, float whole, bool weightLow, bool emphasised,
                  float inverseReference, Sums* sums) const;
  void designEmphasis(float seconds);
  float moveGain(float gain, double power, float limit, float dt) const;

  float rate_ = -1.0f;
  Pole highPole_, lowPole_;
  Section highSection_, lowSection_, lowWeighting_;
  Pole highEmphasis_;
  float emphasisSeconds_ = 0.0f;  // what highEmphasis_ was designed for
  Channel channels_[2];
  float highGain_ = 1.0f, lowGain_ = 1.0f, programmeGain_ = 1.0f;
  float highPower_ = 0.0f, lowPower_ = 0.0f;
  float smoothing_ = 1.0f;  // per second, of the measured powers
};

}  // namespace quillon
