// The stereo reverb, brilliance, bass clipper and bass harmonics blocks in
// their slots of a path: each slot holds its block, the block acts when its
// switch is on, and one or seven threads give the same output.

#include <random>

#include "blocks/bass_treble/bass_clipper.h"
#include "blocks/bass_treble/bass_harmonics_block.h"
#include "blocks/bass_treble/brilliance_block.h"
#include "blocks/stereo/stereo_reverb.h"
#include "chain_path.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

using chain_test::expectRowsEqual;
using chain_test::kRow;
using chain_test::Path;

// Gives null for an empty slot and also for a slot holding another type of block, so one check
// covers both presence and type. The stages keep ownership of the block.
template <class T>
T* slotOf(const ChainStages& s, StageSlot slot) {
  return dynamic_cast<T*>(s.slots[slot]);
}

TEST(BassTrebleSlots, EachSlotHoldsItsBlockOnThePathsThatHaveIt) {
  for (bool lowLatency : {false, true}) {
    // Declared before the stages built from it, so it is destroyed after them.
    FrameWork fw(lowLatency);
    std::unique_ptr<ChainStages> s(buildChainStages(fw));
    SCOPED_TRACE(lowLatency);
    EXPECT_NE(slotOf<StereoReverb>(*s, kSlotReverb), nullptr);
    auto* brilliance = slotOf<BrillianceBlock>(*s, kSlotBrilliance);
    auto* am = slotOf<BrillianceBlock>(*s, kSlotAmBrilliance);
    ASSERT_NE(brilliance, nullptr);
    ASSERT_NE(am, nullptr);
    // The stages also keep typed pointers beside the slots; both must name the same object, or
    // settings would reach one block and the sound another.
    EXPECT_EQ(s->kinds[kSlotBrilliance].highs, brilliance);
    // The bass clipper and the harmonics pairs run in the normal path only.
    EXPECT_EQ(slotOf<BassClipper>(*s, kSlotBassClipper) != nullptr, !lowLatency);
    for (StageSlot slot : {kSlotBassHarmonics, kSlotBassHarmonicsTwin}) {
      auto* h = slotOf<BassHarmonicsBlock>(*s, slot);
      EXPECT_EQ(h != nullptr, !lowLatency);
      if (h) {
        EXPECT_EQ(h->mode(), BassHarmonicsBlock::Mode::kTarvine);
      }
    }
    // The low-latency path has the engine pair's first block only.
    for (StageSlot slot : {kSlotBassBoost, kSlotBassBoostTwin}) {
      auto* h = slotOf<BassHarmonicsBlock>(*s, slot);
      // On the normal path both slots are filled; on the low-latency path only kSlotBassBoost is,
      // and the twin must be empty.
      EXPECT_EQ(h != nullptr, slot == kSlotBassBoost || !lowLatency);
      if (h) {
        EXPECT_EQ(h->mode(), BassHarmonicsBlock::Mode::kBassBoostEngine);
        EXPECT_EQ(s->kinds[slot].bandHelper, h);
      }
    }
  }
}

using chain_test::FftSetups;

// A path with its window buffers, geometry and settings record, built afresh for each run so that
// no filter or overlap history passes from one run to the next.
template <bool kLowLatency = false>
struct BassTreblePath {
  FftSetups setups;
  WindowSet windows{};
  Path<kLowLatency> path;
  std::unique_ptr<ProcessingSettings> record = std::make_unique<ProcessingSettings>();

  // The block length is 2 to the power of order, so the two must change together: 1024 goes with
  // 10, and the low-latency test passes 256 with 8.
  explicit BassTreblePath(int32_t threads, int32_t n = 1024, int32_t order = 10)
      : path(n, threads, order) {
    // The buffers are allocated and attached to the geometry before update() runs, so that it
    // finds the window set in place.
    allocThreadBuffers(&windows, kLowLatency);
    path.geometry.windows = &windows;
    path.geometry.update(n, n / 2, order, 48000.0f);
  }
  ~BassTreblePath() { freeWindowSet(&windows); }
};

// Lays out two rows of kRow samples, the second channel starting at kRow; samples from n to the
// end of each row stay zero. The channels draw from one generator in turn, so they differ, while
// the same seed gives the same block again.
std::vector<float> stereoNoise(int32_t n, uint32_t seed, float level) {
  std::vector<float> x(2 * kRow, 0.0f);
  std::mt19937 random(seed);
  std::normal_distribution<float> d(0.0f, level);
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < n; ++i) x[c * kRow + i] = d(random);
  return x;
}

// Each block, switched on with the settings that make it act, changes the
// chain's output; off, the output is that of the chain without it.
TEST(BassTrebleSlots, EachBlockActsWhenItsSwitchIsOn) {
  struct Case {
    const char* name;
    StageEnable enable;
    // A plain function pointer, so the lambdas below cannot capture anything and get the stages
    // and the record as arguments.
    void (*configure)(ChainStages&, ProcessingSettings&);
  };
  const Case cases[] = {
      {"reverb", kEnReverb,
       [](ChainStages& s, ProcessingSettings& r) {
         storeSetting(r.PARAM_stereo_reverb_collect_immediately, uint8_t{1});
         storeSetting(r.PARAM_StereoReverb_distance_from_microphone, 0.5f);
         storeSetting(r.PARAM_StereoReverb_size_room_x, 10.0f);
         storeSetting(r.PARAM_StereoReverb_size_room_y, 8.0f);
         storeSetting(r.PARAM_StereoReverb_size_room_z, 6.0f);
         storeSetting(r.PARAM_StereoReverb_source_room_x, 0.3f);
         storeSetting(r.PARAM_StereoReverb_pos_room_x, 0.6f);
         storeSetting(r.PARAM_StereoReverb_wall_fade, 0.5f);
         storeSetting(r.PARAM_stereo_reverb_wet, 0.5f);
         slotOf<StereoReverb>(s, kSlotReverb)->bindSettings(&r);
       }},
      {"brilliance", kEnBrilliance,
       [](ChainStages& s, ProcessingSettings& r) {
         storeSetting(r.PARAM_HBRIGHTNESS_hpf_start_freq, 1600.0f);
         storeSetting(r.PARAM_HBRIGHTNESS_hpf_end_freq, 3600.0f);
         storeSetting(r.PARAM_HBRIGHTNESS_measure_start_freq, 4500.0f);
         storeSetting(r.PARAM_HBRIGHTNESS_measure_end_freq, 9000.0f);
         storeSetting(r.PARAM_HBRIGHTNESS_filterLevel, 2.0f);
         storeSetting(r.PARAM_HBRIGHTNESS_effectStrength, 1.0f);
         storeSetting(r.PARAM_HBRIGHTNESS_top_stop_freq, 5000.0f);
         slotOf<BrillianceBlock>(s, kSlotBrilliance)->bindSettings(&r);
       }},
      {"bass clipper", kEnBassClipper,
       [](ChainStages& s, ProcessingSettings& r) {
         storeSetting(r.PARAM_BASSCLIPPER_threshold, 0.01f);
         storeSetting(r.PARAM_BASSCLIPPER_lowpass_freq, 150.0f);
         storeSetting(r.PARAM_BASSCLIPPER_lowpass_slope, 12.0f);
         storeSetting(r.PARAM_BASSCLIPPER_output_lowpass_freq, 200.0f);
         storeSetting(r.PARAM_BASSCLIPPER_output_lowpass_slope, 12.0f);
         storeSetting(r.PARAM_BASSCLIPPER_drive, 1.0f);
         slotOf<BassClipper>(s, kSlotBassClipper)->bindSettings(&r);
       }},
      {"bass harmonics", kEnBassHarmonics,
       [](ChainStages& s, ProcessingSettings& r) {
         storeSetting(r.PARAM_BASSVELBRAN_lowpass_freq, 60.0f);
         storeSetting(r.PARAM_BASSVELBRAN_lowpass_slope, 12.0f);
         storeSetting(r.PARAM_BASSVELBRAN_output_highpass_freq, 30.0f);
         storeSetting(r.PARAM_BASSVELBRAN_output_highpass_slope, 18.0f);
         storeSetting(r.PARAM_BASSVELBRAN_output_lowpass_freq, 200.0f);
         storeSetting(r.PARAM_BASSVELBRAN_output_lowpass_slope, 12.0f);
         storeSetting(r.PARAM_BASSVELBRAN_multiply_effect, 1.0f);
         storeSetting(r.PARAM_BASSVELBRAN_even_min_amp, 0.5f);
         storeSetting(r.PARAM_BASSVELBRAN_even_max_amp, 4.0f);
         slotOf<BassHarmonicsBlock>(s, kSlotBassHarmonics)->bindSettings(&r);
         // The harmonics block needs a place in the chain as well as its switch; the other three
         // cases set only their own settings.
         s.bassHarmonicsPlace = 0;
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<float>> out[2];
    // The off run is configured exactly like the on run, so the switch is the only difference
    // between them. The value also picks the element of out to fill.
    for (uint8_t on : {uint8_t{0}, uint8_t{1}}) {
      BassTreblePath<> w(1);
      c.configure(*w.path.stages, *w.record);
      w.path.stages->enables[c.enable] = on;
      // Several blocks in a row let the blocks' filters and overlaps build up a history, which a
      // single block would not show.
      for (int32_t k = 0; k < 6; ++k) {
        // Seeded by the block number alone, so the on and off runs hear the same noise.
        std::vector<float> x = stereoNoise(1024, uint32_t(k), 3000.0f);
        // The path works in place: x goes in as input and holds the output afterwards.
        w.path.runBlock(0, k, x.data());
        out[on].push_back(x);
      }
    }
    // The change is measured against the size of the off output, so the signal level does not
    // matter: if the absolute samples add up to 3,000,000, the differences must add up to more
    // than 3,000. Sums are kept in double because many small terms are added to a large total.
    double changed = 0.0, size = 0.0;
    for (size_t k = 0; k < out[0].size(); ++k)
      for (int32_t i = 0; i < 2 * kRow; ++i) {
        changed += std::fabs(double(out[1][k][i]) - out[0][k][i]);
        size += std::fabs(double(out[0][k][i]));
      }
    EXPECT_GT(changed, 1e-3 * size) << c.name;
  }
}

// With all four on, blocks spread over seven threads give the same output
// as on one.
TEST(BassTrebleSlots, OneOrSevenThreadsGiveTheSameOutput) {
  std::vector<std::vector<float>> results[2];
  for (int32_t variant = 0; variant < 2; ++variant) {
    // The first variant is the one-thread reference that the seven-thread results are compared
    // with.
    const int32_t threads = variant == 0 ? 1 : 7;
    BassTreblePath<> w(threads);
    ProcessingSettings& r = *w.record;
    ChainStages& s = *w.path.stages;
    storeSetting(r.PARAM_stereo_reverb_wet, 0.5f);
    storeSetting(r.PARAM_StereoReverb_distance_from_microphone, 0.5f);
    storeSetting(r.PARAM_StereoReverb_size_room_x, 6.0f);
    storeSetting(r.PARAM_StereoReverb_size_room_y, 5.0f);
    storeSetting(r.PARAM_StereoReverb_size_room_z, 4.0f);
    storeSetting(r.PARAM_StereoReverb_wall_fade, 0.5f);
    storeSetting(r.PARAM_StereoReverb_wall_smoothness_errors, 0.004f);
    storeSetting(r.PARAM_HBRIGHTNESS_effectStrength, 1.0f);
    storeSetting(r.PARAM_HBRIGHTNESS_hpf_start_freq, 1600.0f);
    storeSetting(r.PARAM_HBRIGHTNESS_hpf_end_freq, 3600.0f);
    storeSetting(r.PARAM_HBRIGHTNESS_measure_start_freq, 4500.0f);
    storeSetting(r.PARAM_HBRIGHTNESS_measure_end_freq, 9000.0f);
    storeSetting(r.PARAM_HBRIGHTNESS_filterLevel, 2.0f);
    storeSetting(r.PARAM_HBRIGHTNESS_top_stop_freq, 5000.0f);
    storeSetting(r.PARAM_BASSCLIPPER_threshold, 0.05f);
    storeSetting(r.PARAM_BASSCLIPPER_lowpass_freq, 150.0f);
    storeSetting(r.PARAM_BASSCLIPPER_lowpass_slope, 12.0f);
    storeSetting(r.PARAM_BASSCLIPPER_output_lowpass_freq, 200.0f);
    storeSetting(r.PARAM_BASSCLIPPER_output_lowpass_slope, 12.0f);
    storeSetting(r.PARAM_BASSCLIPPER_drive, 1.0f);
    storeSetting(r.PARAM_BASSVELBRAN_lowpass_freq, 60.0f);
    storeSetting(r.PARAM_BASSVELBRAN_lowpass_slope, 12.0f);
    storeSetting(r.PARAM_BASSVELBRAN_output_lowpass_freq, 200.0f);
    storeSetting(r.PARAM_BASSVELBRAN_output_lowpass_slope, 12.0f);
    storeSetting(r.PARAM_BASSVELBRAN_multiply_effect, 0.5f);
    storeSetting(r.PARAM_BASSVELBRAN_even_max_amp, 4.0f);
    slotOf<StereoReverb>(s, kSlotReverb)->bindSettings(&r);
    slotOf<BrillianceBlock>(s, kSlotBrilliance)->bindSettings(&r);
    slotOf<BassClipper>(s, kSlotBassClipper)->bindSettings(&r);
    slotOf<BassHarmonicsBlock>(s, kSlotBassHarmonics)->bindSettings(&r);
    // Set in both variants, like the settings above, so that the thread count is all that differs.
    s.bassHarmonicsPlace = 0;
    for (StageEnable e : {kEnReverb, kEnBrilliance, kEnBassClipper, kEnBassHarmonics})
      s.enables[e] = 1;
    // Eight blocks for seven threads, so thread 0 gets a second turn after all the others have had
    // one.
    for (int32_t k = 0; k < 8; ++k) {
      std::vector<float> x = stereoNoise(1024, uint32_t(100 + k), 4000.0f);
      // With seven threads, blocks 0 to 6 go to threads 0 to 6 and block 7 to thread 0 again; with
      // one, all go to thread 0. The calls follow one another, so what is tested is that history
      // is shared between the threads' working buffers, not how they behave when running at once.
      w.path.runBlock(k % threads, k, x.data());
      results[variant].push_back(x);
    }
  }
  for (size_t k = 0; k < results[0].size(); ++k)
    expectRowsEqual(results[1][k], results[0][k], 1024);
}

// The low-latency path runs the bass-boost engine's first block at the
// bass-boost location: a loud 50 Hz tone comes out lifted, and with the
// engine off the path leaves it as it was.
TEST(BassTrebleSlots, LowLatencyPathRunsTheBassBoostEngine) {
  const int32_t n = 256, blocks = 120;
  // Energy of the output with the engine off at index 0 and on at index 1.
  double bass[2] = {};
  for (uint8_t on : {uint8_t{0}, uint8_t{1}}) {
    BassTreblePath<true> w(1, n, 8);
    ProcessingSettings& r = *w.record;
    storeSetting(r.PARAM_DUVERODEVAZU_headroom, 1.0f);
    storeSetting(r.PARAM_DUVERODEVAZU_lowpass_freq, 120.0f);
    storeSetting(r.PARAM_DUVERODEVAZU_lowpass_slope, 12.0f);
    storeSetting(r.PARAM_DUVERODEVAZU_output_lowpass_freq, 200.0f);
    storeSetting(r.PARAM_DUVERODEVAZU_output_lowpass_slope, 12.0f);
    storeSetting(r.PARAM_DUVERODEVAZU_multiply_effect, 1.0f);
    ChainStages& s = *w.path.stages;
    auto* engine = slotOf<BassHarmonicsBlock>(s, kSlotBassBoost);
    // Stops the test here if the slot is empty, before the pointer is used.
    ASSERT_NE(engine, nullptr);
    engine->bindSettings(&r);
    // The engine's own placement has to be set as well as its switch, in the off run too, so that
    // only the switch differs.
    engine->placement = 1;
    s.enables[kEnBassBoost] = on;
    double energy = 0.0;
    int64_t t = 0;
    for (int32_t k = 0; k < blocks; ++k) {
      std::vector<float> x(2 * kRow, 0.0f);
      // One period of 50 Hz at 48000 samples a second is 960 samples, longer than a block of 256.
      // The phase must therefore run on from block to block through t, or the tone would break at
      // each start.
      for (int32_t i = 0; i < n; ++i)
        x[i] = x[kRow + i] = float(12000.0 * std::sin(2.0 * M_PI * 50.0 * double(t + i) / 48000.0));
      // Moves on by the path's advance and not by n, since successive blocks overlap and must
      // repeat the samples they share.
      t += w.path.geometry.advance;
      w.path.runBlock(0, k % 4, x.data());  // the low-latency ring has four slots
      // The first 60 of the 120 blocks are left out, so filters and gains that are still settling
      // do not count. One channel is enough, as both carry the same tone.
      if (k >= blocks / 2)
        for (int32_t i = 0; i < n; ++i) energy += double(x[i]) * x[i];
    }
    bass[on] = energy;
  }
  // The sums are energies, hence the factor 10 and not 20: more than 1 dB means that the engine
  // raises the energy at least about 1.26 times.
  EXPECT_GT(10.0 * std::log10(bass[1] / bass[0]), 1.0);
}

}  // namespace
}  // namespace quillon
