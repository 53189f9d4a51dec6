#pragma once

#include <cstdint>

#include "dsp/filter_design.h"

namespace quillon {

// Every setting of the final clipper, the composite clipper and the clip
// engine, in the order the clip stages read them. Each field carries the
// stored key of its setting as its name; a field without a setting of its
// own is named after the keyed field before it (`...Next`, `...Next2`).
// Bytes are switches (0 or 1) unless the label says otherwise; levels are
// linear factors.
//
// A final clipper reads either the chain's live copy or its own built-in
// copy (fillBuiltInClipperSettings), chosen once per call by the live
// copy's LdZarDef.
struct ClipperSettings {
  uint8_t COMPLimP;  // "Clip demodulated peaks"
  float COMPLimV;    // "Maximum audio peak levels after demodulation"
  uint8_t COMPMpPO;  // "Oversampled pre-clipping (CPU!)"
  float KelvMUp;     // "Maximum RF bandwidth (< 0 reduces stereo, > 0 breaks compliance)"
  int32_t LdKelvAQ;  // "Strictness (CPU)"
  float LdKelvUA;    // "Use area (CPU)"
  float LdKelvUANext;
  float LdKelvUANext2;
  float LdKelvUANext3;
  int32_t LdKelvUANext4;
  float LdKelvSL;    // "Sides level"
  uint8_t LdKelvMn;  // "Legacy mode (bad, lower CPU)"
  uint8_t LdKelvSF;  // "Strict post filter (CPU)"
  uint8_t COMPQ;     // "L-R asymmetry"
  int32_t COMPQSt;   // "Extra L-R asymmetry steps (more CPU)"
  float COMPQLvl;    // "Allow L-R asymmetry"
  int32_t COMPQCln;  // "L-R asymmetry cleanup"
  uint8_t LdKelAlt;  // "Improved Gaussian formula"
  uint8_t LdZarDef;  // "Use Zarvex defaults"
  int32_t LdLegacy;  // "Clipper mode"
  int32_t LdQual;    // "Strictness (CPU)"
  int32_t LdQualCo;  // "Composite clipping Strictness (CPU)"
  float LdRefl;      // "Stronger clipping"
  uint8_t LdSomeLq;  // "Take some shortcuts (CPU, reduces quality)"
  uint8_t LdOverLq;  // "Take oversampling shortcuts"
  float LdDisMi;     // "Dirty Mids"
  float LdDisBs;     // "Dirty Bass"
  float LdDisHi;     // "Dirty Highs"
  uint8_t LdDisPr;   // "Protect tones"
  uint8_t LdDDiHi;   // "Only for loud highs"
  uint8_t LdBsEnab;  // "Intermodulation distortion protection"
  float LdBsClDy;    // "Dynamically lower bass clip threshold when needed to"
  uint8_t LdBsC1On;  // "Pre-bass clipper"
  float LdBsC1F1;    // "Fully pre-clip bass from 0 Hz up to"
  float LdBsC1F2;    // "No more bass pre-clipping above"
  float LdBsN1A;     // "Pre-bass clipping"
  int32_t LdBsC1St;  // "Bass clipping strictness"
  uint8_t LdBsC1Bo;  // "Shape ^2"
  uint8_t LdBsC3On;  // "Post-bass clipper"
  float LdBsC3F1;    // "Fully post-clip bass from 0 Hz up to"
  float LdBsC3F2;    // "No more bass post-clipping above"
  float LdBsN3A;     // "Post-bass clipping"
  int32_t LdBsC3St;  // "Bass clipping strictness"
  float LdBsClF1;    // "Fully clip bass from 0 Hz up to"
  float LdBsClF2;    // "No more bass clipping above"
  uint8_t LdBsClF2Next;
  float LdBsNRA;  // "Bass clipping"
  float LdBsNRANext;
  float LdSensMi;  // "Reduce bass clipping threshold for loud mids"
  float LdSensHi;  // "Reduce bass clipping threshold for loud highs"
  float LdSensHiNext;
  float LdSensHiNext2;
  float LdSmooW;   // "Constant tone distortion protection: Smoothe mid frequencies"
  float LdSmooSt;  // "Constant tone distortion protection: Peak detection steepness"
  float LdHiDiAl;  // "Allowed highs distortion from bass tones"
  float LdHiDiAT;  // "Allowed highs distortion from non-tonal bass (more highs)"
  uint8_t LdHiDiATNext;
  float LdHiClip;  // "Highs clipping"
  uint8_t LdHiClipNext;
  float LdHiClipNext2;
  float LdHiClipNext3;
  float LdMdClip;    // "Mids clipping"
  float LdMBClip;    // "Mid-bass clipping"
  uint8_t LdGapSHC;  // "Highest vs lowest highs stricter protection (more stable, FM only)"
  float LdDisPur;    // "Punch (distorts tones)"
  float LdDisBig;    // "Highs brilliance"
  float LdDisSmS;    // "Soft focus"
  uint8_t LdDisSpr;  // "Sparkling highs"
  uint8_t LdDisSpP;  // "Sparkling highs - Partial"
  float LdDisSpM;    // "Strength"
  float LdSudden;    // "Protect transients / sudden changes (may distort slighly more)"
  uint8_t LdGapSS;   // "Reduce spikes that push other sounds down"
  float LdGapSSA;    // "Soft protect against spikes above threshold"
  float LdGapSSANext;
  float LdGapSSANext2;
  float LdGapSSANext3;
  float LdGapSAC;  // "Maximum hard spike removal strength"
  float LdGapSACNext;
  uint8_t LdGapSm;  // "Reduce spikes that push other sounds down"
  float LdGapSmA;   // "Soft protect against spikes above threshold"
  float LdGapSmANext;
  float LdGapSmANext2;
  float LdGapSmANext3;
  float LdGapS2C;    // "Maximum hard spike removal strength"
  float ClipAsym;    // "Asymptotic -3 dB threshold"
  uint8_t LdAsymBs;  // "Reduce asymmetric bass"
  uint8_t LdBsSmSl;  // "Smooth slope"
  uint8_t LdBsSmSlNext;
  float LdBsDely;    // "Punch duration: Raise threshold for at most"
  float LdBsDeMx;    // "Dynamically raise bass clip threshold on bass kicks to"
  float LdBsDeRs;    // "Response speed: How fast can the next bass kick arrive"
  float LdBsDeSt;    // "Follow dynamic lowering of bass clip threshold for"
  float LdBsShSt;    // "Strength"
  float LdBsShFr;    // "Allow harmonics up to"
  float LdBsShBa;    // "Bass shape: Badness (may cause knocking sound)"
  float LdHiPrio;    // "Prioritize highs over other sounds by at most"
  float LdHiPrTh;    // "Don't prioritize highs if their level is below"
  float LdTimeSh;    // "Time spread Short"
  float LdTimeMi;    // "Time spread Medium"
  float LdAirSho;    // "Airy Highs short"
  float LdAirLon;    // "Airy Highs long"
  float LdAirSen;    // "Airy Highs tone sensitivity"
  float LdAirSaf;    // "Airy Highs safety limiter"
  uint8_t LdGapAlw;  // "Highs gap protection: Always"
  uint8_t LdGapAHq;  // "Highs gap protection: Always HQ"
  uint8_t LdGapPre;  // "Highs gap protection: Preemphasized"
  uint8_t LdGapPHq;  // "Highs gap protection: Preemphasized HQ"
  int32_t LdGapNw;   // "Tarn's highs gap protection stages (CPU)"
  uint8_t LdGapABO;  // "Also reduce loud bass if affects other sounds"
  int32_t LdGapNB;   // "Dynamically drop lowest bass to make room for highs"
  int32_t LdGapNBT;  // "Maximum hole punch protection bass reduction stages"
  float LdGapABF;    // "If it affects other sounds, also reduce loud bass below"
  float LdGapHBT;    // "Highs/Rest Threshold"
  uint8_t LdGapHFO;  // "Pre-filter bass against IMD"
  float LdGapHFS;    // "Pre-filter bass to protect highs against IMD"
  uint8_t LdGapHPO;  // "Pre-clip bass to protect highs IMD"
  float LdGapHPL;    // "Pre-clip bass to protect highs IMD"
  float LdGapHHO;    // "Highs crossover frequency"
  uint8_t LdGapSE;   // "Smoothe highs early (potentially more distortion)"
  uint8_t LdBsBCLe;  // "Legacy highs/bass IMD protection"
  float LdBsBCSt;    // "Reduce bass to prevent highs distortion strength"
  float LdBsBCST;    // "Don't reduce bass to prevent highs distortion that is below"
  float LdBsBCSF;    // "Reduce bass to prevent highs distortion for bass up to"
  float LdBsBMSt;    // "Reduce bass to prevent mids distortion strength"
  float LdBsBMST;    // "Don't reduce bass to prevent mids distortion that is below"
  float LdBsBMSF;    // "Reduce bass to prevent mids distortion for bass up to"
  float LdBsBMSFNext;
  float LdBsBMSFNext2;
  float LdBsBHMR;    // "Never remove more bass than (shared for bass/highs)"
  int32_t LdBsClSt;  // "Bass clipping strictness"
  int32_t LdHiPrRe;  // "Allowed highs distortion clipping strictness"
  int32_t LdMdClSt;  // "Mids clipping strictness"
  float LdBsSlop;    // "Sloppy (louder, more open, more distortion)"
  uint8_t LdVoice;   // "Remove extreme voice distortion caused by bass"
  uint8_t LdDisCo;   // "Controlled distortion"
  float LdDisCB;     // "Base level"
  float LdDisCS;     // "Sensitivity"
  float LdDisCT;     // "Threshold"
  float LdDisSW;     // "Filter width"
  float LdDisST;     // "Filter threshold"
  uint8_t LdDisSTNext;
  uint8_t LdDisPQ;  // "Maximum Xylophone protection"
  float LdDisPQNext;
  // The curve the per-bin spectral limit is built from, with its change counters.
  FilterDesign design;
  uint8_t COMPOST;   // "Also composite clip low frequencies (CPU!)"
  uint8_t COMPOSH;   // "Also composite clip high frequencies (CPU!)"
  uint8_t LdPreOn;   // "Enable Pre-Limiter"
  int32_t LdPreBnd;  // "Bands"
  float LdPreLvC;    // "Reference clipping level (0 dB to match clipper level)"
  float LdPreLvT;    // "Never limit bands below (relative)"
  float LdPreSmo;    // "Smothering (0 for normal, 1 for top half only)"
  uint8_t LdPreAB;   // "After ABDP"
  uint8_t LdPreHea;  // "Monitor Output"
  uint8_t LdPreDIF;  // "Difference"
  uint8_t LdProDIF;  // "Difference"
  float LdPreTon;    // "Tones only (0 for any sound)"
  float LdPreToT;    // "Tones threshold (100 for any sound)"
  uint8_t LdPreToTNext;
  uint8_t LdSmallF;  // "Extra filtering at latency 1024"
  uint8_t LdBsHClp;  // "Oversampled highs clipping (useless)"
  uint8_t LdMQTarn;  // "Tarn's clipper efficiency modification"
  int32_t LdQualCL;  // "Composite clipping Strictness (Tarn) (CPU)"
  int32_t LdQualUp;  // "True Peak precision (Tarn) (CPU)"
  uint8_t LdN7R20;   // "Softer and duller but less grainy"
  uint8_t LdPMid;    // "Prioritize loud sounds"
  uint8_t LdPMidNext;
  uint8_t LdRAL;     // "Limit instead of clip"
  float LdLAtt;      // "Max limit attack"
  float LdLRel;      // "Max limit release"
  float LdLIBS;      // "Bass sensitivity"
  float LdLRelHz;    // "Detect bass below"
  float LdLIMRT;     // "Relative attack/release times for no bass"
  float LdLIMAt;     // "Attenuate output"
  float LdLISRT;     // "Bass detection fadeout"
  uint8_t LdLIMLg;   // "Legacy mode"
  uint8_t LdBsL855;  // "Mid-bass protection"
  int32_t LdBs900S;  // "Mid-bass protection"
  float LdBs900SNext;
  int32_t LdGapMe;  // "Method"
  uint8_t LdGapMeNext;
  float LdGapHHH;    // "Highest vs lowest highs priority"
  uint8_t LdGapHHL;  // "Legacy highest vs lowest highs priority behavior"
  uint8_t LdGapHNO;  // "Highest vs lowest highs curve"
  uint8_t LdGapHNF;  // "Highest vs lowest highs curve clip highest highs harder"
  float LdGapHNS;    // "Highest vs lowest highs curve shape (pushes highest down)"
  float LdGapHNSNext;
  uint8_t LdEvenOn;  // "Generate even harmonics"
  float LdEvenFr;    // "Maximum up to"
  float LdEvenTo;    // "None above"
  float LdEvenMl;    // "Maximum generation"
  float LdEvenLm;    // "Limit effect"
  int32_t LdEvenLmNext;
  uint8_t FiLossy;  // "Optimize audio for lossy compression (clean)"
  ClipperSettings() = default;
  ClipperSettings(const ClipperSettings&) = delete;
  ClipperSettings& operator=(const ClipperSettings&) = delete;
};

// The built-in tuning ("Use Zarvex defaults"): every field, keyless ones
// included. The airy highs safety limiter has no tuned value of its own; it
// takes 1.0, the engines' reset value, so that switching to the built-in
// copy leaves the limiter where a fresh engine has it.
void fillBuiltInClipperSettings(ClipperSettings* s);

// The block a clipper call reads: the built-in copy while the live block's
// LdZarDef is set, else the live block. A null live block selects the
// built-in copy.
const ClipperSettings* selectClipperSettings(const ClipperSettings* live,
                                             const ClipperSettings* builtIn);

}  // namespace quillon
