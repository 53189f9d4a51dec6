#pragma once

#include <cstdint>

#include "params/displays/canvas.h"
#include "params/displays/linked_span.h"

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
};

// What one view has of a scope's window.
struct ScopeReader {
  float delay = 0.0f;
  int32_t points = 0;
  int32_t pending = -1;
  bool ready = false;
  int32_t markShift = 0;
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

  // Zooms the master's window by `factor` when every scope of the chain
  // may be edited from a web view.
  bool zoomBy(int32_t view, float factor);
  bool zoomLimited();
  virtual int32_t disabledState();
  int32_t pointsForWindow(float window) const;
  // Reads the canvas triples (and a zoom word) of a request into `list`.
  int applyCanvasRequest(int32_t view, const int32_t* words, int32_t count, CanvasList& list);
  // The web record of a view with its canvases, drawn in `canvas`.
  void appendRecord(int32_t view, const CanvasList& list, ScopeCanvas& canvas, int16_t* out,
                    int32_t* pos);
  void runReader(int32_t view);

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

  uint8_t flag;

 private:
  bool prepare() override { return false; }
};

// The drawing context of the calling web worker (one per thread).
ScopeCanvas& workerCanvas();
