#pragma once

// The choices the final clipper's process step makes once per call from its
// settings and options, each a plain function of them so that a table of
// cases can check it.

#include <cstdint>

namespace quillon {

struct ClipperSettings;
struct ClipEngineParams;
struct ClipWorkerParams;

// Band frequencies by clipper mode ("Clipper mode" LdLegacy, crossover o =
// LdGapHHO): mode 0 gives method 2, legacy 0, efficiency 1 and (o,
// 10000 - o, 1300 + o, 13700 - o, 2600 + o, 12400 - o) with offset 0; modes 1
// and 2 take method LdGapMe and efficiency LdMQTarn, legacy 1 when LdGapMe is
// 0 else LdGapHHL; legacy gives (5800, 5400, 7000 x 4) with offset 0, the
// rest mode 0's frequencies with offset 650.
struct ClipperBands {
  int32_t method;
  uint8_t legacy;
  uint8_t efficiency;
  float frequencies[6];
  float offset;
};
ClipperBands clipperBands(const ClipperSettings& s);

// Highs gap protection: the stage count (LdGapNw on a full-quality path,
// else (LdGapNw + 1) / 2) and the old-style mode, which applies only when
// the stage count is below 1.
struct GapProtection {
  int32_t stages;
  int32_t oldMode;
};
GapProtection gapProtection(const ClipperSettings& s, bool fullQuality, bool preEmphasised);

// Composite clipping of low and high frequencies at CPU limit level L and
// whether a composite pass skips the engines for the clip stages.
struct CompositeChoice {
  uint8_t low;
  uint8_t high;
  uint8_t shortcut;
};
CompositeChoice compositeChoice(const ClipperSettings& s, int32_t level, bool compositePass);

// What the engine copy takes besides the settings.
struct EngineCopyInputs {
  int32_t channel = 0;
  int32_t cpuLimitLevel = 0;
  uint8_t simpleMode = 0;       // a12
  uint8_t compositePass = 0;    // a10
  uint8_t lossyEnable = 0;      // a15
  uint8_t noImdProtection = 0;  // a21
  uint8_t limiterSwitch = 0;    // a13 and the live "Limit instead of clip"
  uint8_t optionByte = 0;       // the owner's first per-call byte
  uint8_t fullQuality = 0;      // the owner's full-quality option
  uint8_t channel0OnlyCeiling = 0;
  float ceiling[2] = {1.0f, 1.0f};
  float levelOption = 0.0f;     // scales four bass levels on a composite pass
  uint8_t scaleBassLevels = 0;  // composite pass with low composite clipping off
  uint8_t compositeHigh = 1;    // the effective high composite flag
  uint8_t limitActive = 0;
  float limitFrequency = 0.0f;
  float* ownerCurve = nullptr;
  float* blendWeights = nullptr;
  float* stageArea = nullptr;
  const void* geometryWords[4] = {};
};

// The parameter block of one channel engine from the settings, the bands
// and the gap protection of this call (the settings table of the engine's
// parameter block); the lossy-compression switch and the CPU caps are
// applied after it by the functions below.
void copyEngineParams(ClipEngineParams& p, const ClipperSettings& s, const ClipperBands& bands,
                      const GapProtection& gap, const EngineCopyInputs& in);

// "Optimize audio for lossy compression": no distortion allowances, tone
// protection on, sparkling partial off, no time spread or airy highs, sloppy
// 1.0, voice on, controlled distortion off. Applies when FiLossy is on and
// a15 is set or the clipper mode is 1; returns whether it applied.
bool applyLossySwitch(ClipEngineParams& p, const ClipperSettings& s, uint8_t lossyEnable);

// The CPU caps of level L on one engine's parameter block (a cap lowers a
// larger value, never raises one). `maskPasses`: the composite pass runs
// the Kelvo-mask passes, which need the iterations of the strictness that
// level 3 leaves; with the lower caps of levels 4 and above too few of them
// run and the FM signal splatters some 3 dB outside the mask.
void applyCpuCaps(ClipEngineParams& p, int32_t level, bool ceilingsDiffer, bool maskPasses = false);

// The worker part's caps before the clip stages.
void applyWorkerCaps(ClipWorkerParams& p, int32_t level);

}  // namespace quillon
