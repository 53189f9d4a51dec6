#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/filter_design.h"
#include "params/objects/valued.h"
#include "processing/display/display_sources.h"

namespace quillon {

struct CurveBlock;

// A frequency curve of up to 256 points edited as a whole (equaliser
// curves, "Maximum distortion per frequency"), held in filter-design
// records; one settings entry per point.
class PPeq : public ValuedParameter<FilterDesign*> {
 public:
  static constexpr ItemClass kItemClass = ItemClass::Curve;
  using ItemClassRoot = PPeq;

  PPeq(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, uint8_t curveKind,
       const FilterDesign* defaults, CurveAnalyser* analyserA, CurveAnalyser* analyserB,
       const char* key, const TextPair* sectionNames, const TextPair* entryNames, const char* name);
  ~PPeq() override;

  const char* variantText(int32_t view, int32_t) override { return viewTextf(view, "%s", ""); }
  const char* formatValue(int32_t view, FilterDesign*) override {
    return viewTextf(view, "%s", "");
  }
  const char* liveValueText() override { return "peq"; }
  bool isOwnKind() override { return kind == TYPE_PEQ; }
  bool equals(FilterDesign* a, FilterDesign* b) override;
  void assign(FilterDesign** dst, FilterDesign* src) override;
  bool setValue(FilterDesign* source) override;
  // Takes the points of a settings block (pass A); true when one changed.
  bool setValue(const CurveBlock& block);
  FilterDesign* parseValue(const char*) override { return nullptr; }
  FilterDesign* fromFloat(float) override { return nullptr; }
  bool setFromText(const char*) override { return false; }
  bool setFromFloat(float) override { return false; }
  void applyJson(RemoteRequest*, const char*) override {}
  int valueCount() override { return pointCount; }
  bool hasValue() override { return pointCount != 0; }
  const char* entryName(int32_t index) override;
  const TextPair* entryPair(int32_t index) override;
  const char* settingValueText(int32_t index, int32_t legacy, SettingTextArea& area) override;
  int loadSetting(int32_t index, const char* text) override;
  float valueAsFloat(int32_t index) override;
  int applyFloatValue(int32_t index, float x) override;
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  bool pendingWidgetUpdate(int32_t view) override;
  bool peekWidgetUpdate(int32_t view) override { return viewPending.test(view); }
  void touchView(int32_t view) override;

  // Sets one point (internal unit); true when it changed.
  bool setFloatAt(int32_t index, float value);
  void copyPoints(FilterDesign* destination);
  // Copies the points and the change count into a settings block (pass B).
  void copyCurveBlock(CurveBlock* destination);
  // Refreshes the shown response; `force` asks for a redraw. Mode
  // kRefreshSettle (value pass B's) ends a pending forced redraw;
  // kRefreshKeep (the state passes', setView's and value pass A's) keeps it
  // pending until such a pass.
  static constexpr int32_t kRefreshKeep = 1;
  static constexpr int32_t kRefreshSettle = 2;
  void updateResponse(int32_t mode, bool force);
  // The display view in which an equaliser display draws its curve.
  static constexpr int32_t kCurveView = 4;
  // Sets the display's view (the enable pass does, each run): in the curve
  // view the curve is brought up to date, recomputed when `refresh` is
  // set; such a forced refresh stays pending until a value pass settles
  // it. Other views show nothing of a curve.
  void setView(int32_t view, bool refresh);
  void setResponseFloor(float levelDb);
  // The response as a display draws it, with the rate it was computed at
  // (0 before the first).
  struct ShownResponse {
    float rate;
    float values[FilterDesign::kDisplayValues];
  };
  // Copies the last published response whole: the passes publish it while
  // the window and the web read it without the pass lock. False when a
  // publish kept overlapping the copy; the values may then mix two
  // responses, and the notice of the newer one follows.
  bool readResponse(ShownResponse* out) const;
  // The display option of a curve: 1 shows it disabled (its parametric
  // settings are off). Notifies the views only on a change.
  void setDisplayOption(uint8_t disabled);
  // The frequency in Hz that point i stands for.
  static int32_t pointFrequency(int32_t index, int32_t count);
  // The reference the band levels are read against, 108 - 4 x the range:
  // a band that level above it fills the bars' whole height.
  float spectrumReference() const;
  // How far back a view's band analysis reads (the session's delay).
  float analysisDelay(int32_t view) const;

  // The band analyses drawn behind the curve (the equaliser's: its input
  // and its output); either may be null.
  CurveAnalyser* analyserA;
  CurveAnalyser* analyserB;
  int32_t pointCount;
  uint8_t curveKind;
  uint8_t designOption;
  char entryNameBuffer[128];
  TextPair entryPairBuffer;
  // The passes' working response (under the pass lock); a display reads the
  // published copy through `readResponse`.
  float response[2112];
  // The rate the response was computed at; written by the passes, read by
  // the window without the pass lock (loadValue).
  float responseRate = 0.0f;
  uint8_t responsePending = 0;
  int32_t analyserSeenA[kViewCount] = {};
  int32_t analyserSeenB[kViewCount] = {};
  ViewFlags viewPending{0};
  uint8_t displayDisabled = 0;
  // Some settings files name point 212 of a 256-point curve "6299 Hz"
  // rather than "6298 Hz": once such a file is loaded the point keeps that
  // name, also for later saves.
  static constexpr int32_t kRenamedPoint = 212;
  bool renamedPointKey = false;

 private:
  // Publishes `response` and `rate` as the shown response.
  void publishResponse(float rate);
  // Runs `read` on the shown response (which reads each field with
  // shownValue) until it ran over no publish; false when publishes kept
  // overlapping it.
  template <typename Read>
  bool readShown(Read&& read) const;
  static float shownValue(const float& value);
  // Stores point i of `live` and records the change; true when it differed.
  bool storePoint(int32_t index, float value);
  // Takes the first pointCount points; true when one changed.
  bool setPoints(const float* points);
  void appendCanvas(const CanvasRequest& canvas, bool send, int16_t* out, int32_t* pos);
  bool advanced(CurveAnalyser* analyser, int32_t* seen, int32_t view);

  // The published response: odd while a publish is under way. Its values
  // are accessed one atomic at a time.
  std::atomic<uint32_t> shownSequence_{0};
  ShownResponse shown_{};
};

}  // namespace quillon
