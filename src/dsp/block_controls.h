#pragma once

#include <cstdint>

// The per-block control words of a path, filled by the settings side before
// every block and copied whole into the chain that runs the block.
struct BlockControls {
  uint8_t useWorkers;        // restoration context byte; 0 on the low-latency path
  uint8_t globalBypass;      // "GlobByps"
  uint8_t hearButtons;       // "GlobEHD"
  int32_t processingMode;    // adjusted "ScFmWina", 0..7
  uint8_t restorationHint;
  uint8_t dehummerPlacement;
  uint8_t phaseLate;
  uint8_t bs412B;            // 412-1B byte
  uint8_t fmOn;
  uint8_t amOn;
  uint8_t secondPass;
  uint8_t control12;
  float control13;
  uint8_t endControl1;
  uint8_t endControl2;
  uint8_t fmPreEmphasis;     // END control byte 3
  uint8_t amPreEmphasis;     // END control byte 4
  uint8_t bs412Final;
  int32_t bs412Location;     // "B412Loc"
  uint8_t multiband1On;
  uint8_t multiband2On;
  uint8_t parallelOn;
  uint8_t combineOn;
  int32_t korbPlace;         // "KorbBefM": 0, 1 or 2
  int32_t wenaPlace;         // "WenaBefM": 0, 1 or 2
  int32_t highsExciterPlace; // "HEPlace"
  int32_t reserved;
};

static_assert(sizeof(BlockControls) == 52, "the block controls are copied whole");
