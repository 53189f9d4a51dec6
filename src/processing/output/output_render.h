#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

struct FftBlockPair;
struct FrameGeometry;
class HighsRcFilter;
struct TransmitterTest;
struct EncoderFeed;
struct BlockOrder;

// The block order a composite object would keep its own encoder hand-over
// in (null: none). The path holds it while the encoder is fed and clears it
// before the whole-frame build, so that the build never waits on the order
// a second time: the feed already kept the blocks in turn.
struct CompositeBlockOrder {
  std::atomic<BlockOrder*> order{nullptr};
  std::atomic<int32_t> slot{0};
};

// The FM path's composite object as the output path calls it, once the
// encoder has been fed: it builds the composite from the two composite-rate
// channels in place (mode 3: the whole frame of n samples; `flag` is the
// path's composite flag) and answers whether it built one. It builds on
// the chain's composite scale, where full deviation is half the processing
// full scale (a mono signal at full scale gives 16,384 at four times the
// rate, as the composite clippers see it). The base, until a composite
// generator is attached, leaves the channels as they are.
class CompositeBuilder {
 public:
  virtual ~CompositeBuilder() = default;
  CompositeBlockOrder blockOrderHook;
  virtual bool process(int32_t, float*, float*, int32_t, bool) { return false; }
};

// What the FM path delivers per unit of the chain's composite scale: full
// deviation (75 kHz, 100 % modulation) leaves as a composite sample of
// 32,768, the processing full scale (1.0 at the device).
constexpr float kCompositeOutputScale = 2.0f;

constexpr int32_t kCompositeWholeFrame = 3;

// One output path of a processed block: the chain's result at the
// processing geometry G0 (channel c at c x 4,224 floats) brought to the
// path's output geometry (channel c at c x 25,088 floats), where the
// collect loop overlap-adds it into the path's output ring.
struct OutputPathJob {
  FftBlockPair* pair;           // lends the transform set-ups and the work area
  const FrameGeometry* g0;      // processing geometry (N0, order o0)
  const FrameGeometry* g1;      // block geometry
  const FrameGeometry* g3;      // composite-rate frame; its windows serve the generators
  const FrameGeometry* target;  // output geometry T
  float gain;
  const float* input;
  float* out;
  float* out2;            // second output of the FM path, else null
  bool powerOfTwo;        // band-limited interpolation; with T = 4 G1 the composite path
  int32_t channels;       // 1 or 2
  bool calibration;       // transmitter calibration correction into out2
  TransmitterTest* test;  // the path's test generators and calibration, may be null
  bool outputFilters;
  HighsRcFilter* filterA;       // into out
  HighsRcFilter* filterB;       // out into out2
  EncoderFeed* encoder;         // composite path only, may be null
  CompositeBuilder* composite;  // composite path only, may be null
  bool compositeFlag;
  BlockOrder* order;  // the path's block order for the encoder feed
  int32_t slot;       // the block's thread
  // The block's composite carriers for the encoder feed (null: none): the
  // four data streams at the composite rate and the generator's pilot
  // phase at the block's last sample.
  const float* carrierData[4];
  bool pilotGiven;
  float pilotEnd;
};

// Renders one output path (gain, conversion to T, composite-rate test
// signals and encoder feed, output filters, calibration). When nothing
// writes out2 it receives a copy of out. Runs on a processing thread and
// allocates nothing.
void renderOutputPath(const OutputPathJob& job);

// Resizes one channel of `size` samples (a power of two) to `targetSize`
// samples by zero-padding (or truncating) its spectrum; a tone keeps its
// cycles per block. The inverse transform is multiplied by `scale`: 1 /
// targetSize gives size / targetSize of the amplitude, 1 / size keeps it.
// `out` holds targetSize + 2 floats. False when no transform of either
// size exists.
bool resizeChannel(FftBlockPair* pair, const float* in, int32_t size, float* out,
                   int32_t targetSize, float scale);

// The output filters: filterA (RC value above 0) filters out in place,
// filterB filters out into out2; each at the composite frame's rate and
// order. Returns true when out2 was written.
bool applyOutputFilters(FftBlockPair* pair, const FrameGeometry* g3, float* out, float* out2,
                        int32_t channels, HighsRcFilter* filterA, HighsRcFilter* filterB);

// The frequency points of the transmitter calibration, Hz (point 0 is DC).
extern const float kCalibrationPointHz[20];

// Multiplies every bin of a packed spectrum of `size` points at `rate` by
// the calibration factor v (cos(pi p) + j sin(pi p)), v and p interpolated
// linearly between the points (point 0: v = 1, p = 0); above 57 kHz up to
// 192 kHz the last point's factor holds; the bin at size / 2 is cleared.
void applyCalibrationCurve(float* spectrum, int32_t size, float rate, const float volume[20],
                           const float phase[20]);

}  // namespace quillon
