#pragma once

#include <cstdint>

namespace quillon {

// The per-block control words of a path, filled by the settings side before
// every block and copied whole into the chain that runs the block.
struct BlockControls {
  uint8_t useWorkers;      // restoration context byte; 0 on the low-latency path
  uint8_t globalBypass;    // "GlobByps"
  uint8_t hearButtons;     // "GlobEHD"
  int32_t processingMode;  // adjusted "ScFmWina", 0..7
  uint8_t restorationHint;
  uint8_t dehummerPlacement;
  uint8_t phaseLate;
  uint8_t bs412B;  // 412-1B byte
  uint8_t fmOn;
  uint8_t amOn;
  uint8_t secondPass;
  // Pass 1 without a second pass scales the block by `peakPreScale` times
  // the composite level before its final peak remover; END takes the
  // composite level off again.
  uint8_t peakPreScaleOn;
  float peakPreScale;
  // END derives the extra outputs from the main buffer: output C takes the
  // END-filtered block, or, with `endDryCopyToD`, output D the unfiltered
  // block while the main buffer is filtered.
  uint8_t endDerivesOutputs;
  uint8_t endDryCopyToD;
  uint8_t fmPreEmphasis;  // also read by END for output C
  uint8_t amPreEmphasis;  // also read by END for output C
  uint8_t bs412Final;
  int32_t bs412Location;  // "B412Loc"
  uint8_t multiband1On;
  uint8_t multiband2On;
  uint8_t parallelOn;
  uint8_t combineOn;
  int32_t korbPlace;          // "KorbBefM": 0, 1 or 2
  int32_t wenaPlace;          // "WenaBefM": 0, 1 or 2
  int32_t highsExciterPlace;  // "HEPlace"
  int32_t reserved;
};

static_assert(sizeof(BlockControls) == 52, "the block controls are copied whole");

}  // namespace quillon
