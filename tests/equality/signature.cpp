// Prints one line per check: a name and a 64-bit digest of the exact bits
// that the check's code produces from fixed test signals. The same program
// built for x86-64 and for 32-bit ARM must print the same lines: the
// arithmetic of the processing code is one operation order on every machine.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../multiband/kernels_digest.h"
#include "audio_io/rate_follow.h"
#include "blocks/bass_treble/bass_clipper.h"
#include "blocks/bass_treble/bass_harmonics_block.h"
#include "blocks/bass_treble/brilliance_block.h"
#include "blocks/clip/final_clipper.h"
#include "blocks/composite_filter.h"
#include "blocks/compressor/history_block.h"
#include "blocks/output/hard_limit_stage.h"
#include "blocks/restoration/bass_stage.h"
#include "blocks/restoration/de_reverb.h"
#include "blocks/restoration/declipper.h"
#include "blocks/restoration/dehummer.h"
#include "blocks/restoration/dequantizer.h"
#include "blocks/restoration/equalizer.h"
#include "blocks/restoration/half_spectrum.h"
#include "blocks/restoration/highpass_block.h"
#include "blocks/restoration/preringing_killer.h"
#include "blocks/restoration/spectral_worker.h"
#include "blocks/simple_clipper_block.h"
#include "blocks/stereo/stereo_boost.h"
#include "blocks/stereo/stereo_reverb.h"
#include "clipper/engine/candidate_merge.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/clip_passes.h"
#include "clipper/engine/core_a.h"
#include "clipper/engine/emphasis_envelope.h"
#include "clipper/engine/envelope_clip.h"
#include "clipper/engine/spectral_gains.h"
#include "clipper/stages/clip2ch.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/iterative_stage.h"
#include "clipper/stages/twin_stage.h"
#include "dsp/aligned.h"
#include "dsp/block_controls.h"
#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_band.h"
#include "dsp/fft/fft_batch.h"
#include "dsp/fft/fft_forms.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/stereo.h"
#include "dsp/tilt.h"
#include "dsp/turn_sine.h"
#include "dsp/window_design.h"
#include "dynamics/numeric.h"
#include "fm/bs412/bs412_controller.h"
#include "fm/loudness/loudness_meter.h"
#include "fm/rds/rds_control.h"
#include "fm/rds/rds_modulator.h"
#include "mpx_ip/codec/encoder.h"
#include "mpx_ip/codec/legacy_encoder.h"
#include "mpx_ip/coding/huffman_coder.h"
#include "mpx_ip/coding/legacy_huffman_coder.h"
#include "mpx_ip/tessel_config.h"
#include "multiband/stage/band_clipper.h"
#include "multiband/stage/band_coupling.h"
#include "multiband/stage/multiband_compressor.h"
#include "multiband/stage/split_bank.h"
#include "runtime/channel_jobs.h"
#include "runtime/process_flags.h"
#include "settings/processing_settings.h"
#include "whole_chain.h"

namespace quillon {

namespace {

// FNV-1a over the bit patterns of floats.
struct Digest {
  uint64_t value = 14695981039346656037ull;
  void add(uint32_t word) {
    for (int i = 0; i < 4; ++i) {
      value ^= (word >> (8 * i)) & 0xFFu;
      value *= 1099511628211ull;
    }
  }
  // A NaN counts as one value: the machines make different default NaNs
  // (x86 sets the sign bit, ARM does not), and no output carries a NaN.
  void add(float x) { add(x != x ? 0x7FC00000u : std::bit_cast<uint32_t>(x)); }
  void add(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) add(x[i]);
  }
};

void print(const char* name, const Digest& d) {
  std::printf("%-28s %016" PRIx64 "\n", name, d.value);
}

// One check's digests per form class: the plain form's and the vector
// forms' (every vector form the machine has must agree, or the line says
// so), printed as "<name> plain" and "<name> vector".
struct FormDigests {
  Digest plain, vector;
  bool agree = true, first = true;
  void add(FftForm form, const Digest& d) {
    if (form == FftForm::kPlain) {
      plain = d;
    } else {
      agree = agree && (first || d.value == vector.value);
      vector = d;
      first = false;
    }
  }
  void print(const std::string& name) const {
    quillon::print((name + " plain").c_str(), plain);
    if (agree)
      quillon::print((name + " vector").c_str(), vector);
    else
      std::printf("%-28s vector forms differ\n", (name + " vector").c_str());
  }
};

// A test signal made from integers only (an LCG), so that it is the same on
// every machine before any processing code touches it: noise, a few
// full-scale impulses and a stretch of silence, in the processing range of
// +-32768.
std::vector<float> testSignal(size_t n, uint32_t seed) {
  std::vector<float> x(n);
  uint32_t state = seed;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    int32_t v = static_cast<int32_t>(state >> 16) - 32768;
    x[i] = static_cast<float>(v);
  }
  for (size_t i = 0; i < n; i += 997) x[i] = (i & 1) ? 32767.0f : -32768.0f;
  for (size_t i = n / 2; i < n / 2 + n / 16; ++i) x[i] = 0.0f;
  return x;
}

// Inputs of the FFT lines: the test signal, a signal with denormals among
// normal values (bit patterns from integers, so no arithmetic makes them),
// and impulses at the first, a middle and the last sample.
std::vector<float> fftInput(int kind, size_t n, uint32_t seed) {
  if (kind == 0) return testSignal(n, seed);
  std::vector<float> x(n, 0.0f);
  if (kind == 1) {
    uint32_t state = seed;
    for (size_t i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      const uint32_t sign = state & 0x80000000u;
      // Every third value denormal, the others small normals near the edge.
      const uint32_t bits = i % 3 == 0 ? (state >> 9) : 0x00800000u + (state >> 6);
      x[i] = std::bit_cast<float>(sign | bits);
    }
    return x;
  }
  const size_t at[3] = {0, n / 2 + 1, n - 1};
  x[at[kind - 2]] = 1.0f;
  return x;
}

// One line per size and input for the plain form and one for the vector
// forms (every vector form the machine has must agree, or the line says so),
// each digest over the forward transform and the backward transform of the
// same input read as a spectrum.
void fftChecks() {
  createFftSetups();
  float* work = static_cast<float*>(alignedAlloc(kFftWorkBytes));
  static const char* const kInputs[] = {"random", "denormal", "impulse first", "impulse middle",
                                        "impulse last"};
  std::vector<int32_t> sizes;
  for (int order = kFftMinOrder; order <= kFftMaxOrder; ++order) sizes.push_back(1 << order);
  for (int32_t size : kFftExtraSizes) sizes.push_back(size);
  for (int32_t size : sizes) {
    const FftSetup* setup = fftSetupForSize(size);
    const size_t n = static_cast<size_t>(size);
    std::vector<float> spectrum(n), back(n);
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<float> in = fftInput(kind, n, static_cast<uint32_t>(size));
      FormDigests digests;
      for (int f = 0; f < kFftFormCount; ++f) {
        const auto form = static_cast<FftForm>(f);
        if (!fftFormAvailable(form)) continue;
        realFftForwardAs(form, setup, in.data(), spectrum.data(), work);
        realFftBackwardAs(form, setup, in.data(), back.data(), work);
        Digest d;
        d.add(spectrum.data(), n);
        d.add(back.data(), n);
        digests.add(form, d);
      }
      digests.print("fft " + std::to_string(size) + " " + kInputs[kind]);
    }
  }
  alignedFree(work);
  releaseFftSetups();
}

// The band transforms per size the band transforms serve and form class:
// backward transforms of spectra that are zero but for five bins (at DC,
// across the first element boundary and at Nyquist; noise, then zeros of
// both signs and denormals) and the seventeen bins read back of the forward
// transform of the test signal.
void fftBandChecks() {
  createFftSetups();
  float* work = static_cast<float*>(alignedAlloc(kFftWorkBytes));
  std::vector<int32_t> sizes;
  for (int order = 7; order <= 14; ++order) sizes.push_back(1 << order);
  for (int32_t size : kFftExtraSizes) sizes.push_back(size);
  for (int32_t size : sizes) {
    const FftSetup* setup = fftSetupForSize(size);
    const size_t n = static_cast<size_t>(size);
    const int32_t bins = size / 2, elements = size / 8;
    const std::vector<float> noise = testSignal(n, static_cast<uint32_t>(size) + 7u);
    const std::vector<float> odd = fftInput(1, n, static_cast<uint32_t>(size) + 9u);
    std::vector<float> spectrum(n), out(n);
    FormDigests digests;
    for (int f = 0; f < kFftFormCount; ++f) {
      const auto form = static_cast<FftForm>(f);
      if (!fftFormAvailable(form)) continue;
      Digest d;
      for (int32_t lo : {0, elements - 2, bins - 4}) {
        for (const std::vector<float>* values : {&noise, &odd}) {
          std::fill(spectrum.begin(), spectrum.end(), 0.0f);
          for (int32_t k = lo; k <= lo + 4; ++k) {
            if (k == 0 || k == bins) {
              spectrum[k == 0 ? 0 : 1] = (*values)[k];
            } else {
              spectrum[2 * k] = (*values)[2 * k];
              spectrum[2 * k + 1] = (*values)[2 * k + 1];
            }
          }
          realFftBackwardBandAs(form, setup, spectrum.data(), lo, lo + 4, out.data(), work);
          d.add(out.data(), n);
        }
        const int32_t hi = std::min(lo + 16, bins);
        realFftForwardBinsAs(form, setup, noise.data(), lo, hi, out.data(), work);
        for (int32_t k = lo; k <= hi; ++k) {
          if (k == 0 || k == bins) {
            d.add(out[k == 0 ? 0 : 1]);
          } else {
            d.add(out.data() + 2 * k, 2);
          }
        }
      }
      digests.add(form, d);
    }
    digests.print("fft band " + std::to_string(size));
  }
  alignedFree(work);
  releaseFftSetups();
}

// The batched transform: eight windows (every input kind, then random ones)
// through the batches of each form, however many windows a batch holds;
// one digest over the eight spectra in window order, a line for the plain
// form and one for the vector forms. The inverse lines read the same
// windows as spectra.
void fftBatchChecks() {
  constexpr int32_t kWindows = 8;
  for (const bool forward : {true, false}) {
    for (int32_t size : {32, 128, 256, 2352, 4096}) {
      const size_t n = static_cast<size_t>(size);
      std::vector<std::vector<float>> windows;
      for (int32_t w = 0; w < kWindows; ++w)
        windows.push_back(fftInput(w % 5, n, static_cast<uint32_t>(size + w)));
      FormDigests digests;
      for (int f = 0; f < kFftFormCount; ++f) {
        const auto form = static_cast<FftForm>(f);
        if (!fftFormAvailable(form)) continue;
        const FftBatch batch(size, form);
        const size_t lanes = static_cast<size_t>(batch.windows());
        std::vector<float> in(n * lanes), work(batch.workFloats()), spectra(n * kWindows);
        for (int32_t w0 = 0; w0 < kWindows; w0 += int32_t(lanes)) {
          for (size_t t = 0; t < lanes; ++t)
            for (size_t i = 0; i < n; ++i) in[i * lanes + t] = windows[w0 + t][i];
          if (forward)
            batch.forward(in.data(), in.data(), work.data());
          else
            batch.backward(in.data(), in.data(), work.data());
          for (size_t t = 0; t < lanes; ++t)
            for (size_t j = 0; j < n; ++j) spectra[(w0 + t) * n + j] = in[j * lanes + t];
        }
        Digest d;
        d.add(spectra.data(), spectra.size());
        digests.add(form, d);
      }
      char name[64];
      std::snprintf(name, sizeof name, forward ? "fft batch %d" : "fft batch inverse %d",
                    static_cast<int>(size));
      digests.print(name);
    }
  }
}

void windowChecks() {
  std::vector<float> w(4096);
  Digest d;
  designWindowPow171(w.data(), 4096, 1024);
  d.add(w.data(), w.size());
  designWindowPow171Fixed256(w.data());
  d.add(w.data(), 256);
  designWindowPow171Fixed512(w.data());
  d.add(w.data(), 512);
  designSquaredCosWindow(w.data(), 4096, 2048, true);
  d.add(w.data(), w.size());
  designCosWindow(w.data(), 4096, 1024);
  d.add(w.data(), w.size());
  print("windows", d);
}

void stereoChecks() {
  const int32_t n = 4099;
  std::vector<float> l = testSignal(n, 1), r = testSignal(n, 2), inter(2 * n), l2(n), r2(n);
  Digest d;
  for (bool vectorForm : {false, true}) {
    mergeStereo(l.data(), r.data(), inter.data(), n, vectorForm);
    splitStereo(l2.data(), r2.data(), inter.data(), n, vectorForm);
    d.add(inter.data(), inter.size());
    d.add(l2.data(), l2.size());
    d.add(r2.data(), r2.size());
  }
  print("stereo split and merge", d);
}

void tiltChecks() {
  Digest d;
  const float corners[][2] = {{0.5f, 5.0f}, {0.05f, 0.2f}, {4.4f, 0.01f}};
  for (const auto& c : corners) {
    Tilt tilt;
    tilt.corner1 = c[0];
    tilt.corner2 = c[1];
    tilt.sampleRate = 48000.0f;
    tilt.computeCoefficient();
    tilt.update();
    std::vector<float> x = testSignal(48000, 7);
    for (float v : x) d.add(tilt.processSample(0, v));
  }
  print("tilt", d);
}

// Every 65,521st bit pattern: all signs, exponents and specials.
template <typename F>
void numericCheck(const char* name, F f) {
  Digest d;
  for (uint32_t bits = 0; bits < 0xFFFFFFFFu - 65521u; bits += 65521u)
    d.add(f(std::bit_cast<float>(bits)));
  print(name, d);
}

void numericChecks() {
  numericCheck("reciprocal estimate", armRecipEstimate);
  numericCheck("rsqrt estimate", armRsqrtEstimate);
  numericCheck("sqrt estimate", sqrtEst);
  numericCheck("saturating to int32",
               [](float x) { return static_cast<uint32_t>(truncSatI32(x)); });
  numericCheck("saturating to uint32", truncSatU32);
  numericCheck("flush to zero", flushToZero);
  numericCheck("reciprocal two steps",
               [](float x) { return std::isnormal(x) ? recipNewton2(x) : 0.0f; });
  numericCheck("rsqrt one step", [](float x) { return std::isnormal(x) ? rsqrtNewton1(x) : 0.0f; });
}

// The lane fused multiply-add on every 65,521st bit pattern x, in four lanes
// that show one rounding (products near 1 added to -1), flushing (subnormal
// inputs and results) and the specials.
void laneFmaCheck() {
  Digest d;
  for (uint32_t bits = 0; bits < 0xFFFFFFFFu - 65521u; bits += 65521u) {
    const float x = std::bit_cast<float>(bits);
    const Lane4 a{{x, 1.0f + x * 0x1p-20f, x * 0x1p-100f, 0x1p-126f}};
    const Lane4 b{{x, 1.0f - x * 0x1p-21f, x, 1.5f}};
    const Lane4 c{{1e-30f, -1.0f, -x * 0x1p-120f, -x}};
    const Lane4 r = fma4(a, b, c);
    d.add(r.v, 4);
  }
  print("lane fused multiply-add", d);
}

// The rate-follow converter: its tables, a 48 to 44.1 kHz conversion, and a
// tracked converter's steps (through the reset, the ring's first fill and the
// loop gain's decay) with the frames it interpolates at each step.
void rateFollowChecks() {
  Digest d;
  d.add(sharedSincTable(), kSincTableEntries);
  auto design = createResamplerDesign();
  setupResampler(*design, 16, true, 48000.0, 44100.0);
  d.add(design->window, static_cast<size_t>(2 * design->halfLength + 1));
  const std::vector<float> left = testSignal(8192, 11), right = testSignal(8192, 12);
  writeFrames(*design, 8192, left.data(), right.data(), 1);
  std::vector<float> out(2 * 8192);
  const int32_t p = producibleFrames(*design);
  readFrames(*design, p, out.data(), out.data() + 1, 2);
  d.add(out.data(), static_cast<size_t>(2 * p));

  auto tracker = createRateTracker();
  ConverterParams params;
  int64_t now = 1000000000;
  uint32_t state = 5;
  const std::vector<float> silence(24000, 0.0f);
  for (int32_t k = 0; k < 2600; ++k) {
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(state >> 16) - 32768) / 65536.0f;
    const float y = 0.5f + 0.05f * noise + 0.0001f * static_cast<float>(k % 700);
    now += 21000000;
    trackRateAt(*tracker, params, 48000.0f, y, 0.8f, 1.0001, now);
    if (k == 0)
      for (int32_t s = 0; s < 43; ++s) writeFrames(*tracker, 24000, silence.data(), nullptr, 1);
    const int32_t m = framesToTake(tracker->design, 128);
    const size_t from = static_cast<size_t>(k * 97) % 4096;
    writeFrames(*tracker, m, left.data() + from, right.data() + from, 1);
    readFrames(tracker->design, 128, out.data(), out.data() + 1, 2);
    d.add(out.data(), 256);
    const float figures[] = {tracker->design.step, tracker->design.cutoff, params.correctionFactor,
                             params.estimate,      params.loopGain,        params.correctedRatio};
    d.add(figures, 6);
  }
  print("rate follow", d);
}

// One line per member of the multiband kernel family (001, the expander,
// and the two cells without a number included), each run directly on one
// fixed signal.
void multibandKernelChecks() {
  Digest expander;
  expander.value = expanderDigest();
  print("multiband kernel 001", expander);
  for (int32_t cell = 0; cell < kKernelGridCells; ++cell) {
    const int32_t number = kKernelGrid[static_cast<size_t>(cell)].number;
    if (cellOfMember(number) != cell && number != 0) continue;  // one line per instance
    Digest d;
    d.value = kernelCellDigest(cell);
    char name[40];
    if (number == 0) {
      std::snprintf(name, sizeof name, "multiband kernel inline %c",
                    kKernelGrid[static_cast<size_t>(cell)].switches.fast ? 'F' : 'f');
    } else {
      std::snprintf(name, sizeof name, "multiband kernel %03d", static_cast<int>(number));
    }
    print(name, d);
  }
}

// The multiband filter bank's designed weights (skirts, shaping, flat band
// tops, widening, normalisation) and both weighting forms on a spectrum.
void multibandSplitCheck() {
  static float split[kMaxBands][kWeightBins], refilter[kMaxBands][kWeightBins];
  static float sum[kWeightBins], curve[kDesignPoints];
  const float hz[kMaxBands] = {60, 150, 400, 900, 2000, 4000, 7000, 11000, 16000};
  const float left[kMaxBands] = {24, 12, 36, 24, 48, 18, 24, 30, 24};
  const float right[kMaxBands] = {24, 30, 12, 24, 18, 48, 24, 12, 24};
  const float caps[kMaxBands] = {0.8f, 1, 0.6f, 1, 0.9f, 1, 0.7f, 1, 1};
  int32_t points[kMaxBands];
  for (int32_t b = 0; b < kMaxBands; ++b) points[b] = designPointOf(hz[b], 48000.0f);
  Digest d;
  for (int32_t b = 0; b < kMaxBands; ++b) d.add(static_cast<uint32_t>(points[b]));
  struct Variant {
    int32_t bands;
    float amount;
    uint8_t whole, relative, extend;
  } variants[] = {{5, 0.0f, 0, 0, 0},
                  {9, 0.6f, 0, 0, 0},
                  {9, 0.0f, 1, 0, 1},
                  {7, 0.0f, 1, 1, 1},
                  {9, 0.3f, 0, 1, 0}};
  for (const Variant& v : variants) {
    SplitDesign design{v.bands,  4096,   1.25f, v.amount, v.whole, v.relative,
                       v.extend, points, left,  right,    caps};
    designSplitBank(design, split, refilter, sum, curve);
    for (int32_t b = 0; b < v.bands; ++b) {
      d.add(split[b], 2049);
      d.add(refilter[b], 2049);
    }
    d.add(sum, 2049);
  }
  std::vector<float> spectrum = testSignal(4104, 9), four = spectrum;
  weightSpectrum(2048, split[3], spectrum.data());
  weightSpectrumFour(2048, split[3], four.data());
  d.add(spectrum.data(), 4098);
  d.add(four.data(), 4098);
  print("multiband split", d);
}

// The band output clipper (hard and soft, by the split weights alone and by
// both curves) and the band coupling's pair passes and group combination.
void multibandCouplingCheck() {
  createFftSetups();
  constexpr int32_t n = 2048;
  std::vector<float> curve(n), split(n / 2 + 1), refilter(n / 2 + 1), residual(n + 2), work(2 * n);
  for (int32_t i = 0; i < n; ++i) curve[i] = 0.5f + static_cast<float>(i % 97) / 194.0f;
  for (int32_t k = 0; k <= n / 2; ++k) {
    split[k] = static_cast<float>(k % 13) / 16.0f;
    refilter[k] = 1.0f - static_cast<float>(k % 5) / 8.0f;
  }
  Digest d;
  for (int32_t variant = 0; variant < 4; ++variant) {
    std::vector<float> x = testSignal(n, 40u + static_cast<uint32_t>(variant));
    const float g =
        clipBandFrame({x.data(), curve.data(), 11, 9000.0f, (variant & 1) != 0, split.data(),
                       (variant & 2) ? refilter.data() : nullptr, residual.data(), work.data()});
    d.add(&g, 1);
    d.add(x.data(), n);
  }
  std::vector<float> a(n), b(n), c(n), scratch(n), sum(n), out(n);
  auto gains = [&](std::vector<float>& v, uint32_t seed) {
    const std::vector<float> t = testSignal(n, seed);
    for (int32_t i = 0; i < n; ++i) v[i] = 0.05f + std::fabs(t[i]) / 34000.0f;
  };
  struct Form {
    uint8_t kindA, shortChunks, blend;
    int32_t order;
    float c, e, smoothing;
  } forms[] = {{0, 0, 0, 0, 0.6f, -1.0f, 1.0f}, {0, 0, 1, 0, 0.6f, -1.0f, 1.0f},
               {1, 0, 0, 0, 2.0f, -1.0f, 1.0f}, {0, 1, 0, 0, 1.5f, -1.0f, 1.0f},
               {1, 0, 0, 1, 2.0f, -1.0f, 1.0f}, {1, 0, 0, 1, 2.0f, 3.0f, 0.4f}};
  for (const Form& f : forms) {
    gains(a, 7);
    gains(b, 8);
    gains(c, 9);
    float s1 = 1.0f, s3 = 1.0f;
    uint8_t merge = 0;
    PairCurveCall k;
    k.kindA = f.kindA;
    k.shortEngineChunks = f.shortChunks;
    k.pairLinearBlend = f.blend;
    k.pairOrder = f.order;
    k.c = f.c;
    k.e = f.e;
    k.pairSmoothing = f.smoothing;
    k.target = a.data();
    k.firstPair = a.data();
    k.second = b.data();
    k.third = f.e >= 0.0f ? c.data() : nullptr;
    k.scratch = f.kindA && f.order == 0 ? scratch.data() : nullptr;
    k.mergeState = &merge;
    k.length = n;
    k.hop = n / 2;
    k.fftSize = n;
    k.sampleRate = 48000.0f;
    k.firstState = &s1;
    k.thirdState = &s3;
    limitPairCurve(k);
    d.add(a.data(), n);
    d.add(&s1, 1);
    d.add(&s3, 1);
  }
  const float* curves[3] = {a.data(), b.data(), c.data()};
  const float w[3] = {0.5f, 0.3f, 0.2f};
  combineGroupGains(curves, w, 0, 2, b.data(), true, n, sum.data(), out.data());
  d.add(out.data(), n);
  print("multiband clip and coupling", d);
  releaseFftSetups();
}

// The RDS bits of a fixed setting and clock, and the live carriers with
// their biphase envelopes at 192 kHz.
bool fixedClock(void*, int64_t* utc, int32_t* offset) {
  *utc = 1797591599;
  *offset = 2;
  return true;
}

void rdsChecks() {
  RdsControl rds;
  rds.encoder->setClock({fixedClock, nullptr});
  rds.setPi(0xD3A5);
  rds.setPs("SIGNATURE TEST");
  rds.setRt("Equal on every machine");
  rds.setAf(0, 16);
  rds.revertLive();
  initCarrierClock(rds.modulator.clock, 192000.0f);
  Digest bits, carriers;
  for (int32_t k = 0; k < 200000; ++k) {
    if (k % 4096 == 0) rds.encoder->buildAhead(8);
    CarrierSample s;
    const int32_t cycles = stepLiveCarrier(rds.modulator, true, &s);
    bits.add(static_cast<uint32_t>(cycles));
    carriers.add(s.pilot);
    carriers.add(s.subSin);
    carriers.add(s.rds);
    carriers.add(s.rds2, 3);
    carriers.add(s.envelope, 4);
  }
  for (int32_t code = 0; code < 32; ++code)
    bits.add(static_cast<uint32_t>(rds.getGroupCount(code / 2, code % 2)));
  bits.add(static_cast<uint32_t>(rds.modulator.step(0)));
  print("rds bits", bits);
  print("rds carriers", carriers);
  // The carriers from the table of four pilot periods, as the composite
  // step takes them at 192 kHz.
  Digest table;
  RdsModulator m;
  initCarrierClock(m.clock, 192000.0f);
  m.buildTable(192000.0f);
  for (int32_t k = 0; k < 200000; ++k) {
    CarrierSample s;
    table.add(static_cast<uint32_t>(stepTableCarrier(m, true, &s)));
    table.add(s.pilot);
    table.add(s.subCos);
    table.add(s.rds);
    table.add(s.rds2, 3);
    table.add(s.envelope, 4);
  }
  print("rds table carriers", table);
}

// The loudness meters at 48 kHz, through the converter (44.1 kHz) and the
// halvings (192 kHz), with their readings and gated results; the chain's and
// the final stage's feeds; the MPX power controller's output, gain and
// measurements over a minute of signal.
void loudnessChecks() {
  Digest d;
  constexpr int32_t kStride = 25088;
  const std::vector<float> left = testSignal(kStride, 21), right = testSignal(kStride, 22);
  std::vector<float> buffer(2 * kStride);
  for (int32_t i = 0; i < kStride; ++i) {
    buffer[i] = 0.25f * left[i];
    buffer[kStride + i] = 0.25f * right[i];
  }
  for (const int32_t rate : {48000, 44100, 192000}) {
    auto meter = std::make_unique<LoudnessMeter>();
    for (int32_t k = 0; k < 40; ++k) meter->feedInput(rate, 2, 4800, buffer.data(), kStride);
    d.add(meter->momentary());
    d.add(meter->shortTerm());
    d.add(meter->tenSeconds());
    d.add(meter->integrated());
    for (int32_t h = 0; h < LoudnessMeter::kHistories; ++h) d.add(meter->result(h));
  }
  auto chain = std::make_unique<LoudnessMeter>();
  FrameGeometry g{};
  g.size = 2048;
  g.advance = 1024;
  g.sampleRate = 44100.0f;
  for (int32_t k = 0; k < 100; ++k) d.add(chain->feedBlock(g, buffer.data() + (k % 8) * 16, 2));
  d.add(chain->result(0));

  auto controller = std::make_unique<Bs412Controller>(64);
  g.size = 1024;
  g.sampleRate = 48000.0f;
  std::vector<float> pairs(2 * 1024);
  for (int32_t k = 0; k < 3000; ++k) {
    for (int32_t i = 0; i < 1024; ++i) {
      const int32_t at = (k * 1024 + i) % kStride;
      pairs[2 * i] = 2.0f * buffer[at];
      pairs[2 * i + 1] = -buffer[kStride + at];
    }
    StageCall call{};
    call.geometry = &g;
    call.in = call.out = pairs.data();
    call.pairs = 1;
    call.n = 1024;
    call.channels = 2;
    controller->process(call, 1);
    controller->processFinal(call, 1);
    if (k % 100 == 0) d.add(pairs.data(), pairs.size());
    d.add(controller->gainLevel());
  }
  d.add(controller->finalPower());
  d.add(controller->meter(1).integrated());
  print("loudness", d);
}

// The BS.412 controller's pass with its safety limiter over frames of 4,096
// at half overlap, a programme whose bursts reach the limiter.
void bs412LimiterCheck() {
  createFftSetups();
  WindowSet windows{};
  allocThreadBuffers(&windows, false);
  FrameGeometry g{};
  g.windows = &windows;
  g.update(4096, 2048, 12, 48000.0f);
  auto controller = std::make_unique<Bs412Controller>(0);
  Bs412Settings& s = controller->settings();
  s.peakFactor = 1.5f;
  s.limiterRise = 0.0003f;
  s.limiterFall = 0.015f;
  std::vector<float> pairs(2 * 4096);
  Digest d;
  for (int32_t k = 0; k < 200; ++k) {
    const float a = k % 20 < 5 ? 24000.0f : 4000.0f;
    for (int32_t i = 0; i < 4096; ++i) {
      // A triangle of 64 samples (no library function in the source).
      const int32_t t = (k * 2048 + i) % 64;
      const float x = a * static_cast<float>(t < 32 ? t - 16 : 48 - t) / 16.0f;
      pairs[2 * i] = x;
      pairs[2 * i + 1] = 0.25f * x;
    }
    StageCall call{};
    call.geometry = &g;
    call.in = call.out = pairs.data();
    call.pairs = 1;
    call.n = 4096;
    call.channels = 2;
    controller->process(call, 1);
    if (k % 10 == 0) d.add(pairs.data(), pairs.size());
  }
  print("bs412 limiter", d);
  freeWindowSet(&windows);
  releaseFftSetups();
}

// Frames of 4,096 at half overlap and 48 kHz with their windows, scratch
// pool and FFT workspace.
struct HalfOverlapFrames {
  HalfOverlapFrames() {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    g.windows = &windows;
    g.pool = pool.get();
    g.update(4096, 2048, 12, 48000.0f);
  }
  ~HalfOverlapFrames() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  std::vector<float> work = std::vector<float>(kFftWorkBytes / sizeof(float) + 64);
  std::vector<float> block = std::vector<float>(kWorkspaceBlockBytes / sizeof(float));
  FftWorkspace ws{block.data(), work.data()};
};

// The stereo reverb (room with rough walls, FIR), brilliance, the bass
// clipper (three curves, valleys, harmonics limit) and bass harmonics (both
// modes, with the harmonics removal) over frames of 4,096 at half overlap.
// The BS.412 controller's HF and LF limiters (with bass coupling and the
// weighted bass), its time-interval gain and the deep-rise switch over
// blocks of 960 pairs: a triangle with its highs over a slow bass square,
// both in bursts.
void bs412BandsCheck() {
  auto controller = std::make_unique<Bs412Controller>(0);
  Bs412Settings& s = controller->settings();
  s.bandLimitersOn = true;
  s.highThresholdDb = -6.0f;
  s.lowThresholdDb = -4.0f;
  s.lowCoupling = 0.5f;
  s.weightBass = true;
  s.dropMix = 0.7f;
  s.dropDown = 1.5f;
  s.dropShape = 1.5f;
  s.riseFasterIfDeep = true;
  for (int32_t k = 0; k < PowerWindow::kIntervals; ++k) s.weights[k] = k < 4 ? 1.0f : 0.5f;
  FrameGeometry g{};
  g.size = 960;
  g.advance = 960;
  g.sampleRate = 48000.0f;
  std::vector<float> pairs(2 * 960);
  Digest d;
  for (int32_t k = 0; k < 1500; ++k) {
    const float a = k % 150 < 40 ? 9000.0f : 2500.0f;
    for (int32_t i = 0; i < 960; ++i) {
      const int32_t n = k * 960 + i;
      const int32_t t = n % 8;
      const float treble = a * static_cast<float>(t < 4 ? t - 2 : 6 - t) / 2.0f;
      const float bass = (n / 400) % 2 ? a : -a;
      pairs[2 * i] = treble + bass;
      pairs[2 * i + 1] = 0.5f * treble + bass;
    }
    StageCall call{};
    call.geometry = &g;
    call.in = call.out = pairs.data();
    call.pairs = 1;
    call.n = 960;
    call.channels = 2;
    controller->process(call, 1);
    if (k % 50 == 0) d.add(pairs.data(), pairs.size());
    d.add(controller->gainLevel());
    d.add(controller->dropFactor());
  }
  d.add(controller->bandLimiters().highGain());
  d.add(controller->bandLimiters().lowGain());
  print("bs412 band limiters", d);
}

// The output hard limiter, plain and on its four-times oversampled channel,
// over frames of 4,096 at half overlap: the test signal at three times full
// scale, so that every frame has samples to limit, with lower limits below.
void hardLimitCheck() {
  HalfOverlapFrames h;
  const int32_t n = 4096;
  const std::vector<float> left = testSignal(3 * n, 31), right = testSignal(3 * n, 32);
  std::vector<float> rows(2 * kChannelRowStride);
  Digest d;
  for (uint8_t oversample : {0, 1}) {
    auto limiter = std::make_unique<HardLimitStage>();
    limiter->oversample = oversample;
    limiter->positiveLimit = 0.8f;
    limiter->negativeLimit = 0.7f;
    uint8_t toggle = 0;
    for (int32_t start = 0; start + n <= 3 * n; start += n / 2) {
      for (int32_t i = 0; i < n; ++i) {
        rows[i] = 3.0f * h.windows.Wo[i] * left[start + i];
        rows[kChannelRowStride + i] = 3.0f * h.windows.Wo[i] * right[start + i];
      }
      limiter->limit(h.g, &h.ws, h.pool.get(), rows.data(), 2, &toggle);
      d.add(rows.data(), n);
      d.add(rows.data() + kChannelRowStride, n);
    }
  }
  print("hard limit", d);
}

void bassTrebleChecks() {
  HalfOverlapFrames h;
  WindowSet& windows = h.windows;
  FrameGeometry& g = h.g;
  FftWorkspace& ws = h.ws;
  ScratchPool* pool = h.pool.get();
  uint8_t toggle = 0;
  const std::vector<float> left = testSignal(16384, 31), right = testSignal(16384, 32);
  std::vector<float> rows(2 * kChannelRowStride);
  auto frames = [&](const char* name, int32_t count, auto&& stage) {
    Digest d;
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t i = 0; i < 4096; ++i) {
        rows[i] = windows.Wo[i] * 0.5f * left[(k * 2048 + i) % 16384];
        rows[kChannelRowStride + i] = windows.Wo[i] * 0.4f * right[(k * 2048 + i) % 16384];
      }
      stage(rows.data());
      d.add(rows.data(), 4096);
      d.add(rows.data() + kChannelRowStride, 4096);
    }
    print(name, d);
  };
  auto reverb = std::make_unique<StereoReverb>();
  reverb->settings.collectImmediately = 1;
  reverb->settings.size[0] = 7.0f;
  reverb->settings.roughness = 0.004f;
  // Past the engine's fill after the taps were set (65,536 samples).
  frames("stereo reverb", 40, [&](float* r) { reverb->run(g, &ws, pool, r, &toggle); });
  auto brilliance = std::make_unique<BrillianceBlock>(false);
  frames("brilliance", 6, [&](float* r) { brilliance->run(g, &ws, pool, nullptr, r, 2, &toggle); });
  auto clipper = std::make_unique<BassClipper>();
  clipper->settings.threshold = 0.1f;
  clipper->settings.reduceValleys = 1;
  clipper->settings.extraSoftness = 0.7f;
  clipper->settings.removeHarmonics = 0.8f;
  for (int32_t h = 3; h <= 19; h += 2) clipper->settings.harmonicLevels[h] = -30.0f;
  int32_t mode = 0;
  frames("bass clipper", 6, [&](float* r) {
    clipper->settings.mode = 1 + (mode++ % 3);
    clipper->run(g, &ws, pool, r, 2, &toggle);
  });
  auto tarvine = std::make_unique<BassHarmonicsBlock>(BassHarmonicsBlock::Mode::kTarvine);
  tarvine->settings.removeHarmonics = 1.0f;
  auto engine = std::make_unique<BassHarmonicsBlock>(BassHarmonicsBlock::Mode::kBassBoostEngine);
  frames("bass harmonics", 6, [&](float* r) {
    tarvine->run(g, &ws, pool, r, 2, &toggle, BassHarmonicsBlock::kSingle);
    engine->run(g, &ws, pool, r, 2, &toggle, BassHarmonicsBlock::kPairProgramme);
  });
  auto boost = std::make_unique<StereoBoost>();
  boost->params.protection = 1;
  frames("stereo boost protected", 6, [&](float* r) { boost->run(g, &ws, pool, r); });
}

// The restoration blocks over stereo noise with impulses, frames of 4,096
// every 2,048: the high-pass, the equaliser, the compressor routine, the
// declipper on a copy clipped at 8,000, the dequantiser on a copy in steps
// of 256, the pre-ringing killer, the dehummer filtering with a profile
// handed in and its cascade, the de-reverb with its clipper, a deep-bass
// band, the highs generator, the bass exciter and the hole filler (on a
// copy with codec holes).
void restorationChecks() {
  HalfOverlapFrames h;
  WindowSet& windows = h.windows;
  FrameGeometry& g = h.g;
  FftWorkspace& ws = h.ws;
  ScratchPool* pool = h.pool.get();
  BlockControls controls{};
  uint8_t toggle = 0;
  const std::vector<float> left = testSignal(16384, 41), right = testSignal(16384, 42);
  std::vector<float> rows(2 * kChannelRowStride), out(2 * kChannelRowStride);
  // The noise with codec holes: per 4,096 samples three bands (2.0-2.7,
  // 4.0-4.9 and 7.0-7.9 kHz) taken out through the transform.
  std::vector<float> holey[2] = {left, right};
  std::vector<float> spectrum(4096 + 2);
  for (std::vector<float>& x : holey)
    for (size_t at = 0; at < x.size(); at += 4096) {
      forwardHalfSpectrum(12, x.data() + at, spectrum.data(), h.work.data());
      for (auto [lo, hi] : {std::pair{171, 231}, {341, 419}, {597, 675}})
        for (int32_t b = lo; b < hi; ++b) spectrum[2 * b] = spectrum[2 * b + 1] = 0.0f;
      backwardHalfSpectrum(12, spectrum.data(), x.data() + at, h.work.data());
    }
  enum Shape { kPlain, kClipped, kCoarse, kHoley };
  // `stage` runs one call and answers the rows it wrote.
  auto frames = [&](const char* name, int32_t count, Shape shape, auto&& stage) {
    Digest d;
    toggle = 0;
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < 4096; ++i) {
          const std::vector<float>& x = shape == kHoley ? holey[c] : c ? right : left;
          float v = (c ? 0.4f : 0.5f) * x[(k * 2048 + i) % 16384];
          if (shape == kClipped) v = std::fmin(std::fmax(v, -8000.0f), 8000.0f);
          if (shape == kCoarse) v = 256.0f * std::nearbyint(v / 256.0f);
          rows[c * kChannelRowStride + i] = windows.Wo[i] * v;
        }
      StageCall call{};
      call.geometry = &g;
      call.workspace = &ws;
      call.plainWorkspace = &ws;
      call.pool = pool;
      call.in = call.out = rows.data();
      call.n = 4096;
      call.channels = 2;
      call.toggle = &toggle;
      call.controls = &controls;
      const float* written = stage(call);
      d.add(written, 4096);
      d.add(written + kChannelRowStride, 4096);
    }
    print(name, d);
  };
  auto highpass = std::make_unique<HighpassBlock>();
  highpass->setOrder(8);
  highpass->corner = 40.0f;
  frames("highpass", 4, kPlain, [&](StageCall& c) {
    highpass->process(&g, c.out, 2, &toggle);
    return c.out;
  });
  auto curve = std::make_unique<CurveBlock>();
  for (int32_t i = 0; i < FilterDesign::kPoints; ++i) curve->points[i] = float(i % 13) - 6.0f;
  curve->count = 1;
  auto eq = std::make_unique<Equalizer>(0, 0);
  eq->bindCurve(curve.get());
  frames("equalizer", 4, kPlain, [&](StageCall& c) {
    eq->process(&ws, &g, c.out, 2, &toggle);
    return c.out;
  });
  auto owner = std::make_unique<HistoryOwnerBlock>();
  HistoryBlock& compressor = *owner->state();
  compressor.targetLevel[0] = compressor.targetLevel[1] = 3000.0f;
  std::vector<float> pairs(2 * 4096);
  frames("compressor routine", 8, kPlain, [&](StageCall& c) {
    for (int32_t i = 0; i < 4096; ++i) {
      pairs[2 * i] = c.out[i];
      pairs[2 * i + 1] = c.out[kChannelRowStride + i];
    }
    runCompressorStage(&compressor, &ws, &g, 0.0f, pairs.data(), pairs.data(), pairs.data(), 4096,
                       0);
    for (int32_t i = 0; i < 4096; ++i) {
      c.out[i] = pairs[2 * i];
      c.out[kChannelRowStride + i] = pairs[2 * i + 1];
    }
    return c.out;
  });
  // (At CPU level 5 it keeps these noise frames as they came.)
  auto declipper = std::make_unique<Declipper>();
  frames("declipper", 6, kClipped, [&](StageCall& c) {
    declipper->process(c);
    return c.out;
  });
  auto dequantizer = std::make_unique<Dequantizer>();
  frames("dequantizer", 4, kCoarse, [&](StageCall& c) {
    dequantizer->process(c);
    return c.out;
  });
  auto killer = std::make_unique<PreringingKiller>();
  frames("preringing killer", 6, kPlain, [&](StageCall& c) {
    killer->process(c);
    return c.out;
  });
  // A profile of whole numbers at the frames' geometry.
  auto profiles = std::make_unique<DehummerProfiles>();
  DehummerProfile& profile = profiles->paths[0];
  profile.frameSize = 4096;
  profile.overlap = 2048;
  profile.channels = 2;
  profile.rate = 48000;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t b = 0; b <= 2048; ++b) {
      profile.minimum[c][b] = float(200000 + 10000 * (b % 7));
      profile.average[c][b] = float(300000 + 50000 * (b % 5));
      profile.deviation[c][b] = float(100000 + 1000 * c);
    }
  profiles->loads = 1;
  auto dehummer = std::make_unique<Dehummer>(false, false, true);
  DehummerSettings hum;
  hum.on = 1;
  hum.minMultiplier = 1.5f;
  hum.avgMultiplier = 1.5f;
  hum.sigmaSteepness = 0.5f;
  dehummer->setSettings(hum);
  dehummer->takeProfile(*profiles, 0);
  frames("dehummer", 4, kPlain, [&](StageCall& c) {
    dehummer->process(c);
    return c.out;
  });
  auto dereverb = std::make_unique<DeReverb>(false, true);
  dereverb->setSettings({1, 0, 0.3f, 200.0f});
  frames("de-reverb", 6, kPlain, [&](StageCall& c) {
    dereverb->process(c);
    return c.out;
  });
  auto bass = std::make_unique<BassStage>();
  BassBandSettings band;
  band.volume = 1.0f;
  band.steepness = 1.0f;
  band.lookAt = 3.0f;
  bass->setBandSettings(1, band);
  frames("deep bass band", 6, kPlain, [&](StageCall& c) {
    c.out = out.data();
    bass->generate(c, 1, 0.0f, 0.0f);
    return static_cast<const float*>(out.data());
  });
  // The hole filler on the holey noise, filling as for input known to be
  // coded.
  const SpectralRole roles[] = {SpectralRole::kHighs, SpectralRole::kExciter,
                                SpectralRole::kHoleFiller};
  const int32_t jobs[] = {kJobWena0, kJobBassExciter, kJobHoleFiller};
  const char* names[] = {"spectral highs", "spectral bass exciter", "spectral hole filler"};
  for (int32_t r = 0; r < 3; ++r) {
    auto worker = std::make_unique<SpectralWorker>(roles[r], jobs[r]);
    SpectralWorkerSettings settings = spectralWorkerDefaults(roles[r]);
    settings.on = 1;
    settings.collectImmediately = 1;
    if (roles[r] == SpectralRole::kHoleFiller) {
      settings.detectMpeg = 0;
      settings.slowRise = 0;
    }
    worker->setSettings(settings);
    frames(names[r], 6, roles[r] == SpectralRole::kHoleFiller ? kHoley : kPlain, [&](StageCall& c) {
      worker->processSpectrum(c, SpectralInputs{});
      return c.out;
    });
  }
}

// Frames of n samples every n/2 under a triangular window (exact in
// float) with the geometry a final clipper call takes.
struct TriangularFrames {
  explicit TriangularFrames(int32_t size) : n(size), window(size), pool(new ScratchPool) {
    for (int32_t i = 0; i < n; ++i) window[i] = float(i < n / 2 ? i : n - i) / float(n / 2);
    windows.first = window.data();
    windows.size = n;
    g.size = n;
    g.overlap = g.overlap2 = n / 2;
    g.order = 12;
    g.sampleRate = 48000.0f;
    g.windows = &windows;
    g.pool = pool.get();
  }
  // The clipper over the windowed frames of 3 x (left, right), every output
  // frame into d; with a composite filter each call is a composite pass.
  void run(FinalClipper& clipper, const std::vector<float>& left, const std::vector<float>& right,
           int32_t frames, CompositeFilter* composite, Digest& d) const {
    std::vector<float> rows(2 * 4224);
    for (int32_t f = 0; f + 1 < 2 * frames - 1; ++f) {
      for (int32_t i = 0; i < n; ++i) {
        rows[i] = 3.0f * left[f * n / 2 + i] * window[i];
        rows[4224 + i] = 3.0f * right[f * n / 2 + i] * window[i];
      }
      FinalClipperCall call;
      call.geometry = &g;
      call.inA = call.inB = rows.data();
      call.out = rows.data();
      call.channelCount = 2;
      call.compositePass = composite ? 1 : 0;
      call.composite = composite;
      clipper.process(call);
      d.add(rows.data(), n);
      d.add(rows.data() + 4224, n);
    }
  }
  int32_t n;
  std::vector<float> window;
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool;
  FrameGeometry g{};
};

// The final clipper over driven stereo noise with impulses, frames of 4,096
// every 2,048 under a triangular window (exact in float), with both kernel
// forms, with a raised distortion curve, and on the channel drivers.
void finalClipperCheck() {
  createFftSetups();
  const int32_t frames = 12;
  const TriangularFrames t(4096);
  const std::vector<float> left = testSignal(t.n * frames, 11),
                           right = testSignal(t.n * frames, 12);
  ClipperSettings live;
  fillBuiltInClipperSettings(&live);
  live.LdZarDef = 0;
  for (float& p : live.design.points) p = 4.5f;
  Digest d;
  for (int32_t variant = 0; variant < 4; ++variant) {
    vectorCopyEnabled.store(variant == 1 ? 0 : 1);
    installEngineDrivers(variant == 3);
    FinalClipper clipper(variant == 2 ? &live : nullptr, 40, 0, 0, nullptr, 0);
    installEngineDrivers(false);
    t.run(clipper, left, right, frames, nullptr, d);
  }
  vectorCopyEnabled.store(1);
  print("final clipper", d);
}

// The clip engine's kernels off the driver's usual path: the low band's
// emphasis envelope, the percentile level and bin-gain blend, the candidate
// merge, the envelope clip step with its reference flags, and the clip loop
// with the gap protection at 2x and 4x.
void clipEngineKernelCheck() {
  createFftSetups();
  const int32_t n = 1024;
  const std::vector<float> a = testSignal(n + 4, 31), b = testSignal(n + 4, 32),
                           c = testSignal(n + 4, 33);
  std::vector<float> work(16 * n), env(n), scratch(4096), w(n + 2), out(n + 4);
  for (int32_t i = 0; i < n; ++i) env[i] = 0.6f + 0.4f * float(i % 64) / 64.0f;
  Digest d;
  auto scaledCopy = [&](const std::vector<float>& x, float g) {
    std::vector<float> y(n + 4, 0.0f);
    for (int32_t i = 0; i < n; ++i) y[i] = g * x[i];
    return y;
  };
  {
    clip::EmphasisContext e;
    e.setup = fftSetupTable[10];
    e.fftWork = work.data();
    e.E = env.data();
    e.fast = 1;
    const std::vector<float> x = scaledCopy(a, 3.0f);
    float S = 1.0f;
    for (int32_t i = 0; i < n; ++i) S += x[i] * x[i];
    emphasisClipEnvelope(e, x.data(), w.data(), out.data(), 0.4f, S);
    d.add(out.data(), n);
    // Half the frame so quiet that the level search's terms are subnormal
    // (the ARM build forms them on NEON, which flushes them), a third of
    // that half's envelope values subnormal themselves: the searches must
    // end where VFP's do.
    std::vector<float> quiet = x, quietEnv = env;
    for (int32_t i = n / 2; i < n; ++i) {
      quiet[i] = 2e-20f * a[i];
      quietEnv[i] = i % 3 == 0 ? 1e-39f : 1e-20f * env[i];
    }
    e.E = quietEnv.data();
    float quietS = 1.0f;
    for (int32_t i = 0; i < n; ++i) quietS += quiet[i] * quiet[i];
    Digest q;
    emphasisClipEnvelope(e, quiet.data(), w.data(), out.data(), 0.4f, quietS);
    q.add(out.data(), n);
    print("emphasis envelope, subnormal terms", q);
  }
  {
    clip::SpectralGainContext g;
    g.setup = fftSetupTable[10];
    g.fftWork = work.data();
    g.gainScratch = scratch.data();
    clip::SpectralGainParams p;
    p.levelFloor = 0.001f;
    std::vector<float> r = scaledCopy(a, 1.0f), x = scaledCopy(b, 2.0f), y = scaledCopy(c, 1.0f);
    realFftForward(g.setup, r.data(), r.data(), work.data());
    r[n] = r[1];
    r[1] = r[n + 1] = 0.0f;
    d.add(estimateSpectralLevel(g, p, r.data(), true));
    d.add(estimateSpectralLevel(g, p, r.data(), false));
    computeSpectralGains(g, p, r.data(), x.data(), y.data(), 3000.0f, true);
    d.add(x.data(), n);
  }
  {
    std::vector<float> second(n + 4), third(n + 4), peak(2056, -1.0f), excess(2056, -1.0f),
        mw(2112 + 260), win(256);
    for (int32_t i = 0; i < 256; ++i) win[i] = std::sin(3.14159265f * (float(i) + 0.5f) / 256.0f);
    clip::CandidateMerge m;
    m.envelope = env.data();
    m.second = second.data();
    m.third = third.data();
    m.peakMax = peak.data();
    m.excessMax = excess.data();
    std::vector<float> dst(n, 0.0f);
    const std::vector<float> x = scaledCopy(a, 2.0f);
    stftMergeStep(m, mw.data(), fftSetupTable[8], 0.5f, n, 128, x.data(), b.data(), c.data(),
                  a.data(), dst.data(), win.data(), work.data());
    d.add(dst.data(), n);
    d.add(peak.data(), 129);
    d.add(excess.data(), 129);
  }
  {
    std::vector<float> W = scaledCopy(a, 1.0f), C = scaledCopy(b, 1.0f), M = scaledCopy(c, 1.0f);
    std::vector<float> L(n, 0.0f), B = scaledCopy(a, 0.3f), U(n / 2 + 1, 2.0f), V(n / 2 + 1, 0.7f),
                                   mags(n / 2 + 1), split(n + 2), X = scaledCopy(c, 0.5f);
    std::vector<uint8_t> flags(n / 2 + 1);
    clip::EnvelopeClipFrames e;
    e.filters.setup = e.peak.setup = fftSetupTable[10];
    e.filters.fftWork = e.peak.fftWork = work.data();
    e.filters.splitSpectrum = split.data();
    e.W = W.data(), e.C = C.data(), e.M = M.data(), e.L = L.data(), e.B = B.data();
    e.env = env.data(), e.U = U.data(), e.V = V.data();
    e.referenceMagnitudes = mags.data();
    e.refinementFlags = flags.data();
    e.referenceKind = 1;
    e.fast = true;
    clip::EnvelopeClipParams p;
    p.bassSubtract = 0.3f;
    envelopeClipStep(e, p, w.data(), out.data(), X.data());
    d.add(out.data(), n);
    d.add(mags.data(), n / 2 + 1);
    for (uint8_t f : flags) d.add(uint32_t(f));
  }
  {
    std::vector<float> f0(16392, 0.0f), f1(16392, 0.0f), W(n + 2), M(n + 2), H(n + 2), saved(n + 2),
        ref(n + 2), limit(n + 4, 1e9f), residue(4 * n), split(n + 2), mag(n / 2 + 1);
    clip::RefinementState st;
    st.magnitudes = mag.data();
    clip::StftLimitContext stft;
    stft.refine.frameLength = n;
    stft.refinement = &st;
    stft.setupN = fftSetupTable[10];
    stft.fftWork = work.data();
    stft.buffers[0] = f0.data();
    stft.buffers[1] = f1.data();
    stft.limitSpectrum = limit.data();
    clip::ClipPassEngine e;
    e.order = 10;
    e.fftWork = work.data();
    e.frames[0] = f0.data();
    e.frames[1] = f1.data();
    e.W = W.data(), e.M = M.data(), e.H = H.data();
    e.savedFrame = saved.data();
    e.referenceSpectrum = ref.data();
    e.env = env.data();
    e.limitSpectrum = limit.data();
    e.clip.N = n;
    e.clip.residue = residue.data();
    e.clip.lo = 0.9f;
    e.clip.fast = 1;
    e.filters.setup = e.peak.setup = fftSetupTable[10];
    e.filters.fftWork = e.peak.fftWork = work.data();
    e.filters.splitSpectrum = split.data();
    e.limit = &stft;
    e.p.preFilterOn = e.p.preClipOn = 1;
    e.p.preFilterStrength = 0.5f;
    for (int32_t i = 0; i < n; ++i) f0[i] = 3.0f * a[i];
    const int32_t k = runClipPasses(e, scratch.data(), 1, 0, 0.0f, 512, 6, 2, 6, 1);
    d.add(uint32_t(k));
    d.add((k ? f1 : f0).data(), n);
  }
  releaseFftSetups();
  print("clip engine kernels", d);
}

// Core A with its main clip kernel on three frames of driven noise (frames
// of 2,048 every 1,024): the delayed bass clip and the kick raise on their
// shared history, the mid adaptation, plain and fast forms, the peak-safe
// highs at four times the rate.
void coreACheck() {
  createFftSetups();
  const int32_t n = 2048;
  const std::vector<float> x = testSignal(n * 3, 41);
  std::vector<float> env(n), ones(n, 1.0f), limit(n + 8), spectrum(n + 8), frame(n + 8);
  for (int32_t i = 0; i < n; ++i) env[i] = 0.7f + 0.3f * float(i % 128) / 128.0f;
  for (int32_t k = 0; k < n + 8; ++k) limit[k] = 20000.0f / (1.0f + float(k / 2) * 0.05f);
  Digest d;
  for (int32_t variant = 0; variant < 3; ++variant) {
    auto history = std::make_unique<EngineHistory>();
    std::memset(history.get(), 0, sizeof(EngineHistory));
    auto core = std::make_unique<clip::CoreA>();
    core->fast = variant == 1 ? 1 : 0;
    clip::MainKernelContext& k = core->kernel;
    k.overlap = n / 2;
    k.E = env.data();
    k.Wo = k.Ws = k.Wa = ones.data();
    k.limitSpectrum = limit.data();
    k.history = history.get();
    k.params.thresholdFactor = 0.7f;
    k.params.bassIterations = 2;
    core->params.midAdaptation = 1;
    core->params.highsMargin = variant == 2 ? 0 : 1;
    for (int32_t f = 0; f < 5; ++f) {
      for (int32_t i = 0; i < n; ++i) frame[i] = 4.0f * x[f * n / 2 + i];
      core->run(11, 48000.0f, spectrum.data(), frame.data(), variant == 2 ? 1 : 0);
      d.add(frame.data(), n);
      d.add(k.G, n);
      d.add(core->kernelState.lastRaised);
    }
  }
  releaseFftSetups();
  print("clip core A", d);
}

// Both subcarrier sets of a composite filter: the 38 kHz carrier at four
// times 48 kHz (19 turns every 96 samples), from the portable sine.
void fillSubcarriers(CompositeFilter& composite, int32_t count) {
  for (int32_t set = 0; set < 2; ++set) {
    float* sub = composite.subcarrier(set);
    for (int32_t i = 0; i < count; ++i) {
      double sine = 0.0, cosine = 0.0;
      sinCosTurns(double(19 * (i % 96)) / 96.0, &sine, &cosine);
      sub[i] = float(sine);
    }
  }
}

// The clip stages: the look-ahead pre-stage over driven stereo noise, then
// composite clip passes at 16x and 8x (both clip laws and the reflect law)
// with a 38 kHz subcarrier table.
void clipStagesCheck() {
  createFftSetups();
  const int32_t n = 4096;
  const std::vector<float> left = testSignal(n, 21), right = testSignal(n, 22);
  Digest d;
  {
    SimpleClipperBlock pre(nullptr);
    PreStageSettings s;
    s.enable = s.limiter = s.mode = s.lookAheadLink = s.engage = 1;
    s.drive = 0.9f;
    s.level = 1.25f;
    pre.preStage = &s;
    FrameGeometry g{};
    g.size = 2048;
    g.order = 12;
    g.sampleRate = 48000.0f;
    std::vector<float> rows(2 * 4224);
    uint8_t toggle = 0;
    for (int32_t b = 0; b < 2; ++b) {
      for (int32_t i = 0; i < 2048; ++i) {
        rows[i] = 3.0f * left[2048 * b + i];
        rows[4224 + i] = 3.0f * right[2048 * b + i];
      }
      pre.prepareStage(&g, 2048, rows.data(), 2, &toggle);
      d.add(rows.data(), 2048);
      d.add(rows.data() + 4224, 2048);
    }
  }
  {
    auto clip = std::make_unique<Clip2Ch>();
    clip->setGeometry(12, 48000.0f);
    auto composite = std::make_unique<CompositeFilter>();
    fillSubcarriers(*composite, 4 * n);
    std::vector<float> l(n), r(n), levels(n, 1.0f);
    for (int32_t i = 0; i < n; ++i) {
      l[i] = 3.0f * left[i];
      r[i] = 3.0f * right[i];
    }
    float* pair[2] = {l.data(), r.data()};
    for (int32_t pass = 1; pass <= 4; ++pass) {
      clip->reflectSwitch = pass == 4 ? 1 : 0;
      for (int32_t half = 1; half <= 2; ++half) {
        if (pass % 2)
          clip->processX16(half, pair, levels.data(), 8192.0f, 0.25f, 1.5f, pass, *composite, false,
                           false);
        else
          clip->processX8(half, pair, levels.data(), 16384.0f, 0.25f, 1.5f, pass, *composite, false,
                          false);
      }
      d.add(l.data(), n);
      d.add(r.data(), n);
    }
  }
  releaseFftSetups();
  print("clip stages", d);
}

// The composite clip stage's splits with their half-frame seams: the
// fourfold, hard fourfold, hard sixteenfold, eightfold and sixteenfold
// passes, then the whole stage of three passes under a sin^2 envelope, and
// of four with the Kelvo-mask passes.
void compositeStageCheck() {
  createFftSetups();
  const int32_t n = 4096;
  const std::vector<float> left = testSignal(n, 23), right = testSignal(n, 24);
  Digest d;
  {
    auto runner = std::make_unique<ClipStageRunner>();
    auto composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(14);
    for (int32_t set = 0; set < 2; ++set) {
      float* sub = composite->subcarrier(set);
      float* pilot = composite->pilot(set);
      for (int32_t i = 0; i < 4 * n; ++i) {
        double sine = 0.0, cosine = 0.0;
        sinCosTurns(double(19 * (i % 96)) / 96.0, &sine, &cosine);
        sub[i] = float(sine);
        sinCosTurns(double(19 * (i % 192)) / 192.0, &sine, &cosine);
        pilot[i] = float(1474.0 * sine);
      }
    }
    runner->composite = composite.get();
    runner->clip.setGeometry(12, 48000.0f);
    std::vector<float> l(n), r(n), levels(n), envelope(n);
    for (int32_t i = 0; i < n; ++i) {
      l[i] = 3.0f * left[i];
      r[i] = 3.0f * right[i];
      levels[i] = 0.75f + 0.25f * float(i % 7) / 7.0f;
      const float s = float(std::sin(3.14159265358979 * i / n));
      envelope[i] = s * s;
    }
    std::copy(levels.begin(), levels.end(), runner->clipLevels);
    float* pair[2] = {l.data(), r.data()};
    runner->splitX4(pair, levels.data(), levels.data(), 16384.0f, 0.25f, 1.0f, 1, false);
    runner->splitX4(pair, levels.data(), levels.data(), 16384.0f, 0.25f, 1.0f, 2, false);
    runner->splitHardX4(pair, levels.data(), levels.data(), 16384.0f, false);
    runner->splitHardX16(pair, levels.data());
    runner->splitX8(pair, levels.data(), 1, 16384.0f, 0.25f, 1.0f, false, false);
    runner->splitX16(pair, levels.data(), 2, 8192.0f, 0.25f, 1.0f, 0, 0, false, false, false);
    d.add(l.data(), n);
    d.add(r.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      l[i] = 3.0f * left[i] * envelope[i];
      r[i] = 3.0f * right[i] * envelope[i];
    }
    runner->runCompositeStage(l.data(), r.data(), 12, 48000.0f, envelope.data(), 1.0f, 3);
    d.add(l.data(), n);
    d.add(r.data(), n);
    // With the Kelvo-mask passes.
    for (int32_t i = 0; i < n; ++i) {
      l[i] = 3.0f * left[i] * envelope[i];
      r[i] = 3.0f * right[i] * envelope[i];
    }
    runner->kelvoMask = 1;
    runner->runCompositeStage(l.data(), r.data(), 12, 48000.0f, envelope.data(), 1.0f, 4);
    d.add(l.data(), n);
    d.add(r.data(), n);
    // The legacy analysis with eight passes, then the portable clip laws.
    for (int32_t vector = 1; vector >= 0; --vector) {
      neonEnabled.store(uint8_t(vector));
      for (int32_t i = 0; i < n; ++i) {
        l[i] = 3.0f * left[i] * envelope[i];
        r[i] = 3.0f * right[i] * envelope[i];
      }
      runner->maskOffsetSwitch = uint8_t(vector);
      runner->runCompositeStage(l.data(), r.data(), 12, 48000.0f, envelope.data(), 1.0f, 8);
      d.add(l.data(), n);
      d.add(r.data(), n);
    }
    neonEnabled.store(1);
  }
  releaseFftSetups();
  print("composite clip stage", d);
}

// Four windowed noise blocks through a multiband stage: left the first
// noise, right a mix of both; both outputs into the digest.
void multibandBlocks(MultibandCompressor& m, HalfOverlapFrames& h, Digest& d, uint32_t seedL,
                     uint32_t seedR, float mixL, float mixR) {
  std::vector<float> rows(2 * kBandRow);
  for (uint32_t block = 0; block < 4; ++block) {
    const std::vector<float> l = testSignal(4096, seedL + block),
                             r = testSignal(4096, seedR + block);
    for (int32_t i = 0; i < 4096; ++i) {
      rows[i] = h.windows.Wo[i] * l[i];
      rows[kBandRow + i] = h.windows.Wo[i] * (mixL * l[i] + mixR * r[i]);
    }
    m.run(h.g, nullptr, 2, false, rows.data(), 2);
    d.add(rows.data(), 4096);
    d.add(rows.data() + kBandRow, 4096);
  }
}

// Whole multiband blocks on mid and side: an adaptive Multiband 1 with two
// matrix bands (one with the mono mix) and the linked drop floor, and the
// AGC multiband's object holding its whole block as mid and side.
void multibandMidSideCheck() {
  HalfOverlapFrames h;
  Digest d;
  for (uint8_t wholeBlock : {0, 1}) {
    MultibandCompressor m(0, wholeBlock ? 110 : 30, 0, 0, wholeBlock, 2);
    MultibandSettings& s = m.settings();
    s.mode = wholeBlock ? 2 : 3;
    s.bandCount = 5;
    s.floorWord = 0;
    for (int32_t b = 0; b < 5; ++b) {
      m.bandSettings(b).threshold = 2000.0f;
      m.bandSettings(b).ratio = 6.0f;
      DynamicsSettings& e = m.engineSettings(b);
      e.matrixMode = wholeBlock ? b == 0 : (b == 1 || b == 3);
      e.matrixMonoMix = b == 1 || wholeBlock ? 0.6f : 0.125f;
      e.matrixSideBoost = 1.4f;
      e.matrixSideThreshold = 0.7f;
      e.matrixRelativeThreshold = wholeBlock && b == 2 ? 0.8f : 1.0f;
    }
    multibandBlocks(m, h, d, 70u, 80u, 0.5f, 0.3f);
  }
  print("multiband mid/side", d);
}

// Engine bands working together: a plain-kind stage with its finishing
// bypassed (the bands balanced against each other, three speed rows so the
// second output feeds the smoothing, one band at the reduced rate), and a
// linked stage whose two lowest bands run the low split.
void multibandBalanceCheck() {
  HalfOverlapFrames h;
  Digest d;
  for (uint8_t linked : {0, 1}) {
    MultibandCompressor m(0, 30, 0, 0, 0, 2);
    MultibandSettings& s = m.settings();
    s.mode = 2;
    s.bandCount = 5;
    s.finishBypass = linked ? 0 : 1;
    s.engineByteB = linked ? 0 : 1;
    s.valueB = 0.6f;
    s.modeByte = linked;
    s.pairDirect = linked;
    s.pairBase1 = 0.5f;
    for (int32_t b = 0; b < 5; ++b) {
      m.bandSettings(b).threshold = 1500.0f + 300.0f * b;
      m.bandSettings(b).ratio = 5.0f;
      m.bandSettings(b).detectionType = b == 3 ? 7 : 0;
      DynamicsSettings& e = m.engineSettings(b);
      e.ratioMax = 5.0f;
      e.maxDynamicAdjust = 2.0f;
      e.relativeSpeedupMax = 1.0f;
      s.levelMix[b] = 0.8f;
      s.levelShare[b] = b == 0 ? 0.5f : 0.1f;
      s.levelRise[b] = 20.0f;
      s.levelDecay[b] = 2.0f;
      s.levelCeilingDb[b] = 9.0f;
      s.levelFloorDb[b] = -9.0f;
      s.linkAmount[b] = 0.2f;
      s.linkScale[b] = 3.0f;
      s.linkExponent[b] = 1.5f;
    }
    multibandBlocks(m, h, d, 90u, 95u, 0.4f, 0.6f);
  }
  print("multiband balance and links", d);
}

// The band routines of the clip stages on the same noise: the spectral
// split against an integer limit spectrum, a band pair clipped through the
// fourfold passes and through the engines' clips, the spectral repair of
// both channels, and the band component limiter in both forms; with the
// vector and the portable forms of the engine kernels.
void bandClipCheck() {
  createFftSetups();
  const int32_t order = 11, n = 1 << order;
  const std::vector<float> left = testSignal(n, 31), right = testSignal(n, 32);
  Digest d;
  const uint8_t savedFast = vectorCopyEnabled.load();
  for (int32_t fast = 1; fast >= 0; --fast) {
    vectorCopyEnabled.store(uint8_t(fast));
    auto runner = std::make_unique<ClipStageRunner>();
    auto composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(order + 2);
    fillSubcarriers(*composite, 4 * n);
    runner->composite = composite.get();
    runner->clip.setGeometry(order, 48000.0f);
    std::vector<float> x[2], band[2], limit[2], spectra[2], envelope(n);
    for (int32_t i = 0; i < n; ++i) envelope[i] = 0.75f + 0.25f * float(i % 5) / 5.0f;
    auto tracks = std::make_unique<clip::SegmentTrack[]>(2);
    for (int32_t c = 0; c < 2; ++c) {
      const std::vector<float>& in = c == 0 ? left : right;
      x[c].assign(in.begin(), in.end());
      x[c].resize(n + 4, 0.0f);
      band[c].assign(n + 4, 0.0f);
      spectra[c].assign(n + 4, 0.0f);
      limit[c].assign(n + 4, 0.0f);
      for (int32_t k = 0; k < n + 4; ++k) limit[c][k] = float(n * 4000 / (1 + (k / 2 + c) % 13));
      for (int32_t m = 0; m < clip::SegmentTrack::kMax; ++m)
        tracks[c].T[m] = float(3000 + 500 * ((m + c) % 9));
      runner->componentLevels[c] = &tracks[c];
      runner->bandEngines[c].hi = c == 0 ? 1.0f : 0.8f;
    }
    float* pair[2] = {x[0].data(), x[1].data()};
    float* bands[2] = {band[0].data(), band[1].data()};
    float* limits[2] = {limit[0].data(), limit[1].data()};
    float* spectrumPair[2] = {spectra[0].data(), spectra[1].data()};
    runner->splitSpectralStep(pair, limits, nullptr, n, 1);
    runner->bandClip.envelope = envelope.data();
    runner->bandClip.levels = envelope.data();
    runner->bandClip.correctionA[0] = limit[0].data();
    runner->bandClip.correctionA[1] = limit[1].data();
    runner->clipBandPair(pair, bands, 3, false, 2000.0f, 3000.0f, 0.3f);
    runner->bandClip.engineClip = 1;
    runner->clipBandPair(pair, bands, 4, true, 500.0f, 900.0f, 0.25f);
    runner->repair.clipStrength = 2;
    runner->repair.base1 = 1500.0f;
    runner->repair.base2 = 3000.0f;
    runner->repair.slope1 = 800.0f;
    runner->repair.repairGain = 0.2f;
    runner->repair.levelFraction = 0.35f;
    runner->repair.envelope = envelope.data();
    runner->spectrumPairA[0] = x[0].data();
    runner->spectrumPairA[1] = x[1].data();
    runner->repairSpectra[0] = spectra[0].data();
    runner->repairSpectra[1] = spectra[1].data();
    runner->postSpectralRepair(true);
    runner->limitEnvelope = envelope.data();
    runner->pathSelector = 1;
    runner->limitBandComponent(spectrumPair, pair);
    runner->pathSelector = 0;
    runner->residueBandLow = 4000.0f;
    runner->residueBandHigh = 7000.0f;
    runner->limitBandComponent(spectrumPair, pair);
    d.add(x[0].data(), n);
    d.add(x[1].data(), n);
  }
  vectorCopyEnabled.store(savedFast);
  releaseFftSetups();
  print("band clip routines", d);
}

// The iterative clip stage on the same noise, driven: two blocks of the
// composite clips with the inline repair and the segment curve, two of
// the engines' clips with the repair job, the pass copies, the adaptive
// mid level, the spectral blends and the repair's gain curve; with the
// vector and the portable forms of the kernels.
void iterativeStageCheck() {
  createFftSetups();
  const int32_t order = 11, n = 1 << order;
  const std::vector<float> left = testSignal(n, 33), right = testSignal(n, 34);
  Digest d;
  const uint8_t savedFast = vectorCopyEnabled.load();
  for (int32_t fast = 1; fast >= 0; --fast) {
    vectorCopyEnabled.store(uint8_t(fast));
    auto runner = std::make_unique<ClipStageRunner>();
    auto stage = std::make_unique<IterativeClipStage>();
    auto composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(order + 2);
    fillSubcarriers(*composite, 4 * n);
    runner->composite = composite.get();
    runner->iterative = stage.get();
    runner->clip.setGeometry(order, 48000.0f);
    std::vector<float> x[2], limit[2], envelope(n);
    for (int32_t i = 0; i < n; ++i) envelope[i] = 0.75f + 0.25f * float(i % 5) / 5.0f;
    for (int32_t c = 0; c < 2; ++c) {
      limit[c].assign(n + 8, 0.0f);
      for (int32_t k = 0; k < n + 2; ++k) limit[c][k] = float(n * 6000 / (1 + (k / 2 + c) % 11));
      stage->lanes[c].limitSpectrum = limit[c].data();
      stage->lanes[c].envelope = envelope.data();
      stage->lanes[c].hi = c == 0 ? 1.0f : 0.85f;
    }
    runner->bandClip.envelope = envelope.data();
    runner->bandClip.levels = envelope.data();
    IterativeStageSettings& s = stage->settings;
    s.bassCurve = 3;
    s.preClip = 1;
    s.postClip = 1;
    for (int32_t block = 0; block < 4; ++block) {
      const bool second = block >= 2;
      runner->bandClip.engineClip = second ? 1 : 0;
      s.repairCount = second ? 1 : 2;
      s.passCopy = s.adaptive = uint8_t(second);
      s.precision[0] = s.precision[1] = s.precision[2] = uint8_t(second);
      s.bassMode = uint8_t(block & 1);
      s.bandAccumulation = uint8_t(block == 1);
      s.exponentSwitch = uint8_t(block == 1);
      s.gainExponent = 1.5f;
      s.repairGain = 0.1f;
      for (int32_t c = 0; c < 2; ++c) {
        const std::vector<float>& in = c == 0 ? left : right;
        x[c].assign(n + 4, 0.0f);
        for (int32_t i = 0; i < n; ++i) x[c][i] = 3.0f * in[(i + 97 * block) % n];
      }
      float* pair[2] = {x[0].data(), x[1].data()};
      stage->run(*runner, pair, uint8_t(block & 1));
      d.add(x[0].data(), n);
      d.add(x[1].data(), n);
    }
  }
  vectorCopyEnabled.store(savedFast);
  releaseFftSetups();
  print("iterative clip stage", d);
}

// A composite pass of the final clipper with its clip-stage runner, over
// driven stereo noise under a triangular frame window: the channel drivers'
// drive parts, the iterative stage between them and their tails ("Also
// composite clip low frequencies" on), then the composite stage at 16x.
// With `twin` the tails' split passes and final pass are the twin clip
// stages over both channels, as in the program; with `mask` the Kelvomask
// is on (the per-channel iterations at 16x with their Kelvo-mask passes).
void clipStageRunnerCheck(bool twin = false, bool mask = false) {
  createFftSetups();
  const int32_t frames = 4;
  const TriangularFrames t(4096);
  const std::vector<float> left = testSignal(t.n * frames, 41),
                           right = testSignal(t.n * frames, 42);
  ClipperSettings live;
  fillBuiltInClipperSettings(&live);
  live.LdZarDef = 0;
  live.COMPOST = 1;
  Digest d;
  installEngineDrivers(true);
  {
    auto clipper = std::make_unique<FinalClipper>(&live, 40, 1, 0, nullptr, 0);
    installEngineDrivers(false);
    auto composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(14);
    fillSubcarriers(*composite, 4 * t.n);
    auto stages = std::make_unique<ClipStageRunner>();
    auto stage = std::make_unique<IterativeClipStage>();
    auto twinStage = std::make_unique<TwinClipStage>();
    stages->iterative = stage.get();
    clipper->workerPart->twin = twin ? twinStage.get() : nullptr;
    stages->composite = composite.get();
    stages->kelvoMask = mask ? 1 : 0;
    clipper->workerPart->stages = stages.get();
    t.run(*clipper, left, right, frames, composite.get(), d);
    clipper->workerPart->stages = nullptr;
    clipper->workerPart->twin = nullptr;
  }
  installEngineDrivers(false);
  releaseFftSetups();
  print(mask   ? "clip stage runner, twins, Kelvomask"
        : twin ? "clip stage runner, twins"
               : "clip stage runner",
        d);
}

// The twin clip stages on driven stereo noise after both channel
// engines' drive parts: the plain form through the fourfold and eightfold
// splits, then the per-channel form with the pre-clip passes, the
// Kelvo-mask passes on a resampled drive curve, the side repair and the
// pre-iteration sections; with the vector and the portable forms.
void twinStageCheck() {
  createFftSetups();
  const int32_t order = 11, n = 1 << order;
  const std::vector<float> left = testSignal(n, 35), right = testSignal(n, 36);
  Digest d;
  const uint8_t savedFast = vectorCopyEnabled.load();
  for (int32_t fast = 1; fast >= 0; --fast) {
    vectorCopyEnabled.store(uint8_t(fast));
    auto runner = std::make_unique<ClipStageRunner>();
    auto stage = std::make_unique<TwinClipStage>();
    auto composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(order + 2);
    fillSubcarriers(*composite, 4 * n);
    runner->composite = composite.get();
    runner->clip.setGeometry(order, 48000.0f);
    std::fill(runner->clipLevels, runner->clipLevels + n, 1.0f);
    std::unique_ptr<clip::ChannelClipDriver> drivers[2];
    std::vector<float> work[2], spectrum[2], out[2], in[2];
    std::vector<float> curve(n / 16);
    for (size_t j = 0; j < curve.size(); ++j) curve[j] = 0.8f + 0.2f * float(j % 7) / 7.0f;
    stage->driveCurve = curve.data();
    stage->curveCount = int32_t(curve.size());
    stage->curveSpan = float(n / 4);
    for (int32_t form = 0; form < 2; ++form) {
      std::vector<float> block(2 * 4224, 0.0f);
      for (int32_t c = 0; c < 2; ++c) {
        drivers[c] = std::make_unique<clip::ChannelClipDriver>();
        work[c].assign(16 * n, 0.0f);
        spectrum[c].assign(n + 4, 0.0f);
        out[c].assign(n, 0.0f);
        drivers[c]->fftWork = work[c].data();
        clip::ClipPassParams& p = drivers[c]->passes;
        p.preFilterOn = uint8_t(form);
        p.preFilterStrength = 0.5f;
        p.preClipOn = uint8_t(form);
        p.preClipLevel = 0.9f;
        const std::vector<float>& x = c == 0 ? left : right;
        in[c].resize(n);
        for (int32_t i = 0; i < n; ++i) in[c][i] = 3.0f * x[i];
        drivers[c]->drivePart(48000.0f, order, spectrum[c].data(), in[c].data(), in[c].data(),
                              out[c].data(), 0, nullptr);
        stage->engines[c] = &drivers[c]->passEngine();
        std::copy(in[c].begin(), in[c].end(), block.begin() + c * 4224);
      }
      stage->settings.clipMode = 2 * form;
      runner->side.analyse(block.data(), order, stage->settings.clipMode, false, 0);
      const clip::DriveResults& r = drivers[0]->results;
      const int32_t k =
          form == 0
              ? stage->clipIterations(*runner, nullptr, true, r.overlapN, r.overlap1024, 3, 1)
              : stage->clipIterationsPerChannel(*runner, nullptr, true, r.overlapN, 0.25f, 0.5f,
                                                r.overlap1024, 4, 1, 4, true, false, false, true);
      for (int32_t c = 0; c < 2; ++c) d.add(stage->engines[c]->frames[k], n);
      d.add(runner->kelvoPasses.rfPreGain, n);
    }
  }
  vectorCopyEnabled.store(savedFast);
  releaseFftSetups();
  print("twin clip stages", d);
}

// The MPX-over-IP codec of each stream version: ten blocks of a fixed
// input with a reset before the first and the sixth, their codes, the
// reconstructed samples, the state blocks and the entropy-coded bytes.
template <class E>
void codecCheck(const char* name, int32_t version) {
  TesselConfig config;
  config.logger.enabled = false;
  config.workerPriorityCode = 0;
  auto encoder = std::make_unique<E>(&config);
  HuffmanCoder coder(&config);
  LegacyHuffmanCoder legacyCoder(&config);
  std::vector<float> planes(3 * kPlaneStride);
  std::vector<int32_t> codes(3 * kPlaneStride);
  std::vector<uint8_t> out(32768);
  const std::vector<float> input = testSignal(3 * 4080, 38);
  Digest d;
  for (int32_t b = 0; b < 10; ++b) {
    if (b % 5 == 0) {
      uint8_t state[64] = {};
      const int32_t width = encoder->resetState(state, CodecReset{});
      coder.setEscapeWidth(width);
      legacyCoder.configure(320, width);
      for (int32_t i = 0; i < encoder->stateBytes; ++i) d.add(static_cast<uint32_t>(state[i]));
    }
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t i = 0; i < 408; ++i) {
        // Tones with the noise a tenth of their level.
        const float tone = static_cast<float>(0.4 * std::sin(0.05 * (k + 1) * (b * 408 + i)));
        planes[k * kPlaneStride + i] = tone + input[k * 4080 + b * 408 + i] * (0.04f / 32768.0f);
      }
    }
    float energy = 0.0f;
    int32_t count = 0;
    encoder->encodeBlock(planes.data(), codes.data(), 408, &energy, &count);
    d.add(energy);
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t i = 0; i < 408; ++i) {
        d.add(static_cast<uint32_t>(codes[k * kPlaneStride + i]));
        const auto bits = std::bit_cast<uint64_t>(encoder->reconstructed[k][i]);
        d.add(static_cast<uint32_t>(bits));
        d.add(static_cast<uint32_t>(bits >> 32));
      }
    }
    const uint32_t bytes = version == 0
                               ? legacyCoder.encode(codes.data(), 408, out.data(), 32768)
                               : coder.encode(codes.data(), 408, out.data(), 32768, 320, version);
    for (uint32_t i = 0; i < bytes; ++i) d.add(static_cast<uint32_t>(out[i]));
    // The factor control after the block (the older codec's own rule).
    if (version == 0) encoder->adaptFactors(static_cast<int32_t>(8 * bytes), 3400, 816, energy);
  }
  print(name, d);
}

void codecChecks() {
  codecCheck<LegacyEncoder>("tessel codec version 0", 0);
  codecCheck<Encoder<double, 0>>("tessel codec version 2", 2);
  codecCheck<Encoder<float, 4>>("tessel codec version 3", 3);
  codecCheck<Encoder<float, 5>>("tessel codec version 4", 4);
}

}  // namespace

}  // namespace quillon

int main() {
  using namespace quillon;
  fftChecks();
  fftBandChecks();
  fftBatchChecks();
  windowChecks();
  stereoChecks();
  tiltChecks();
  numericChecks();
  laneFmaCheck();
  rateFollowChecks();
  multibandKernelChecks();
  multibandSplitCheck();
  multibandCouplingCheck();
  multibandMidSideCheck();
  multibandBalanceCheck();
  rdsChecks();
  loudnessChecks();
  bs412LimiterCheck();
  bs412BandsCheck();
  hardLimitCheck();
  bassTrebleChecks();
  restorationChecks();
  finalClipperCheck();
  clipEngineKernelCheck();
  coreACheck();
  clipStagesCheck();
  compositeStageCheck();
  bandClipCheck();
  iterativeStageCheck();
  clipStageRunnerCheck();
  twinStageCheck();
  clipStageRunnerCheck(true);
  clipStageRunnerCheck(true, true);
  codecChecks();
  wholeChainChecks();
  return 0;
}
