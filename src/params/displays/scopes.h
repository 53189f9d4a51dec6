#pragma once

#include <cstdint>

#include "params/displays/canvas.h"
#include "params/displays/linked_span.h"
#include "processing/display/display_sources.h"

namespace quillon {

// The level of the latest 1024 samples of a tap as a fraction of full
// scale (the JSON record of the scopes).
float tapLevel(const ScopeTap& tap);

// What one view has of a scope's window.
struct ScopeReader {
  float delay = 0.0f;
  int32_t points = 0;
  int32_t position = 0;  // ring index where the view's window starts
  int32_t pending = -1;
  bool ready = false;
  int32_t markShift = 0;
};

class PWave;

// What the window's waveform scope reads of one view of a scope: a window
// onto that view's reader, so the window and the web share one per-view
// state (its points, the points added since the last take, the marks).
struct WaveViewRecord {
  PWave* owner = nullptr;
  int32_t view = 0;

  float timeValue() const;
  // Points across the scope at the current window.
  int32_t points() const;
  // Points added since the previous take (-1: start over); the take
  // leaves 0 behind, as a web reply does after it drew.
  int32_t takeNewPoints();
  // The second signal is read for this view (its rate fits the first's).
  bool secondShown() const;
  // The second signal runs at 1 / 2^shift of the point rate; set by
  // PWave::readSamples.
  int32_t rateShift() const;
};

// The waveform scope (kind 44 from the builder). Its value is the time
// window in seconds (0.0025 .. 10), shared along a link chain; a second
// tap carries marks drawn as red areas.
class PWave : public LinkedSpan {
 public:
  PWave(Model* model, uint32_t maskA, uint32_t maskB, float window, int32_t id, int32_t kind,
        ScopeTap* tap, ScopeTap* secondTap, PWave* link, bool hasSecondTap, bool disabledFlag,
        bool fixedReadWindow, const char* name, const char* key, const TextPair* sections,
        const TextPair* entries);

  bool validate(float x) override { return x >= 0.0025f && x <= 10.0f; }
  const char* formatValue(int32_t view, float window) override;
  bool isOwnKind() override;
  const char* liveValueText() override;
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void touchView(int32_t view) override;
  void writeJson(RemoteRequest* request, std::string& reply) override;

  // Zooms the master's window by `factor` when every scope of the chain
  // may be edited from a web view.
  bool zoomBy(int32_t view, float factor);
  bool zoomLimited();
  virtual int32_t disabledState();
  int32_t pointsForWindow(float window) const;
  // The ring index where view `view`'s window starts: its delay and its
  // window (a fixed 0.1 s for a fixed read window) before the view's
  // write count.
  int32_t readPosition(int32_t view);
  // Reads the canvas triples (and a zoom word) of a request into `list`.
  int applyCanvasRequest(int32_t view, const int32_t* words, int32_t count, CanvasList& list);
  // The web record of a view with its canvases, drawn in `canvas`.
  void appendRecord(int32_t view, const CanvasList& list, ScopeCanvas& canvas, int16_t* out,
                    int32_t* pos);
  void runReader(int32_t view);

  // The window's readers. A second signal exists at all (whether a view
  // reads it is the view record's secondShown).
  bool hasSecondTrace() const { return hasSecondTap && secondTap != nullptr; }
  // Every frame redraws the whole window over a fading trace: short
  // windows of a scope that asks for it.
  bool isPersistent() { return disabledState() == 1; }
  bool isAtMinimumSpan() { return zoomLimited(); }
  WaveViewRecord viewRecord(int32_t view) { return {this, view}; }
  // Fills first[i] (and second[i >> shift] when the view shows the second
  // signal and `second` is given) for the points max(keep - 1, 0) ..
  // points - 1 of the view's window, as the web canvas reads them; stores
  // the rate shift in the view's reader. False (the buffers untouched)
  // without a tap or while the tap resets.
  bool readSamples(int32_t view, float* first, float* second, int32_t points, int32_t keep);

  ScopeReader readers[kViewCount];
  bool hasSecondTap;
  ScopeTap* tap;
  ScopeTap* secondTap;
  bool disabledFlag;
  int32_t lastWriteCount[kViewCount] = {};
  int32_t tapSlot = 0;
  float viewDelay[kViewCount] = {};
  bool fixedReadWindow;
  float lastWindow[kViewCount];
  CanvasList canvasRequests[kViewCount];

 private:
  bool ensureAvailable(ScopeTap* t, int32_t n, float delay);
  virtual bool prepare();
  // Copies points `from` .. points - 1 of the view's window (and the marks
  // under them when `marks` is given); sets the view's rate shift.
  bool copyWindow(int32_t view, float* samples, float* marks, int32_t points, int32_t from);
  void drawCanvas(int32_t view, const CanvasRecord& c, ScopeCanvas& canvas, int16_t* out,
                  int32_t* pos);
  char liveText[8] = {};
};

// The goniometer (kind 20): X and Y taps, a fixed 0.01 s window.
class PGonio final : public PWave {
 public:
  PGonio(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, ScopeTap* x, ScopeTap* y,
         uint8_t flag);
  const char* formatValue(int32_t, float) override { return ""; }
  bool isOwnKind() override { return kind == TYPE_GONIO; }
  int32_t disabledState() override { return flag; }
  // The view's window of both taps, x from the first and y from the
  // second, n samples each ending the view's delay before its write count.
  // A tap that resets leaves its buffer as it was; false then.
  bool readPair(int32_t view, float* x, float* y, int32_t n);

  uint8_t flag;
  // The window's tinted zone outside the stereo rhombus: off unless asked
  // for, and how far in it reaches (1: only the corners).
  uint8_t zone = 0;
  float zoneFactor = 0.7f;

 private:
  bool prepare() override { return false; }
};

// The drawing context of the calling web worker (one per thread).
ScopeCanvas& workerCanvas();

// The composite-signal spectrum (kind 27): a fixed window of 2048 samples
// for the GUI and, for the web client, the spectrum of the last 8192
// samples up to `maxFrequency`, drawn as filled level spans.
class PMpx final : public PWave {
 public:
  PMpx(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, ScopeTap* tap,
       int32_t maxFrequency, uint8_t flag);
  ~PMpx() override;

  const char* formatValue(int32_t, float) override { return ""; }
  bool isOwnKind() override { return kind == TYPE_MPX; }
  int32_t disabledState() override { return flag; }
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void touchView(int32_t view) override;
  void setMaxFrequency(int32_t hz) { maxFrequency = hz; }
  // Bins drawn over a canvas: those up to maxFrequency, at most half the
  // transform.
  int32_t binCount() const;
  void appendSpectrumRecord(int32_t view, const CanvasList& list, ScopeCanvas& canvas, int16_t* out,
                            int32_t* pos);
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  // Draws the spectrum of `samples` (8192 of them) into `canvas`.
  void drawSpectrum(const float* samples, int32_t width, int32_t height, ScopeCanvas& canvas);

  // Floats of the work area readSpectrum needs.
  static constexpr int32_t kSpectrumWorkFloats = 40960;
  static constexpr int32_t kSpectrumBins = 4096;
  // The spectrum view `view` sees now: the window the web record transforms
  // (same delay, same windowed 8192-point transform), as magnitudes in
  // work[1 .. 4096] for bins 0 .. 4095, with work[0] and work[4097 .. 4099]
  // zero so that a three-bin sum centred on any bin stays inside. The rest
  // of `work` is scratch. False (all magnitudes zero) without a tap.
  bool readSpectrum(int32_t view, float* work);
  // The sample rate of what the bins divide: the tap's rate over its step
  // (0 without a tap).
  float binRate() const;

  int32_t maxFrequency;
  uint8_t flag;
  // Past spectra fade out in the window's picture instead of vanishing.
  bool persistent = true;

 private:
  bool prepare() override { return false; }
  // Copies the 8192 samples a view's spectrum transforms.
  void copyWindow(int32_t view, float* samples);
};

// The slow waveform (kind 8): up to 512 points the processing side writes
// into the builder's buffers, with a per-view flag for new data.
class PDcWave final : public Parameter {
 public:
  static constexpr int32_t kMaxPoints = 512;

  PDcWave(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, const int32_t* count,
          float* const buffers[5], uint8_t mode, uint8_t statusFlag, uint8_t third,
          uint8_t* ready = nullptr);

  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void touchView(int32_t view) override;
  int32_t pointCount() const;
  // The arrays' valid length as the processing side last wrote it.
  int32_t filledLength() const;
  // Point `index` of buffer 0..4 (0 where the buffer is missing), read as
  // the processing side writes it: relaxed.
  float pointAt(int32_t buffer, int32_t index) const;
  void appendRecord(int32_t view, const CanvasList& list, ScopeCanvas& canvas, int16_t* out,
                    int32_t* pos);
  // Copies the points the renderer draws into the canvas buffers: with the
  // mode byte, a window centred on the largest value of the first buffer.
  void copyPoints(ScopeCanvas& canvas);
  // The index a window of 2 x half points centres on: the first largest
  // positive value of the peak-search buffer among the indexes a window can
  // centre on, the middle of the filled length when none is positive (or no
  // window fits). Both clients' windows centre here.
  int32_t peakCentre(int32_t half) const;

  ScopeReader readers[kViewCount];
  uint8_t mode;
  uint8_t statusFlag;
  uint8_t third;
  float* buffers[5];
  const int32_t* count;
  // The processing side's new-data byte per view (shared by every scope of
  // the declipper): the first of them refreshed for a view takes it and
  // hands the news to all of the session's slow waveforms.
  uint8_t* ready;
  std::atomic<uint8_t> newData[kViewCount] = {};
  CanvasList canvasRequests[kViewCount];
};

}  // namespace quillon
