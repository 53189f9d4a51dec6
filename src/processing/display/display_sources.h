#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dsp/ring_sample.h"
#include "fm/bs412/bs412_history.h"
#include "processing/display/stereo_analysis.h"

namespace quillon {

// What the live displays read of the processing instance. The processing
// side fills these records or adapts its own objects to them; the displays
// read counters, flags and result areas without a lock. Kept free of the
// parameter classes so that the processing side can implement them.

struct MeterTrace;
struct PresetStoreAccess;
struct MeterTraceSet;
struct FilterDesign;
class CurveAnalyser;
class Tilt;

// What a scope reads of a signal tap the processing side fills: a ring of
// samples stored divided by a decimation step, with per reader slot and view
// a write count and a count of samples not yet taken. The processing side
// implements it over its taps; every call is lock-free.
class ScopeTap {
 public:
  virtual ~ScopeTap() = default;
  virtual float rate() const = 0;  // samples per second
  virtual int32_t step() const = 0;
  virtual int32_t length() const = 0;
  virtual int32_t writeCount(int32_t view, int32_t slot) const = 0;
  virtual int32_t available() const = 0;
  // Asks the tap to keep at least `samples` of history.
  virtual void request(int32_t samples) = 0;
  // Takes the samples written since the last take (-1: start over).
  virtual int32_t takePending(int32_t view, int32_t slot) = 0;
  virtual void restart(int32_t view, int32_t slot) = 0;
  // Copies `count` samples (multiplied back by the step) that end `delay`
  // samples before the view's write count; false while the tap resets.
  virtual bool copy(int32_t view, int32_t slot, float* dest, int32_t count, int32_t delay) = 0;
  // The stored (divided) sample at a ring index of the first channel, the
  // ring's write position, the position the outputs deliver now and the
  // distance (in steps) within which the level record clamps to 16 bits.
  virtual float ringSample(int32_t index) const = 0;
  virtual int32_t writePosition() const = 0;
  virtual int32_t secondPosition() const = 0;
  virtual int32_t clampLimit() const = 0;
};

// What the analyser displays read of their sources in the processing
// instance. The processing side fills these records (or adapts its own
// objects to them); the displays read counters, flags and result areas
// without a lock and clear the sources' changed bytes themselves.

// The audio spectrum: per channel a ring of 512 spectra (kSpectrumStride
// floats each: up to 527 values, then the value count) and a ring of 512
// level values, and a count of spectra written (the source's own, or the
// producer's it points at); spectrum (count - 1) mod 512 is the newest.
struct SpectrumSource {
  static constexpr int32_t kRing = 512;
  static constexpr int32_t kStride = 528;
  std::atomic<int32_t> updateCount{0};
  const std::atomic<int32_t>* producerCount = nullptr;
  const float* spectra[2] = {};
  const float* levels[2] = {};
  int32_t count() const {
    return (producerCount ? *producerCount : updateCount).load(std::memory_order_acquire);
  }
  // Whether the ring's row of running number `row` is finished and not yet
  // taken again when the producer's count is `now`: the producer writes the
  // row of its count and may move on to the next while a view reads, so the
  // two oldest positions of a whole ring are never read.
  static bool rowReadable(int32_t row, int32_t now) { return row < now && row > now - kRing + 1; }
  // A row's values and count into `out` (kStride floats), each one relaxed
  // load: a producer that runs ahead of a slow view writes a row's place
  // again while the view takes it.
  static void copyRow(const float* row, float* out) {
    for (int32_t k = 0; k < kStride; ++k) out[k] = loadRingSample(row, k);
  }
  // A producer that finishes its rows out of order (frames on several
  // threads) marks each when it is whole: such a row is read only then.
  const std::atomic<int32_t>* rowsFinished = nullptr;
  const std::atomic<uint8_t>* marksRows = nullptr;
  bool rowFinished(int32_t row, int32_t now) const {
    if (!rowReadable(row, now)) return false;
    if (rowsFinished == nullptr || marksRows == nullptr ||
        !marksRows->load(std::memory_order_relaxed))
      return true;
    return rowsFinished[row & (kRing - 1)].load(std::memory_order_acquire) == row;
  }
};

// The RF analyser: the current spectrum, the peak spectrum, a counter.
struct RfSource {
  float current[256] = {};
  float peak[256] = {};
  std::atomic<int32_t> updateCount{0};
};

// A source that only says "new picture": the phase rotator (which also
// recomputes its curve on request) and the pre-clip stage.
struct CurveSource {
  std::function<void()> recompute;
  std::atomic<uint8_t> changed{0};
  // The curve's table when it has one (the phase rotator's phase per bin,
  // half turns in -1 .. 1) and the count of its entries that are drawn.
  const float* table = nullptr;
  const int32_t* tableCount = nullptr;
};

// The multiband stage's band display source: the changed byte, the band
// settings (count and one byte per band), and what the band canvases draw:
// the stage's rate (nothing is drawn while it is 0 or less), its second
// curve set (drawn when above 0), the level of the top row, the reference
// colour (0xRRGGBB) that picks dark or light curves, and per set and band
// `responseCount` response values at the frequencies k x rate / count.
struct BandSource {
  std::atomic<uint8_t> changed{0};
  int32_t bandCount = 0;
  uint8_t bands[9] = {};
  float sampleRate = 0.0f;
  float secondSet = 0.0f;
  float referenceLevel = 1.0f;
  uint32_t referenceColour = 0;
  int32_t responseCount = 0;
  const float* responses[2][9] = {};
};

// The RDS encoder's texts with their changed flags and its update counter.
class RdsTexts {
 public:
  virtual ~RdsTexts() = default;
  virtual std::string currentPs(bool* changed) = 0;
  virtual std::string currentRt(bool* changed) = 0;
  virtual std::string latestClockTime(bool* changed) = 0;
  virtual int32_t updateCount() = 0;
};

// The point buffers of a slow waveform display and the count of points the
// processing side filled.
// The declipper's scope arrays as its page's scopes read them: the valid
// length, the arrays (peak search, shown signal, markers, two veil curves)
// and one new-data byte per view. The processing side rewrites the arrays
// every frame without a lock: both sides go through relaxed accesses (a
// torn window lasts one frame); a view's byte is stored after the arrays
// with release and taken with acquire.
struct SlowWaveSource {
  const int32_t* count = nullptr;
  float* buffers[5] = {};
  uint8_t* ready = nullptr;
};

// Hands each display item of the settings tree the source it shows, by the
// item's id (and, for two-tap scopes and two-analyser curves, which one).
// Every answer may be null: the display then shows nothing. This base is
// the null provider used where no processing instance exists (tests, a
// model built before its processing).
class DisplaySources {
 public:
  virtual ~DisplaySources() = default;
  virtual MeterTrace* meter(int32_t) { return nullptr; }
  virtual MeterTraceSet* meterSet(int32_t) { return nullptr; }
  virtual ScopeTap* scopeTap(int32_t, int32_t) { return nullptr; }
  virtual Bs412History* bs412History(int32_t) { return nullptr; }
  virtual StereoAnalysis* stereoAnalysis(int32_t) { return nullptr; }
  virtual SpectrumSource* spectrum(int32_t) { return nullptr; }
  virtual RfSource* rf(int32_t) { return nullptr; }
  virtual CurveSource* curve(int32_t) { return nullptr; }
  virtual BandSource* bands(int32_t) { return nullptr; }
  virtual RdsTexts* rdsTexts(int32_t) { return nullptr; }
  virtual PresetStoreAccess* presetStore() { return nullptr; }
  virtual CurveAnalyser* curveAnalyser(int32_t, int32_t) { return nullptr; }
  // The curve block a parametric equaliser starts from (null: a flat one).
  virtual const FilterDesign* peqDefaults(int32_t) { return nullptr; }
  virtual SlowWaveSource slowWave(int32_t) { return {}; }
  // The byte the processing side sets on a new measurement.
  virtual uint8_t* newDataFlag(int32_t) { return nullptr; }
  virtual Tilt* tilt(int32_t) { return nullptr; }
  // The stereo channel a spectrum display shows (-1: none).
  virtual int32_t spectrumChannel(int32_t) { return 0; }
};

// The provider that answers null for everything.
DisplaySources& noDisplaySources();

// A spectrum analysis whose band levels a curve display draws behind its
// curve: per view a write counter (it moves on as the view's samples do)
// and the ring length it wraps at, and the 33 third-octave band levels of
// what the view hears, `delaySeconds` back, on the analyser's logarithmic
// scale (6 ln(1 + sqrt(E)) of a band's energy E; a full-scale tone reads
// about 108) less `reference`. The curve displays pass 108 - 4 x the
// curve's range and draw a level of that reference as the full height.
class CurveAnalyser {
 public:
  virtual ~CurveAnalyser() = default;
  virtual int32_t writeCounter(int32_t view) = 0;
  virtual int32_t ringLength() = 0;
  virtual void readBands(int32_t view, float delaySeconds, float reference, float levels[33]) = 0;
};

// The band analyser a display host keeps (the web server and the main
// window make one each): the 33 third-octave band levels of what view
// `view` hears from `tap`, `delaySeconds` back, on the analyser's
// logarithmic scale less `reference`.
class DisplayAnalyser {
 public:
  virtual ~DisplayAnalyser() = default;
  virtual void readBands(int32_t view, ScopeTap& tap, float delaySeconds, float reference,
                         float bands[33]) = 0;
};

// The processing side installs the maker of its analysers once at start;
// a host then makes its own with createDisplayAnalyser, which leaves the
// holder empty while no maker is installed.
using DisplayAnalyserMaker = DisplayAnalyser* (*)();
void setDisplayAnalyserMaker(DisplayAnalyserMaker maker);
void createDisplayAnalyser(std::unique_ptr<DisplayAnalyser>& holder);

}  // namespace quillon
