/*
 * Runs the block-based FFT filters on synthetic signals, many of them tones with a whole number of
 * cycles per frame, so that the expected output can be written as a formula. The fixture keeps the
 * transform set-ups alive for the whole suite and gives each test a fresh workspace, which is
 * bound to an FftBlock or handed to the filter call. A typical test sizes the block, sets its rate
 * and band edges, runs a filter and compares samples or tone amplitudes with the formula. Later
 * tests also compare gains bit for bit and check buffers that must stay untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"

namespace quillon {

namespace {

struct FftBlockTest : testing::Test {
  static void SetUpTestSuite() { createFftSetups(); }
  static void TearDownTestSuite() { releaseFftSetups(); }
  void SetUp() override {
    // The size in bytes follows from the offsets checked in the binding test: spectrumB starts at
    // 790592 and gets 262208 bytes, the same distance that separates it from spectrumA at 528384.
    // A smaller block would cut spectrumB short.
    ws.block = static_cast<float*>(alignedAlloc(1052800));
    ws.work = allocWorkBuffer();
  }
  void TearDown() override {
    alignedFree(ws.block);
    alignedFree(ws.work);
  }
  FftWorkspace ws{};
};

// Correlates x with a cosine and a sine, so the phase of the tone does not matter. A unit sine
// with a whole number of cycles sums to n / 2, and the factor 2 / n turns that into 1. This holds
// strictly between DC and Nyquist; at either end the result would be twice the amplitude.
float amplitudeAt(const float* x, int32_t n, int32_t stride, double cycles) {
  double re = 0, im = 0;
  for (int32_t i = 0; i < n; ++i) {
    re += x[i * stride] * std::cos(2 * M_PI * cycles * i / n);
    im += x[i * stride] * std::sin(2 * M_PI * cycles * i / n);
  }
  return static_cast<float>(2 * std::sqrt(re * re + im * im) / n);
}

TEST_F(FftBlockTest, BindingSetsTheWorkspaceAreas) {
  FftBlock block;
  FftBlock::bindWorkspace(&block, &ws);
  EXPECT_EQ(block.workspaceBlock, ws.block);
  EXPECT_EQ(reinterpret_cast<char*>(block.spectrumA) - reinterpret_cast<char*>(ws.block), 528384);
  EXPECT_EQ(reinterpret_cast<char*>(block.spectrumB) - reinterpret_cast<char*>(ws.block), 790592);
  EXPECT_EQ(block.fftWork, ws.work);
  // Binding again with a null block must clear the three pointers left by the first binding, not
  // keep them or offset them from null.
  FftWorkspace plain{nullptr, ws.work};
  FftBlock::bindWorkspace(&block, &plain);
  EXPECT_EQ(block.spectrumA, nullptr);
  EXPECT_EQ(block.spectrumB, nullptr);
  EXPECT_EQ(block.workspaceBlock, nullptr);
  float a[1], b[1];
  FftWorkspace pair[2] = {{nullptr, a}, {nullptr, b}};
  FftBlock::bindChannelBuffers(&block, pair);
  EXPECT_EQ(block.channelWork[0], a);
  EXPECT_EQ(block.channelWork[1], b);
}

TEST_F(FftBlockTest, SetSizeDerivesHopAndRing) {
  FftBlock block;
  // Order 11 gives 2^11 = 2048 points and the divisor 8 gives a hop of 2048 / 8 = 256. Lengths
  // count floats of interleaved pairs: blockLength is 2 * 1792 = 3584, ringLength 3586, and
  // ringRead starts on the last element, 3585.
  block.setSize(11, 0, 8);
  EXPECT_EQ(block.blockSize, 2048);
  EXPECT_EQ(block.blockMask, 2047);
  EXPECT_EQ(block.halfSize, 1024);
  EXPECT_EQ(block.halfMask, 1023);
  EXPECT_EQ(block.hop, 256);
  EXPECT_EQ(block.blockLength, 2 * (2048 - 256));
  EXPECT_EQ(block.ringLength, block.blockLength + 2);
  EXPECT_EQ(block.ringRead, block.ringLength - 1);
}

TEST_F(FftBlockTest, FrameBatchFiltersEveryRowAndFlipsTheToggle) {
  struct Case {
    float upper;
    uint8_t highPassOn;
    uint8_t accurate;
    float highPass;
    float lowKept, highKept;  // expected amplitudes of the 750 Hz and 12 kHz tones
  };
  const Case cases[] = {
      {kNoLowPass, 0, 0, 0, 1, 1},     // no filter
      {5000, 0, 0, 0, 1, 0},           // low-pass between them
      {kNoLowPass, 1, 1, 5000, 0, 1},  // exact high-pass edge
      {kNoLowPass, 1, 0, 100, 1, 1},   // gentle high-pass well below both
  };
  // One bin is 48000 / 1024 = 46.875 Hz wide, so 16 cycles are 750 Hz and 256 cycles are 12 kHz.
  // Both tones sit exactly on a bin and do not leak into others.
  const int32_t n = 1024, count = 2;
  const float rate = 48000;
  for (const Case& c : cases) {
    FftBlock block;
    block.sampleRate = rate;
    block.setSize(10, 0, 8);
    block.band.upperEdge = c.upper;
    block.band.highPassOn = c.highPassOn;
    block.band.highPassShape[0] = c.accurate;
    block.band.highPassHz = c.highPass;
    // Rows lie kChannelRowStride floats apart, not n, so a batch that stepped by the frame length
    // would miss the second row.
    std::vector<float> rows(kChannelRowStride * count);
    for (int32_t ch = 0; ch < count; ++ch)
      for (int32_t i = 0; i < n; ++i)
        rows[ch * kChannelRowStride + i] =
            std::sin(2 * M_PI * 16 * i / n) + std::sin(2 * M_PI * 256 * i / n);  // 750 Hz, 12 kHz
    uint8_t toggle = 1;
    processFrameBatch(&block, &ws, rows.data(), count, &toggle);
    EXPECT_EQ(toggle, 0);
    for (int32_t ch = 0; ch < count; ++ch) {
      EXPECT_NEAR(amplitudeAt(&rows[ch * kChannelRowStride], n, 1, 16), c.lowKept, 1e-3);
      EXPECT_NEAR(amplitudeAt(&rows[ch * kChannelRowStride], n, 1, 256), c.highKept, 1e-3);
    }
  }
}

// The batch keeps its bin gains between calls: every change of the record,
// the record in use, the rate or the size must reach the next call.
TEST_F(FftBlockTest, FrameBatchFollowsEveryChangeOfItsSettings) {
  const int32_t n = 1024;
  FftBlock block;
  block.sampleRate = 48000;
  block.setSize(10, 0, 8);
  std::vector<float> rows(kChannelRowStride);
  uint8_t toggle = 0;
  // The batch filters in place, so the tones are written afresh before each call; otherwise a tone
  // removed once would stay missing in the later checks.
  auto run = [&] {  // 750 Hz + 12 kHz at 48 kHz; returns the kept 12 kHz amplitude
    for (int32_t i = 0; i < n; ++i)
      rows[i] = std::sin(2 * M_PI * 16 * i / n) + std::sin(2 * M_PI * 256 * i / n);
    processFrameBatch(&block, &ws, rows.data(), 1, &toggle);
    EXPECT_NEAR(amplitudeAt(rows.data(), n, 1, 16), 1.0, 1e-3);
    return amplitudeAt(rows.data(), n, 1, 256);
  };
  EXPECT_NEAR(run(), 1.0, 1e-3);
  block.band.upperEdge = 5000;
  EXPECT_NEAR(run(), 0.0, 1e-3);
  block.band.upperEdge = kNoLowPass;
  EXPECT_NEAR(run(), 1.0, 1e-3);
  FftBandSettings other;
  other.upperEdge = 5000;
  // From here the block reads the other record: its edge of 5000 removes the 12 kHz tone although
  // block.band still says kNoLowPass.
  block.settings = &other;
  EXPECT_NEAR(run(), 0.0, 1e-3);
  // At this rate the same bins stand for 125 Hz and 2 kHz, and Nyquist is 4 kHz, below the edge of
  // 5 kHz. Only the rate changes, so gains kept from the previous call would fail here.
  block.sampleRate = 8000;  // the edge now lies above Nyquist: no low-pass
  EXPECT_NEAR(run(), 1.0, 1e-3);
  block.sampleRate = 48000;
  EXPECT_NEAR(run(), 0.0, 1e-3);
}

TEST_F(FftBlockTest, StereoTransformLayoutAndRoundTrip) {
  const int32_t order = 8, n = 256;
  FftBlock block;
  FftBlock::bindWorkspace(&block, &ws);
  // A stereo spectrum has n / 2 + 1 = 129 bins of four floats, with the left real part at 4k and
  // the right one at 4k + 2. That makes 516 = 2n + 4 floats, four more than the signal, and an
  // in-place inverse needs the larger buffer.
  std::vector<float> in(2 * n), spectrum(2 * n + 4), out(2 * n);
  for (int32_t i = 0; i < n; ++i) {
    in[2 * i] = std::cos(2 * M_PI * 3 * i / n) + 0.5f;
    in[2 * i + 1] = (i & 1) ? -1.0f : 1.0f;  // Nyquist only
  }
  block.forwardStereo(spectrum.data(), order, in.data());
  EXPECT_NEAR(spectrum[0], 0.5f * n, 1e-3);                // left DC
  EXPECT_NEAR(spectrum[4 * 3], n / 2.0f, 1e-3);            // left bin 3
  EXPECT_NEAR(spectrum[4 * (n / 2) + 2], float(n), 1e-3);  // right Nyquist behind the others
  EXPECT_NEAR(spectrum[2], 0.0f, 1e-3);
  // The inverse includes the scaling by 1 / n: the result is compared with the input directly.
  block.inverseStereo(spectrum.data(), order, spectrum.data());  // in place
  for (int32_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(spectrum[i], in[i], 1e-5) << i;
}

TEST_F(FftBlockTest, StereoOverlapAddRebuildsAStreamFromComplementaryWindows) {
  // Frames of 2n pairs every n pairs, weighted by a rising then falling ramp
  // whose halves add up to 1: the overlap-add gives the stream back.
  const int32_t order = 7, frame = 1 << order, hop = frame / 2;
  FftBlock block;
  FftBlock::bindWorkspace(&block, &ws);
  std::vector<float> stream(2 * 12 * hop);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = std::sin(0.01f * float(i)) * 100.0f;
  // The carry holds the half frame still waiting for its partner, hop pairs or 128 floats. It
  // starts at zero and must live outside the loop, since each call adds to what the previous one
  // left.
  std::vector<float> weight(2 * frame), spectrum(2 * frame + 4), carry(frame, 0.0f), out(frame);
  for (int32_t i = 0; i < frame; ++i) {
    // For i = 16 the rising half gives 16 / 64 = 0.25, and the falling half of the frame before
    // gives 0.75 at the same stream position.
    const float r = i < hop ? float(i) / hop : 1.0f - float(i - hop) / hop;
    weight[2 * i] = weight[2 * i + 1] = r;
  }
  std::vector<float> rebuilt;
  for (int32_t start = 0; start + frame <= int32_t(stream.size()) / 2; start += hop) {
    std::vector<float> x(2 * frame);
    for (int32_t j = 0; j < 2 * frame; ++j) x[j] = stream[2 * start + j] * weight[j];
    block.forwardStereo(spectrum.data(), order, x.data());
    block.inverseStereoOverlap(spectrum.data(), order, nullptr, nullptr, carry.data(), out.data());
    rebuilt.insert(rebuilt.end(), out.begin(), out.end());
  }
  // Output block k is stream hop k (the first one only half built).
  for (size_t j = 2 * hop; j < rebuilt.size(); ++j) ASSERT_NEAR(rebuilt[j], stream[j], 1e-3) << j;
}

TEST_F(FftBlockTest, BandLimitUpsamplesFourTimesAtAQuarterAmplitude) {
  FftBlock block(-12, 0, 2, 0, 0);
  const int32_t n = 9, m = 11;
  // The output starts with a non-zero filler, so bins that are not cleared before the backward
  // transform would show. The 8 spare floats match the reach of the vector form of
  // clearSpectrumTail, whose last cleared float is k * n + 7.
  std::vector<float> in(1 << n), out((1 << m) + 8, 123.0f);
  for (int32_t i = 0; i < (1 << n); ++i) in[i] = std::sin(2 * M_PI * 5 * i / (1 << n));
  for (int pass = 0; pass < 2; ++pass) {  // the second pass takes the short clear
    // 512 samples become 2048 with the same 5 cycles. The expected 0.25 is the ratio of the
    // lengths, 512 / 2048, so a caller that wants the old level has to multiply by 4.
    fftBandLimit(&block, &ws, in.data(), n, out.data(), m, 1);
    for (int32_t i = 0; i < (1 << m); ++i)
      ASSERT_NEAR(out[i], 0.25 * std::sin(2 * M_PI * 5 * i / (1 << m)), 1e-5) << i;
  }
  std::vector<float> untouched(1 << m, 7.0f);
  fftBandLimit(&block, &ws, in.data(), n, untouched.data(), m, 2);  // slot beyond the rows
  EXPECT_EQ(untouched[0], 7.0f);
  EXPECT_EQ(block.fftWork, ws.work);  // bound all the same
}

TEST_F(FftBlockTest, ConvertBlockKeepsAmplitudeAndCutsAboveTheCutoff) {
  FftBlock first, second;
  // The two blocks are neither sized nor bound here; a work area for each is all the conversion is
  // given.
  first.fftWork = ws.work;
  std::vector<float> otherWork(kFftWorkBytes / sizeof(float));
  second.fftWork = otherWork.data();
  const int32_t srcOrder = 10, dstOrder = 12;
  std::vector<float> block(1 << dstOrder);
  for (int32_t i = 0; i < 1024; ++i)
    block[i] = std::sin(2 * M_PI * 10 * i / 1024) + std::sin(2 * M_PI * 400 * i / 1024);
  // The tones are 10 / 1024 = 0.01 and 400 / 1024 = 0.39 cycles per sample, on either side of
  // 0.25. The buffer is both source and destination, so it is sized for the 4096 output samples.
  // Unlike fftBandLimit, the result keeps amplitude 1.
  fftConvertBlock(&first, &second, block.data(), srcOrder, 0.25f, block.data(), dstOrder);
  for (int32_t i = 0; i < 4096; ++i)
    ASSERT_NEAR(block[i], std::sin(2 * M_PI * 10 * i / 4096), 1e-4) << i;
}

TEST_F(FftBlockTest, LowPassUpsamplesInPlace) {
  const int32_t order = 8, n = 256;
  // The frame grows fourfold in place, so the buffer needs room for 4n samples from the start,
  // though only the first n are filled.
  std::vector<float> frame(4 * n + 8);
  for (int32_t i = 0; i < n; ++i) frame[i] = std::cos(2 * M_PI * 7 * i / n);
  fftLowPass(order, ws.work, frame.data());
  for (int32_t i = 0; i < 4 * n; ++i)
    ASSERT_NEAR(frame[i], 0.25 * std::cos(2 * M_PI * 7 * i / (4 * n)), 1e-5) << i;
}

TEST(FftBlockHelpers, ClearSpectrumTailForms) {
  const int32_t n = 8, k = 4;
  for (bool vectorForm : {false, true}) {
    std::vector<float> s(k * n + 12, 1.0f);
    // With n = 8 and k = 4, floats 0 to 9 (bins 0 to 4) stay and 10 to 33 are cleared, up to the
    // Nyquist bin of a 32-point spectrum. The vector form runs on to float 39, so its buffer must
    // hold at least k * n + 8 floats.
    clearSpectrumTail(n, k, s.data(), vectorForm);
    for (int32_t i = 0; i < n + 2; ++i) EXPECT_EQ(s[i], 1.0f) << i;
    for (int32_t i = n + 2; i <= k * n + 1; ++i) EXPECT_EQ(s[i], 0.0f) << i;
    EXPECT_EQ(s[k * n + 7], vectorForm ? 0.0f : 1.0f);
    EXPECT_EQ(s[k * n + 8], 1.0f);
  }
  std::vector<float> src(12, 2.0f), dst(16, 5.0f);
  // A count of 2 moves 8 floats. The zeros after them are written, not copied, because src holds 2
  // there too; dst therefore needs room beyond the copied bins.
  copyBins(2, src.data(), dst.data());
  EXPECT_EQ(dst[7], 2.0f);
  EXPECT_EQ(dst[8], 0.0f);
  EXPECT_EQ(dst[11], 0.0f);
  EXPECT_EQ(dst[12], 5.0f);
}

TEST_F(FftBlockTest, SampleRunWithoutShapingDelaysByOneBlock) {
  FftBlock block(-8, 0, 0, 0, 0);
  block.sampleRate = 48000;
  block.setSize(8, 0, 4);  // 256 points, hop 64: blocks of 192 pairs
  block.band.upperEdge = kNoLowPass;
  FftBlock::bindWorkspace(&block, &ws);
  const int32_t length = block.blockLength;
  std::vector<float> out;
  // Each call takes one float and replaces it with one output float, so left and right alternate
  // from call to call. The delay is blockLength = 2 * 192 = 384 calls, an even number, which keeps
  // the channels in place.
  for (int32_t call = 1; call <= 5 * length; ++call) {
    float x = std::sin(0.05f * call);
    runBlockPerSample(&block, &x);
    out.push_back(x);
  }
  // The first three blocks are left out of the comparison; the last two, 768 outputs, must match
  // the input of 384 calls earlier.
  for (int32_t call = 3 * length + 1; call <= 5 * length; ++call)
    ASSERT_NEAR(out[call - 1], std::sin(0.05f * (call - length)), 1e-5) << call;
}

TEST_F(FftBlockTest, PairAndSineBlockConstruction) {
  // The caller deletes the pair, but the workspace stays with the fixture, which frees it in
  // TearDown; the same goes for the sine block below.
  FftBlockPair* pair = initFftBlockPair(&ws);
  EXPECT_EQ(pair->companion->blockSize, 8192);
  EXPECT_EQ(pair->companion->workspaceBlock, ws.block);
  EXPECT_EQ(pair->setupForSize(6272)->size, 6272);
  EXPECT_EQ(pair->setupForSize(1000), nullptr);
  delete pair;
  FftBlock* sine = initSineWindowFftBlock(&ws);
  EXPECT_EQ(sine->blockSize, 8192);
  EXPECT_EQ(sine->hop, 4096);
  EXPECT_NEAR(sine->window[4095], 1.0f, 1e-6f);
  // sin^2 + cos^2: the window's squares overlap-add to one at hop N/2.
  EXPECT_NEAR(sine->window[10] * sine->window[10] + sine->window[4106] * sine->window[4106], 1.0f,
              1e-6f);
  delete sine;
}

}  // namespace

namespace {

TEST_F(FftBlockTest, StereoBandSplitIsComplementaryForBothChannels) {
  FftBlock* block = FftBlock::initWithBuffers(10, true);
  EXPECT_EQ(block->blockSize, 2048);  // setSize(11, 0, 8)
  EXPECT_EQ(block->hop, 256);
  ASSERT_NE(block->extra, nullptr);
  // Replaces the 2048-point size from construction, so the frames below are 1024 pairs.
  block->setOrder(10);
  block->sampleRate = 48000;
  block->band.lowerEdge = 2000;
  block->band.upperEdge = 4000;
  // analyzeBlock has no workspace parameter, so the block is bound before it is called.
  FftBlock::bindWorkspace(block, &ws);
  const int32_t n = 1024;
  auto tone = [](int32_t i, int32_t cycles) { return std::sin(2 * M_PI * cycles * i / 1024); };
  std::vector<float> in(2 * n), low(2 * n), high(2 * n);
  for (int32_t i = 0; i < n; ++i) {
    in[2 * i] = float(tone(i, 21) + tone(i, 171));  // ~1 kHz + ~8 kHz on the left
    in[2 * i + 1] = float(tone(i, 171));            // ~8 kHz on the right
  }
  analyzeBlock(block, in.data(), low.data());
  runFrame(block, &ws, nullptr, in.data(), high.data(), n, 3);
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_NEAR(low[2 * i], tone(i, 21), 1e-4) << i;
    ASSERT_NEAR(low[2 * i + 1], 0.0, 1e-4) << i;
    ASSERT_NEAR(high[2 * i] + low[2 * i], in[2 * i], 1e-5) << i;
    ASSERT_NEAR(high[2 * i + 1], tone(i, 171), 1e-4) << i;
  }
  // This overwrites the input, so it has to follow the checks above that still compare with in.
  runFrameVariant(block, &ws, in.data(), n);  // in place: the high part
  for (int32_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(in[i], high[i], 1e-5) << i;
  delete block;
}

// The split's gains taken bin by bin (the pass value, the slope between the
// edges, the stop value, mirrored above n / 2) through the same transforms:
// the split keeps their bits for edges in every order, at the spectrum's
// ends, beyond Nyquist and NaN, both parts, at two rates.
TEST_F(FftBlockTest, BandSplitKeepsTheBitsOfItsBinByBinGains) {
  const float nan = std::nanf("");
  struct Edges {
    float lower, upper;
  };
  // The cases reach different branches of the gain. With {5000, 3000} the slope is never used and
  // the gain steps from 1 to 0 at 5000 Hz; with {-1, 30000} it is still 0.2 at 24 kHz; {1000,
  // 1000.5} falls between bins 21 and 22 at 48 kHz.
  const Edges cases[] = {{2000, 4000},   {-1, 4000},      {0, 0},        {5000, 3000}, {-1, 30000},
                         {23900, 24000}, {1000, 1000.5f}, {0, 23.4375f}, {nan, 4000},  {1000, nan}};
  FftBlock* block = FftBlock::initWithBuffers(10, true);
  block->setOrder(10);
  FftBlock::bindWorkspace(block, &ws);
  const int32_t n = 1024;
  // The interleaved pairs are transformed as one real signal of 2n = 2048 floats, not as two
  // signals of n.
  const FftSetup* setup = fftSetupForSize(2 * n);
  ASSERT_NE(setup, nullptr);
  std::vector<float> in(2 * n), got(2 * n), want(2 * n);
  uint32_t seed = 7;
  for (float& v : in) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the seed, shifted to be signed and divided by 2^23, give values from -1
    // to just below 1 that a float holds exactly.
    v = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
  }
  for (float rate : {48000.0f, 44100.0f}) {
    for (const Edges& e : cases) {
      for (bool high : {false, true}) {
        block->sampleRate = rate;
        block->band.lowerEdge = e.lower;
        block->band.upperEdge = e.upper;
        auto gain = [&](int32_t j) {
          // In the transform of interleaved pairs, bins j and n - j both carry the channels'
          // frequency k, so they need equal gains or left and right would mix. For example, j =
          // 1000 maps to k = 24, which is 1125 Hz at 48 kHz.
          const int32_t k = j <= n / 2 ? j : n - j;
          const float f = float(k) * rate / float(n);
          // The argument order matters: std::max returns its first argument when the comparison is
          // false, so a NaN lower edge stays NaN here. Swapped, it would become 0 and the expected
          // bits would change.
          const float lower = std::max(e.lower, 0.0f);
          const float low = f < lower      ? 1.0f
                            : f >= e.upper ? 0.0f
                                           : (e.upper - f) / (e.upper - lower);
          // The high gain is taken as 1 minus the rounded low gain; a slope formula of its own
          // could round differently and break the bit comparison.
          return high ? 1.0f - low : low;
        };
        realFftForward(setup, in.data(), want.data(), block->fftWork);
        want[0] *= gain(0);
        // Element 1 holds the real Nyquist bin, j = n, which mirrors to k = 0 and so takes the DC
        // gain.
        want[1] *= gain(n);
        for (int32_t j = 1; j < n; ++j) {
          want[2 * j] *= gain(j);
          want[2 * j + 1] *= gain(j);
        }
        realFftBackward(setup, want.data(), want.data(), block->fftWork);
        // The backward transform returns 2n times the signal. As 2n = 2048 is a power of two, this
        // scaling adds no rounding for normal values.
        for (float& v : want) v *= 1.0f / float(2 * n);
        if (high)
          runFrame(block, &ws, nullptr, in.data(), got.data(), n, 3);
        else
          analyzeBlock(block, in.data(), got.data());
        // Bits are compared because the NaN edges spread NaN into the output, where NaN never
        // equals itself, and because a float comparison would accept -0 for +0.
        for (int32_t i = 0; i < 2 * n; ++i)
          ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
              << "rate " << rate << " edges " << e.lower << " " << e.upper << " high " << high
              << " at " << i;
      }
    }
  }
  delete block;
}

// Frame mode: whole frames of blockSize pairs are band-shaped into the spare
// buffer (a low-pass at the upper edge here), the leftover pairs copied; the
// input and the output stay as they were.
TEST_F(FftBlockTest, FrameModeFiltersFrameByFrameIntoTheSpareBuffer) {
  FftBlock* block = FftBlock::initWithBuffers(10, false);
  block->setOrder(10);
  block->sampleRate = 48000;
  block->band.lowerEdge = -1;
  // The 984 Hz tone must come through at full amplitude. The band split with the same edges would
  // scale it by (4000 - 984) / 4000 = 0.75, so this tells the two modes apart.
  block->band.upperEdge = 4000;
  block->band.frameMode = 1;
  // 2051 pairs make two whole frames of 1024 and 3 leftover pairs, which are floats 4096 to 4101.
  const int32_t n = 2 * 1024 + 3;
  auto tone = [](int32_t i, int32_t cycles) { return std::sin(2 * M_PI * cycles * i / 1024); };
  // Different fillers in out and spare show which buffer was written.
  std::vector<float> in(2 * n), out(2 * n, 7.0f), spare(2 * n, -7.0f);
  for (int32_t i = 0; i < n; ++i) {
    in[2 * i] = float(tone(i, 21) + tone(i, 171));  // ~1 kHz + ~8 kHz
    in[2 * i + 1] = float(tone(i, 171) + 0.5);      // ~8 kHz and DC
  }
  const std::vector<float> original = in;
  runFrame(block, &ws, spare.data(), in.data(), out.data(), n, 3);
  for (int32_t i = 0; i < 2048; ++i) {
    ASSERT_NEAR(spare[2 * i], tone(i, 21), 1e-4) << i;
    ASSERT_NEAR(spare[2 * i + 1], 0.5, 1e-4) << i;
  }
  for (int32_t i = 4096; i < 2 * n; ++i) ASSERT_EQ(spare[i], in[i]) << i;
  EXPECT_EQ(in, original);
  for (float v : out) ASSERT_EQ(v, 7.0f);

  block->band.frameMode = 0;  // back to the band split into out
  runFrame(block, &ws, spare.data(), in.data(), out.data(), 1024, 3);
  EXPECT_NE(out[0], 7.0f);
  delete block;
}

}  // namespace

}  // namespace quillon
