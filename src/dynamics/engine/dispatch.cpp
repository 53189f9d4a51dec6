// Kernel dispatch: the selection key of a B-E call, its member name, the four
// B-E dispatchers and the family-A root.
#include <cstdio>

#include "dynamics/engine.h"
#include "dynamics/kernel_frame.h"
#include "dynamics/numeric.h"

namespace quillon {

// Condenses the engine's live state for one call into the fields that choose a B-E kernel. It
// takes two band indices: band decides whether this is a folded side band, while paramBand picks
// the hold value that feeds the shaping test, so they can't be swapped. Nothing is cached, so a
// changed setting or gate hold shows in the next key.
KernelKey kernelKeyBE(const DynamicsEngine* e, KernelFamily family, int ch, float scale, int band,
                      int paramBand) {
  const DynamicsSettings& s = *e->settings;
  KernelKey key{};
  key.family = family;
  // A speed of exactly 49 already selects class U; anything below it selects class L.
  key.releaseClass = s.maxReleaseSpeed >= 49.0f ? kReleaseU : kReleaseL;
  key.symmetric = e->symmetricOn != 0;
  switch (e->mode) {
    case 0:
    case 7:
      key.group = kGroupP;
      break;
    case 5:
    case 6:
      key.group = kGroupW;
      break;
    case 9:
      // Mode 9 is the one mode whose group depends on the symmetric flag: without it the call
      // joins modes 5 and 6. A key in group S built here therefore has symmetric set.
      key.group = key.symmetric ? kGroupS : kGroupW;
      break;
    case 10:
      key.group = kGroupQ;
      break;
    default:  // 1-4, 8 and every value outside 0..10
      key.group = kGroupR;
      break;
  }
  // The comparison is exact on purpose of selection: a scale of 0.9999 counts as not unit and
  // leads to the scaled variant.
  key.unitScale = scale == 1.0f;
  // Any one of the three conditions turns shaping on. The gate hold is read per band and channel,
  // so two bands of one frame can get different kernels.
  key.shaping = e->peakModeFactor > 1.01f || e->attackStartFactor > 0.01f ||
                e->gateHoldA[bandChannelIndex(paramBand, ch)] < 1.0f;
  // With folding on, every A band except the middle one is a side band: for bandCountA = 5 the
  // middle is (5 - 1) >> 1 = 2, so 0, 1, 3 and 4 are side bands; for 4 the middle is 1.
  bool foldedSideBand =
      e->foldBands != 0 && band < e->bandCountA && band != (e->bandCountA - 1) >> 1;
  // Either owner flag forces the direct form. Otherwise the engine must have no gain input, and
  // then either the gate is unused or the band is a folded side band.
  key.directForm = e->ownerFlag1 != 0 || e->ownerFlag2 != 0 ||
                   (e->hasGainIn == 0 && (e->gateInUse == 0 || foldedSideBand));
  key.limitFirst = e->familyA == 0 && s.band->limitBeforeCompress != 0 && e->limiterOn != 0;
  key.rmsWindow = float(e->rmsMs) > 0.0f;
  key.windowInside = e->windowHalfLifeFactor > 0.0f;
  return key;
}

namespace {

// Bits a cell tests, in name order after the group letter.
enum : unsigned { kBitY = 1, kBitU = 2, kBitS = 4, kBitD = 8, kBitL = 16, kBitR = 32, kBitW = 64 };

// Returns the mask of key fields that matter for the key's family, group and class. Fields left
// out of the mask are dropped from the name, so keys that differ only in those fields share one
// name. A combination not listed gives 0, a name without a flag part.
unsigned testedBits(const KernelKey& k) {
  const unsigned sdl = kBitS | kBitD | kBitL;
  const bool limited = k.releaseClass == kReleaseL;
  switch (k.family) {
    case kFamilyB:
    case kFamilyC:
      switch (k.group) {
        case kGroupP:
        case kGroupR:
          if (limited) return sdl;
          // In class U without shaping, the direct form and limiter order play no part: the name
          // ends in s0 alone, while with shaping d and l follow.
          return k.shaping ? sdl : kBitS;
        case kGroupQ:
          return kBitU | sdl;
        case kGroupS:
          // Unit scale makes s, d and l irrelevant here, so a unit-scale key shows only y, u and
          // r.
          return kBitY | kBitU | (k.unitScale ? kBitR : sdl | kBitR);
        case kGroupW:
          if (limited || k.family == kFamilyC) return kBitR;
          if (!k.shaping) return kBitS | kBitR;
          // The w flag counts only when the limiter doesn't come first; with limitFirst set,
          // windowInside has no influence on the name.
          return sdl | kBitR | (k.limitFirst ? 0u : unsigned(kBitW));
      }
      break;
    case kFamilyD:
      switch (k.group) {
        case kGroupP:
        case kGroupR:
          if (limited) return sdl;
          return k.shaping ? sdl : kBitS;
        case kGroupQ:
          return sdl;
        case kGroupW:
          return sdl | kBitR;
        case kGroupS:
          return kBitY | sdl | kBitR;
      }
      break;
    case kFamilyE:
      // Unlike families B, C and D, the mask here depends on the group alone and not on release
      // class or shaping.
      switch (k.group) {
        case kGroupP:
        case kGroupR:
        case kGroupQ:
          return sdl;
        case kGroupW:
          return sdl | kBitR;
        case kGroupS:
          return kBitY | sdl | kBitR;
      }
      break;
  }
  return 0;
}

}  // namespace

// Writes the name as family, class and group letters, then one letter and digit per tested field.
// A family B, class U, group P key without shaping becomes B.U.P.s0; with shaping, no direct form
// and the limiter first it becomes B.U.P.s1d0l1. The return value is the full length even if out
// is too small and the copy is cut; a size of 0 or less leaves out untouched.
int kernelMemberName(const KernelKey& k, char* out, int size) {
  // Both strings are indexed by enumerator value, so their letters must stay in the order of the
  // enumerators.
  static const char families[] = "BCDE";
  static const char groups[] = "PRWSQ";
  // The longest possible name is 5 characters, a dot and 7 pairs, 20 in all, plus the terminator.
  // A new flag adds two more.
  char name[32];
  int n = std::snprintf(name, sizeof name, "%c.%c.%c", families[k.family],
                        k.releaseClass == kReleaseU ? 'U' : 'L', groups[k.group]);
  unsigned bits = testedBits(k);
  const struct {
    unsigned bit;
    char letter;
    uint8_t value;
  } order[] = {{kBitY, 'y', k.symmetric},   {kBitU, 'u', k.unitScale},  {kBitS, 's', k.shaping},
               {kBitD, 'd', k.directForm},  {kBitL, 'l', k.limitFirst}, {kBitR, 'r', k.rmsWindow},
               {kBitW, 'w', k.windowInside}};
  if (bits) name[n++] = '.';
  // The order of the table, not the bit values, sets the order of letters in the name.
  for (const auto& b : order)
    if (bits & b.bit) {
      name[n++] = b.letter;
      name[n++] = char('0' + (b.value ? 1 : 0));
    }
  name[n] = '\0';
  if (size > 0) std::snprintf(out, size_t(size), "%s", name);
  return n;
}

namespace {

// Builds the key afresh and calls the kernel found for it with the arguments unchanged. The result
// is called directly, so kernelMemberBE has to return a kernel for each key that can be built
// here.
void dispatchBE(KernelFamily family, DynamicsEngine* engine, const float* in, int ch,
                const float* gainIn, float scale, int start, int end, int band, int paramBand) {
  KernelKey key = kernelKeyBE(engine, family, ch, scale, band, paramBand);
  kernelMemberBE(key)(engine, in, ch, gainIn, scale, start, end, band, paramBand);
}

}  // namespace

// The four entry points share one signature and differ only in the family they put into the key.
void selectKernelB(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand) {
  dispatchBE(kFamilyB, engine, in, ch, gainIn, scale, start, end, band, paramBand);
}

void selectKernelC(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand) {
  dispatchBE(kFamilyC, engine, in, ch, gainIn, scale, start, end, band, paramBand);
}

void selectKernelD(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand) {
  dispatchBE(kFamilyD, engine, in, ch, gainIn, scale, start, end, band, paramBand);
}

void selectKernelE(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand) {
  dispatchBE(kFamilyE, engine, in, ch, gainIn, scale, start, end, band, paramBand);
}

// Walks a small decision tree. Without the AGC stage the node choice decides, and adaptive
// headroom changes what it means: choice 0 is node 1 with headroom on and node 5 with it off. Only
// the headroom branch can end in kRouteNone, for a choice outside 0 to 2. With the AGC stage the
// node choice is ignored.
KernelARoute kernelARoute(const DynamicsEngine* e) {
  const DynamicsSettings& s = *e->settings;
  if (!s.agcStage) {
    if (s.adaptiveHeadroomOn) {
      switch (e->adaptiveNodeChoice) {
        case 0:
          return kRouteNode1;
        case 1:
          return kRouteNode2;
        case 2:
          return kRouteNode3;
        default:
          return kRouteNone;
      }
    }
    return e->adaptiveNodeChoice == 0 ? kRouteNode5 : kRouteNode4;
  }
  // adaptivePeakLimitOn counts only while peakLimitOn is set; alone it still gives the limit-off
  // root.
  if (e->peakLimitOn) return e->adaptivePeakLimitOn ? kRouteNode6 : kRouteRootLimitOn;
  return kRouteRootLimitOff;
}

// The values are matched by position, so their order must follow the fields of KernelAKeys.
KernelAKeys kernelAKeys(const DynamicsEngine* e) {
  return KernelAKeys{e->windowShapeSign, e->windowShapeU, e->progressiveReleaseOn,
                     e->adaptiveRiseOn};
}

namespace {

// Family-A start record check: the family-A words (the spare pair, the
// shared words before releaseRamp and the untouched last word are left as
// they are).
void repairFamilyARecord(BandState& s) {
  float* w = s.words();
  for (int k = kFamilyAFirstWord; k <= kFamilyALastWord; ++k) {
    if (isSpareWord(k)) continue;
    // Each word is passed with the start value of its own index, since the words don't share one
    // default.
    w[k] = repairStateWord(w[k], bandStateStartValue(k));
  }
}

}  // namespace

// Family A works on band 0 of the channel. A call from sample 0 starts from bandState, a later
// start from bandStateRestart, and only that record is repaired. The repair comes before the route
// is chosen, so the unity path gets a repaired record too.
void selectKernelA(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end) {
  const int k = bandChannelIndex(0, ch);
  repairFamilyARecord(start == 0 ? engine->bandState[k] : engine->bandStateRestart[k]);
  KernelARoute route = kernelARoute(engine);
  if (route == kRouteNone) {
    // No node serves this node choice: unity gain over the range and the
    // repaired record kept as this call's end state, as an empty call does.
    unityKernelA(engine, in, ch, gainIn, scale, start, end);
    return;
  }
  kernelTargetA(route, kernelAKeys(engine))(engine, in, ch, gainIn, scale, start, end);
}

}  // namespace quillon
