#pragma once

#include <cstdint>

namespace quillon {

struct ProcessingSettings;

// The settings of one stereo image block (the spectral stereo-image
// processor: phase and azimuth repair, stereo image, multipath and streaming
// stereo reduction). Angles are fractions of 180 degrees (1.0 = 180); the
// blocks read a record once per frame. The record is plain data: the user
// copies are refilled from the settings record before each frame, the
// built-in copies are written only when they are made.
struct StereoImageSettings {
  uint8_t azimuthOn = 0;      // azimuth correction
  uint8_t enabled = 0;        // the stage switch
  uint8_t stereoBoostOn = 0;  // read by the stereo boost
  uint8_t limitPhaseOn = 0;   // the band limiter (limit phase)
  uint8_t difference = 0;     // difference listening
  float phaseFactor = 1.0f;   // phase-difference factor
  float widthFactor = 1.0f;   // width factor
  float extraPhaseShift = 0.0f;
  float limitAngle = 1.0f;
  // Move-to-centre angle; negative: half-way between the limit angle and 180.
  float centreAngle = -1.0f;
  float monoOrStereoOnly = 0.0f;
  uint8_t centreBass = 0;
  uint8_t monoBass = 0;
  float monoBassHz = 70.0f;             // upper frequency of the mono/centre bass
  float azimuthLimit = 60.0f;           // um
  float azimuthChangeSpeed = 0.2f;      // um/s
  float rampStartHz = 0.0f;             // F1: no effect below
  float rampEndHz = 0.0f;               // F2: full effect above
  uint8_t louderChannel = 0;            // the band limiter measures the louder channel
  int32_t kind = 0;                     // preset mode 0..3 of the record's maker
  uint8_t builtIn = 0;                  // set on built-in copies
  uint8_t inversionFixOn = 0;           // phase-inversion auto-fix
  float inPhaseThreshold = 0.4f;        // of the inversion detector
  float inversionSensitivity = 155.0f;  // degrees
  float inPhaseHold = 1.0f;             // s
  float antiPhaseHold = 5.0f;           // s
  float correctionStep = 0.05f;         // per block
  uint8_t sideEffectsOn = 0;            // L-R effects
  uint8_t sideDifference = 0;           // L-R difference listening
  float sidePhase = 0.25f;              // L-R phase (x 180)
  float sideBoost = 1.2589254f;         // L-R boost, linear (+2 dB)

  // Start values of the record's kind (0: stereo phase and azimuth, stereo
  // image; 1: built-in, all stereo removed; 2: multipath; 3: streaming).
  // Fields of the kind table are left alone for a kind outside 0..3; kind
  // and the built-in marker are never changed.
  void reset();

  // The move-to-centre angle in effect.
  float effectiveCentreAngle() const {
    return centreAngle < 0.0f ? 0.5f * (1.0f + limitAngle) : centreAngle;
  }
};

// The name under which the filter-pair blocks know the record.
using FilterPairSettings = StereoImageSettings;

// The four user copies, in the order the settings hold them.
enum StereoImageCopy : int32_t {
  kStereoPhaseCopy,      // "Phase issues": phase limit, azimuth, inversion fix
  kStereoImageCopy,      // "Stereo Image"
  kMultipathStereoCopy,  // "Multipath Stereo"
  kStreamingStereoCopy,  // "Streaming Stereo"
  kStereoImageCopyCount
};

// A built-in record of `kind` (1 for a framework's or brilliance block's own
// record): kind set, marker on, reset.
StereoImageSettings makeBuiltInStereoImageSettings(int32_t kind);

// The start values of a user copy (as the settings record is made).
StereoImageSettings userStereoImageStart(StereoImageCopy copy);

// A user copy for this frame: its start values with every field that a
// setting writes read once from `record`.
void readStereoImageSettings(const ProcessingSettings& record, StereoImageCopy copy,
                             StereoImageSettings& out);

}  // namespace quillon
