#pragma once

#include <algorithm>
#include <cstdint>

#include "processing/fm_decoder.h"

namespace quillon {

// The FM analyser of a composite input above 120 kHz: analyser A, and in
// the instance's FM-analyser mode also B, with a selector for whose decoded
// audio replaces the main input.
struct FmAnalyserSettings {
  bool onA = false;
  bool demodulateOn = true;
  int32_t selectInputA = 1;
  int32_t monitor = 0;  // 0 stereo, 1 difference, 2 quadrature
  float pilotOffsetA = 0.0f;
  bool onB = false;
  int32_t selectInputB = 2;
  float pilotOffsetB = 0.0f;
  int32_t listenTo = 0;
  bool analyzerMode = false;
};

struct FmAnalyserRun {
  int32_t analyser;  // 0 = A, 1 = B
  bool active;       // its decoded audio replaces input group 0
};

// The analysers to run for a chunk, in order; returns their number and
// whether the chunk's main input becomes the decoded composite.
int32_t planFmAnalysers(const FmAnalyserSettings& s, FmAnalyserRun runs[2], bool* mpxInputActive);

// Input group of an analyser: 1 reads group 0; any other value group 1 when
// the chunk has channels there, else group 0.
inline int32_t fmInputGroup(int32_t select, const int32_t channels[4]) {
  return select == 1 ? 0 : (channels[1] > 0 ? 1 : 0);
}

enum : int32_t { kFmPiece = 256 };

// One analyser's filters and loop. Filter: `float processSample(float)`
// with a delay of `filterDelay` samples.
template <class Filter>
struct FmAnalyserUnit {
  Filter* pilot;
  Filter* sum;
  Filter* difference;
  int32_t filterDelay;
  FmLoopState loop;
};

// One analyser pass over the chunk in pieces of 256 frames: takes the first
// channel of its input group and, when decoding is asked for and group 0 is
// stereo, writes the decoded frames into group 0 (only when `active`).
template <class Filter>
void runFmAnalyserPass(FmAnalyserUnit<Filter>& unit, const FmAnalyserSettings& s, int32_t analyser,
                       bool active, float* const groupSources[4], const int32_t channels[4],
                       int32_t frames, float rate) {
  const int32_t g = fmInputGroup(analyser == 0 ? s.selectInputA : s.selectInputB, channels);
  const float* in = groupSources[g];
  const int32_t stride = channels[g];
  const bool decode = (s.demodulateOn || s.analyzerMode) && channels[0] == 2;
  const float offset = analyser == 0 ? s.pilotOffsetA : s.pilotOffsetB;
  float chunk[kFmPiece], left[kFmPiece], right[kFmPiece];
  for (int32_t at = 0; at < frames; at += kFmPiece) {
    const int32_t n = std::min<int32_t>(kFmPiece, frames - at);
    for (int32_t i = 0; i < n; ++i) chunk[i] = in ? in[(at + i) * stride] : 0.0f;
    if (!decode) continue;
    decodeFmComposite(unit.loop, *unit.pilot, *unit.sum, *unit.difference, unit.filterDelay, offset,
                      s.monitor, chunk, n, rate, left, right);
    if (!active) continue;
    float* out = groupSources[0] + 2 * at;
    for (int32_t i = 0; i < n; ++i) {
      out[2 * i] = left[i];
      out[2 * i + 1] = right[i];
    }
  }
}

}  // namespace quillon
