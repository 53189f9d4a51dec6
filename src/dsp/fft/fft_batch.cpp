#include "dsp/fft/fft_batch.h"

#include "dsp/fft.h"
#include "dsp/fft/fft_batch_kernels.h"
#include "dsp/fft/fft_flush.h"
#include "dsp/fft/fft_plan.h"
#include "dsp/transpose8.h"

namespace quillon {

namespace {

template <class B, bool Outer = false>
void runBatch(const fft::Plan& plan, const float* in, float* out, float* work) {
  fft::DenormalFlushScope flush;
  fft::BatchKernels<B>::template forward<Outer>(plan, in, out, work);
}

#if defined(__x86_64__) || defined(__ARM_NEON)
template <class B>
void runOuterPeak(const fft::Plan& plan, const float* in, const float* weights, float* peak,
                  float* work) {
  fft::DenormalFlushScope flush;
  fft::BatchKernels<B>::forwardPeak(plan, in, weights, peak, work);
}
#endif

template <class B>
void runBackward(const fft::Plan& plan, const float* in, float* out, float* work) {
  fft::DenormalFlushScope flush;
  fft::BatchKernels<B>::backward(plan, in, out, work);
}

// Four samples of four windows per 4x4 transpose, W windows in blocks of
// four (M is a four-lane type: data moves only), from sample `from` on.
template <class M, int W>
void gatherFrom(int32_t from, int32_t count, const float* const* sources, float* in) {
  for (int32_t t0 = 0; t0 < W; t0 += 4)
    for (int32_t i = from; i < count; i += 4) {
      M r[4];
      for (int32_t t = 0; t < 4; ++t) r[t] = M::load(sources[t0 + t] + i);
      M::transpose(r[0], r[1], r[2], r[3]);
      for (int32_t j = 0; j < 4; ++j) M::store(in + W * (i + j) + t0, r[j]);
    }
}

template <class M, int W>
void scatterFrom(int32_t from, int32_t count, const float* out, float* const* dests) {
  for (int32_t t0 = 0; t0 < W; t0 += 4)
    for (int32_t i = from; i < count; i += 4) {
      M r[4];
      for (int32_t j = 0; j < 4; ++j) r[j] = M::load(out + W * (i + j) + t0);
      M::transpose(r[0], r[1], r[2], r[3]);
      for (int32_t t = 0; t < 4; ++t) M::store(dests[t0 + t] + i, r[t]);
    }
}

template <class M, int W>
void gatherBlocks(int32_t count, const float* const* sources, float* in) {
  gatherFrom<M, W>(0, count, sources, in);
}

template <class M, int W>
void scatterBlocks(int32_t count, const float* out, float* const* dests) {
  scatterFrom<M, W>(0, count, out, dests);
}

// Four samples of four windows per step: one transpose turns the windows'
// rows into the batch's slots.
template <class B>
void loadWeighted4(int32_t size, const float* const* sources, const float* weights, float* in) {
  for (int32_t i = 0; i < size; i += 4) {
    B r[4];
    for (int32_t t = 0; t < 4; ++t) r[t] = B::load(sources[t] + i);
    B::transpose(r[0], r[1], r[2], r[3]);
    for (int32_t j = 0; j < 4; ++j)
      B::store(in + 4 * (i + j), r[j] * B::broadcast(weights + i + j));
  }
}

#if defined(__ARM_NEON)
// The weighted load on NEON: the loads and the transpose move data only,
// and VMUL gives the scalar unit's product bits where both factors are
// zero or from 2^-63 to below 2^64 in magnitude (their products are zero or
// at least 2^-126, never subnormal, so NEON's flush does not touch them,
// and it makes no NaN of them). A block of four samples of the four
// windows with another value is weighted on the scalar unit, as the plain
// form does.
inline uint32x4_t inProductRange(float32x4_t v) {
  const uint32x4_t magnitude = vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7FFFFFFFu));
  const uint32x4_t fromSmallest = vsubq_u32(magnitude, vdupq_n_u32(64u << 23));
  return vorrq_u32(vcltq_u32(fromSmallest, vdupq_n_u32(127u << 23)),
                   vceqq_u32(magnitude, vdupq_n_u32(0u)));
}

void loadWeightedNeon(int32_t size, const float* const* sources, const float* weights, float* in) {
  for (int32_t i = 0; i < size; i += 4) {
    fft::Neon4 r[4];
    for (int32_t t = 0; t < 4; ++t) r[t] = fft::Neon4::load(sources[t] + i);
    uint32x4_t plain = vandq_u32(vandq_u32(inProductRange(r[0].v), inProductRange(r[1].v)),
                                 vandq_u32(inProductRange(r[2].v), inProductRange(r[3].v)));
    plain = vandq_u32(plain, inProductRange(vld1q_f32(weights + i)));
    fft::Neon4::transpose(r[0], r[1], r[2], r[3]);
    const uint32x2_t all = vand_u32(vget_low_u32(plain), vget_high_u32(plain));
    if ((vget_lane_u32(all, 0) & vget_lane_u32(all, 1)) == 0xFFFFFFFFu) {
      for (int32_t j = 0; j < 4; ++j)
        vst1q_f32(in + 4 * (i + j), vmulq_f32(r[j].v, vld1q_dup_f32(weights + i + j)));
      continue;
    }
    for (int32_t j = 0; j < 4; ++j) {
      float lanes[4];
      vst1q_f32(lanes, r[j].v);
      for (int32_t t = 0; t < 4; ++t) in[4 * (i + j) + t] = lanes[t] * weights[i + j];
    }
  }
}
#endif

#if defined(__x86_64__)

// Eight samples of eight windows per step.
void loadWeighted8(int32_t size, const float* const* sources, const float* weights, float* in) {
  for (int32_t i = 0; i < size; i += 8) {
    __m256 r[8];
    for (int32_t t = 0; t < 8; ++t) r[t] = _mm256_loadu_ps(sources[t] + i);
    transpose8(r);
    for (int32_t j = 0; j < 8; ++j)
      _mm256_storeu_ps(in + 8 * (i + j), _mm256_mul_ps(r[j], _mm256_broadcast_ss(weights + i + j)));
  }
}

// Eight samples of eight windows per transpose, a last four (the count is
// a multiple of four) as the four-lane form moves them.
void gatherBlocks8(int32_t count, const float* const* sources, float* in) {
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 r[8];
    for (int32_t t = 0; t < 8; ++t) r[t] = _mm256_loadu_ps(sources[t] + i);
    transpose8(r);
    for (int32_t j = 0; j < 8; ++j) _mm256_storeu_ps(in + 8 * (i + j), r[j]);
  }
  gatherFrom<fft::Sse4, 8>(i, count, sources, in);
}

void scatterBlocks8(int32_t count, const float* out, float* const* dests) {
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 r[8];
    for (int32_t j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(out + 8 * (i + j));
    transpose8(r);
    for (int32_t t = 0; t < 8; ++t) _mm256_storeu_ps(dests[t] + i, r[t]);
  }
  scatterFrom<fft::Sse4, 8>(i, count, out, dests);
}

#endif

}  // namespace

FftBatch::FftBatch(int32_t size, FftForm form)
    : size_(size),
      windows_(0),
      run_(nullptr),
      outer_(nullptr),
      back_(nullptr),
      outerPeak_(nullptr),
      load_(nullptr),
      gather_(nullptr),
      scatter_(nullptr),
      plan_(std::make_unique<fft::Plan>()) {
  if (!fftFormAvailable(form) || !fft::makePlan(size, plan_.get())) return;
  switch (form) {
    case FftForm::kPlain:
      run_ = &runBatch<fft::Plain4>;
      outer_ = &runBatch<fft::Plain4, true>;
      back_ = &runBackward<fft::Plain4>;
      load_ = &loadWeighted4<fft::Plain4>;
      gather_ = &gatherBlocks<fft::Plain4, 4>;
      scatter_ = &scatterBlocks<fft::Plain4, 4>;
      break;
#if defined(__x86_64__)
    case FftForm::kSse:
      run_ = &runBatch<fft::Sse4>;
      outer_ = &runBatch<fft::Sse4, true>;
      back_ = &runBackward<fft::Sse4>;
      outerPeak_ = &runOuterPeak<fft::Sse4>;
      load_ = &loadWeighted4<fft::Sse4>;
      gather_ = &gatherBlocks<fft::Sse4, 4>;
      scatter_ = &scatterBlocks<fft::Sse4, 4>;
      break;
    case FftForm::kAvx2:
      run_ = &runBatch<fft::Avx8>;
      outer_ = &runBatch<fft::Avx8, true>;
      back_ = &runBackward<fft::Avx8>;
      outerPeak_ = &runOuterPeak<fft::Avx8>;
      load_ = &loadWeighted8;
      gather_ = &gatherBlocks8;
      scatter_ = &scatterBlocks8;
      break;
#endif
#if defined(__ARM_NEON)
    case FftForm::kNeon:
      run_ = &runBatch<fft::Neon4>;
      outer_ = &runBatch<fft::Neon4, true>;
      back_ = &runBackward<fft::Neon4>;
      outerPeak_ = &runOuterPeak<fft::Neon4>;
      gather_ = &gatherBlocks<fft::Neon4, 4>;
      scatter_ = &scatterBlocks<fft::Neon4, 4>;
      // ARMv7's vector unit flushes every denormal product: the weights are
      // applied on it only where it gives the scalar unit's products, as
      // the single transform's callers take them.
      load_ = &loadWeightedNeon;
      break;
#endif
    default:
      return;
  }
  windows_ = form == FftForm::kAvx2 ? 8 : 4;
}

FftBatch::~FftBatch() = default;

void FftBatch::forward(const float* in, float* out, float* work) const {
  run_(*plan_, in, out, work);
}

void FftBatch::forwardOuter(const float* in, float* out, float* work) const {
  outer_(*plan_, in, out, work);
}

void FftBatch::forwardOuterPeak(const float* in, const float* weights, float* peak,
                                float* work) const {
  outerPeak_(*plan_, in, weights, peak, work);
}

void FftBatch::backward(const float* in, float* out, float* work) const {
  back_(*plan_, in, out, work);
}

void FftBatch::gather(const float* const* sources, int32_t count, float* in) const {
  gather_(count, sources, in);
}

void FftBatch::scatter(const float* out, int32_t count, float* const* dests) const {
  scatter_(count, out, dests);
}

void FftBatch::loadWeighted(const float* const* sources, const float* weights, float* in) const {
  load_(size_, sources, weights, in);
}

}  // namespace quillon
