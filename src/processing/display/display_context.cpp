#include "processing/display/display_context.h"

#include "blocks/rf_spectrum_analyzer.h"

#include <bit>
#include <cstring>
#include <ctime>
#include <new>

#include "dsp/aligned.h"
#include "dsp/chain_stage.h"
#include "dsp/ring_sample.h"

namespace quillon {

const int32_t kNamedTapOrder[kNamedTaps] = {8,  9,  0,  1,  2,  3,  4,  5,  6,  7,  10, 11,
                                            12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

namespace {

enum TapKind : int32_t { kRate, kFixed };
struct TapRecipe {
  TapKind kind;
  bool workB;
  int32_t rate;
  bool halved;
};
// By named tap slot.
constexpr TapRecipe kRecipes[kNamedTaps] = {
    {kRate, false, 192000, false}, {kRate, false, 192000, false}, {kRate, false, 19200, false},
    {kRate, false, 19200, false},  {kRate, false, 19200, false},  {kRate, false, 19200, false},
    {kRate, false, 192000, false}, {kFixed, false, 0, false},     {kRate, false, 192000, false},
    {kRate, false, 192000, false}, {kRate, false, 19200, false},  {kRate, false, 19200, false},
    {kRate, false, 192000, false}, {kFixed, true, 0, true},       {kRate, true, 192000, true},
    {kFixed, true, 0, true},       {kRate, true, 192000, true},   {kRate, true, 48000, false},
    {kRate, true, 48000, false},   {kRate, false, 48000, false},  {kRate, false, 48000, false},
    {kRate, false, 48000, false},  {kRate, false, 48000, false},
};

OldSamples* makeTap(const TapRecipe& r, float* work) {
  OldSamples* tap = new OldSamples();  // 64-byte aligned by the block's own allocation
  if (r.kind == kFixed) {
    tap->initFixed(work, r.halved);
  } else {
    tap->initRate(work, r.rate, r.halved);
  }
  return tap;
}

void rateTap(OldSamples* tap, float r) {
  if (!tap || r == tap->baseRate) return;
  tap->baseRate = r;
  // The views read the rate on their own thread while the worker changes it.
  setStageField(tap->effectiveRate, static_cast<float>(tap->rateMultiplier) * r);
  tap->inFlight.fetch_add(1, std::memory_order_seq_cst);
  if (!tap->growing.load(std::memory_order_seq_cst)) {
    float* ring = tap->slotTable.load(std::memory_order_acquire)->ring;
    const int32_t length = tap->length.load();
    // A ring that nothing wrote since it was made is zero already: reading it
    // leaves its fresh pages untouched (the taps of stages that never run
    // cost no memory), where writing the zeros would make every page resident.
    bool written = false;
    for (int32_t i = 0; i < length && !written; ++i)
      written = std::bit_cast<uint32_t>(loadRingSample(ring, i)) != 0;
    if (written)
      for (int32_t i = 0; i < length; ++i) storeRingSample(ring, i, 0.0f);
  }
  tap->inFlight.fetch_sub(1, std::memory_order_seq_cst);
  // The views' threads take and set their marks meanwhile (OldSamplesTap).
  for (auto& marks : tap->readerMarks) {
    for (int32_t& m : marks) setStageField(m, -1);
  }
}

}  // namespace

TapBank::TapBank(float* fftWork) {
  for (OldSamples*& tap : taps) tap = makeTap({kRate, false, 48000, false}, fftWork);
}

TapBank::~TapBank() {
  for (OldSamples*& tap : taps) {
    OldSamples* p = tap;
    tap = nullptr;
    delete p;
  }
}

DisplayContext::DisplayContext(float* workA, float* workB) {
  for (auto& d : displayDelay) d.store(0.0f, std::memory_order_relaxed);
  for (int32_t slot : kNamedTapOrder)
    taps[slot] = makeTap(kRecipes[slot], kRecipes[slot].workB ? workB : workA);
  bank = new TapBank(workA);
  for (RfSpectrumAnalyzer*& a : compositeFilters) a = new RfSpectrumAnalyzer();
}

DisplayContext::~DisplayContext() {
  for (int32_t slot : kNamedTapOrder) {
    OldSamples* p = taps[slot];
    taps[slot] = nullptr;
    delete p;
  }
  TapBank* b = bank;
  bank = nullptr;
  delete b;
  for (RfSpectrumAnalyzer*& a : compositeFilters) {
    delete a;
    a = nullptr;
  }
}

float nextDisplayDelay(float delay, float elapsedSeconds) {
  float x = delay - elapsedSeconds;
  if (x > 1.0f) return 0.0f;
  x = x < 0.0f ? 0.0f : (x > 0.25f ? 0.25f : x);
  return x * 0.990099f;
}

void DisplayContext::addDisplayDelay(float seconds) {
  for (auto& d : displayDelay) {
    float old = d.load(std::memory_order_relaxed);
    while (!d.compare_exchange_weak(old, old + seconds, std::memory_order_relaxed)) {
    }
  }
}

void DisplayContext::refreshView(int32_t v) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  const int32_t sec = static_cast<int32_t>(now.tv_sec), nsec = static_cast<int32_t>(now.tv_nsec);
  const float elapsed = static_cast<float>(sec - lastRefresh[v][0]) +
                        static_cast<float>(nsec - lastRefresh[v][1]) * 1e-9f;
  lastRefresh[v][0] = sec;
  lastRefresh[v][1] = nsec;
  // A block delivered meanwhile adds to the delay; the exchange keeps it.
  float old = displayDelay[v].load(std::memory_order_relaxed);
  float next;
  do {
    next = nextDisplayDelay(old, elapsed);
  } while (!displayDelay[v].compare_exchange_weak(old, next, std::memory_order_relaxed));
  for (OldSamples* tap : taps) {
    if (tap) tap->refreshView(v, next);
  }
  for (OldSamples* tap : bank->taps) {
    if (tap) tap->refreshView(v, next);
  }
}

void applyDerivedSettings(DisplayContext& c, float, float rate1, float rate2, float rate3,
                          float rate5) {
  for (int32_t slot : kNamedTapOrder) {
    // The block worker derives the settings while the collect thread writes
    // the composite tap and re-rates it to what it writes.
    if (slot == 7) continue;
    float r = rate2;
    if (slot == 12 || slot >= 17)
      r = rate1;
    else if (slot >= 8 && slot <= 11)
      r = rate3;
    rateTap(c.taps[slot], r);
  }
  for (int32_t k = 0; k < kBankTaps; ++k) {
    if (k < 6 || k >= 10) {
      rateTap(c.bank->taps[k], rate5);
    } else if (c.bank->taps[k] != nullptr) {
      // The multiband stages' taps keep rate 0 (no display delay), but
      // their band analysis needs the rate they are fed at: without it
      // every third-octave band read the same top bin.
      setStageField(c.bank->taps[k]->analysisRate, rate5);
    }
  }
}

void rateCompositeTap(DisplayContext& c, float rate) {
  if (rate > 0.0f) rateTap(c.taps[7], rate);
}

}  // namespace quillon
