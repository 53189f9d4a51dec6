#include "blocks/stereo/stereo_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "overlap_fixture.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

StereoReverbSettings room() {
  StereoReverbSettings s;
  s.collectImmediately = 1;
  s.distance = 0.5f;
  s.plate = 0;
  s.size[0] = 10.0f, s.size[1] = 8.0f, s.size[2] = 6.0f;
  s.source[0] = 0.3f, s.source[1] = 0.4f, s.source[2] = 0.5f;
  s.microphone[0] = 0.6f, s.microphone[1] = 0.5f, s.microphone[2] = 0.5f;
  s.reflectiveness = 0.6f;
  s.roughness = 0.0f;
  s.wet = 0.5f;
  return s;
}

// The room's response by mirrored sources, in double: on each axis the
// images lie at 2qD + s (2q reflections) and 2qD - s (|2q - 1|
// reflections), seen from the microphone at m.
struct Reflection {
  double late;  // samples after the reference distance
  double gain;
};

std::vector<Reflection> mirroredSources(const StereoReverbSettings& p, double rate) {
  const double c = 343.0;
  const bool plate = p.plate == 1;
  double size[3], s[3], m[3];
  int32_t range[3];
  for (int32_t a = 0; a < 3; ++a) {
    size[a] = p.size[a];
    s[a] = double(p.source[a]) * p.size[a];
    m[a] = double(p.microphone[a]) * p.size[a];
    range[a] = std::min(int32_t(c / p.size[a]) + 1, 512);
  }
  if (plate) range[2] = 0;
  const double d0 = plate ? 2.0 * p.distance / (1.0 / size[0] + 1.0 / size[1])
                          : 3.0 * p.distance / (1.0 / size[0] + 1.0 / size[1] + 1.0 / size[2]);
  const double weight = plate ? d0 : d0 * d0;
  auto images = [&](int32_t a) {
    std::vector<std::pair<double, int32_t>> out;  // (offset from the microphone, reflections)
    for (int32_t n = -range[a]; n <= range[a]; ++n) {
      const int32_t q = (n % 2 == 0) ? n / 2 : (n + 1) / 2;
      const double x = (n % 2 == 0) ? 2.0 * q * size[a] + s[a] : 2.0 * q * size[a] - s[a];
      out.emplace_back(a == 2 && plate ? m[a] - s[a] : x - m[a], std::abs(n));
    }
    return out;
  };
  std::vector<Reflection> result;
  for (auto [z, nz] : images(2))
    for (auto [y, ny] : images(1))
      for (auto [x, nx] : images(0)) {
        if (nx + ny + nz == 0) continue;
        const double d = std::sqrt(x * x + y * y + z * z);
        const double late = (d - d0) * rate / c;
        if (late <= 0.0 || late + 0.5 >= 61440.0) continue;
        const double g = std::pow(double(p.reflectiveness), nx + ny + nz);
        result.push_back({late, g * weight / (plate ? d : d * d)});
      }
  return result;
}

void runSilentFrames(OverlapFixture& f, StereoReverb& reverb, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    std::fill(f.rows.begin(), f.rows.end(), 0.0f);
    reverb.run(f.geometry, &f.workspace, f.pool.get(), f.rows.data(), &f.toggle);
  }
}

TEST(StereoReverb, ResponseIsTheMirroredSourcesOfTheRoomAndPlate) {
  // Room and plate, and a room of nearly lossless walls, where the images of
  // many reflections count as much as the first ones.
  const std::pair<int32_t, float> cases[] = {{0, 0.6f}, {1, 0.6f}, {0, 0.97f}};
  for (auto [plate, reflectiveness] : cases) {
    OverlapFixture f;
    auto reverb = std::make_unique<StereoReverb>();
    reverb->settings = room();
    reverb->settings.reflectiveness = reflectiveness;
    // The plate follows a room in the same block: nothing of the room's
    // third axis may stay.
    reverb->settings.plate = 0;
    runSilentFrames(f, *reverb, 1);
    reverb->settings.plate = plate;
    runSilentFrames(f, *reverb, 1);
    EXPECT_EQ(reverb->jobsLeft(), 0);
    const auto expected = mirroredSources(reverb->settings, f.rate());
    std::vector<double> want(StereoReverb::kResponseLength, 0.0);
    double total = 0.0;
    for (const Reflection& r : expected) {
      want[int32_t(r.late + 0.5)] += r.gain;
      total += r.gain;
    }
    // The distance the room works at: the reference distance d0.
    const StereoReverbSettings& s = reverb->settings;
    const double d0 =
        plate ? 2.0 * 0.5 / (1.0 / 10 + 1.0 / 8) : 3.0 * 0.5 / (1.0 / 10 + 1.0 / 8 + 1.0 / 6);
    EXPECT_NEAR(reverb->workingDistance.load(), d0, 1e-5 * d0) << s.plate;
    const float* got = reverb->response();
    double sum = 0.0, wantSum = 0.0;
    for (int32_t n = 0; n < StereoReverb::kResponseLength; ++n) {
      sum += got[n];
      wantSum += want[n];
      // A reflection close to a half sample may land one entry over.
      ASSERT_NEAR(sum, wantSum, 1e-3 * total) << plate << " at " << n;
    }
    EXPECT_NEAR(sum, total, 1e-4 * total) << plate;
    // The first reflections lie where their distance puts them, with their gain.
    int32_t checked = 0;
    for (const Reflection& r : expected) {
      if (r.late > 2000.0 || std::fabs(r.late - std::floor(r.late) - 0.5) < 0.05) continue;
      const int32_t n = int32_t(r.late + 0.5);
      EXPECT_NEAR(got[n], want[n], 1e-4 * want[n] + 1e-7) << plate << " at " << n;
      ++checked;
    }
    EXPECT_GT(checked, plate ? 3 : 6);
  }
}

TEST(StereoReverb, ZeroMicrophoneDistanceGivesASilentResponse) {
  OverlapFixture f;
  auto reverb = std::make_unique<StereoReverb>();
  reverb->settings = room();
  reverb->settings.distance = 0.0f;
  runSilentFrames(f, *reverb, 1);
  for (int32_t n = 0; n < StereoReverb::kResponseLength; ++n)
    ASSERT_EQ(reverb->response()[n], 0.0f) << n;
}

TEST(StereoReverb, RoomGrowsFromTheNearestReflectionsOverFramesAndRestartsOnAChange) {
  OverlapFixture f;
  auto atOnce = std::make_unique<StereoReverb>();
  auto spread = std::make_unique<StereoReverb>();
  StereoReverbSettings s = room();
  s.size[0] = 8.0f, s.size[1] = 6.0f, s.size[2] = 5.0f;  // 87 x 117 x 139 images
  atOnce->settings = s;
  s.collectImmediately = 0;
  spread->settings = s;
  runSilentFrames(f, *atOnce, 1);
  runSilentFrames(f, *spread, 1);
  const int32_t after1 = spread->jobsLeft();
  EXPECT_GT(after1, 0);
  // The early part is there after the first frame.
  for (int32_t n = 0; n < 400; ++n)
    ASSERT_NEAR(spread->response()[n], atOnce->response()[n], 1e-6) << n;
  int32_t frames = 1;
  while (spread->jobsLeft() > 0 && frames < 100) {
    runSilentFrames(f, *spread, 1);
    ++frames;
  }
  EXPECT_EQ(spread->jobsLeft(), 0);
  EXPECT_GT(frames, 10);  // about 1.4 million images, 55,296 and a job a frame
  double diff = 0.0, size = 0.0;
  for (int32_t n = 0; n < StereoReverb::kResponseLength; ++n) {
    diff += std::fabs(double(spread->response()[n]) - atOnce->response()[n]);
    size += std::fabs(double(atOnce->response()[n]));
  }
  EXPECT_LT(diff, 1e-5 * size);
  // A changed wall starts again from an empty response.
  spread->settings.reflectiveness = 0.3f;
  runSilentFrames(f, *spread, 1);
  EXPECT_GT(spread->jobsLeft(), 0);
  EXPECT_EQ(spread->response()[StereoReverb::kResponseLength - 1], 0.0f);
}

TEST(StereoReverb, AddsTheReverberatedSideToTheSideOnly) {
  OverlapFixture f;
  auto reverb = std::make_unique<StereoReverb>();
  reverb->settings = room();
  reverb->settings.reflectiveness = 0.3f;
  const int32_t length = 76 * f.size();
  const auto mid = gaussianNoise(length, 3, 3000.0f);
  const auto side = gaussianNoise(length, 4, 1000.0f);
  std::vector<std::vector<float>> in(2, std::vector<float>(length));
  for (int32_t i = 0; i < length; ++i) {
    in[0][i] = mid[i] + side[i];
    in[1][i] = mid[i] - side[i];
  }
  const auto out = f.run(in, [&](float* rows, int32_t) {
    reverb->run(f.geometry, &f.workspace, f.pool.get(), rows, &f.toggle);
  });
  const float wet = reverb->settings.wet;
  const float* ir = reverb->response();
  // Past the engine's fill after the taps were set (one FFT of 65,536) and
  // a whole response: the side gained wet x (IR from one sample late on) of
  // the side, in double.
  const int32_t from = 65536 + StereoReverb::kResponseLength + f.size();
  int32_t checked = 0;
  for (int32_t i = from; i < length - f.size(); i += 1013) {
    ASSERT_NEAR(out[0][i] + out[1][i], in[0][i] + in[1][i], 0.02f) << i;
    double y = 0.0, scale = 0.0;
    for (int32_t d = 0; d + 1 < StereoReverb::kResponseLength; ++d) {
      const double term = double(ir[d + 1]) * (2.0 * side[i - d]);
      y += term;
      scale += std::fabs(term);
    }
    const double added = (double(out[0][i]) - out[1][i]) - (double(in[0][i]) - in[1][i]);
    ASSERT_NEAR(added, 2.0 * wet * y, 0.0015 * 2.0 * wet * scale + 1.0) << i;
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

TEST(StereoReverb, MonoProgrammeIsUnchanged) {
  OverlapFixture f;
  auto reverb = std::make_unique<StereoReverb>();
  reverb->settings = room();
  const int32_t length = 40 * f.size();
  const auto mono = gaussianNoise(length, 5, 3000.0f);
  const std::vector<std::vector<float>> in = {mono, mono};
  const auto out = f.run(in, [&](float* rows, int32_t) {
    reverb->run(f.geometry, &f.workspace, f.pool.get(), rows, &f.toggle);
  });
  for (int32_t i = f.size(); i < length - f.size(); ++i) {
    ASSERT_EQ(out[0][i], out[1][i]) << i;
    ASSERT_NEAR(out[0][i], mono[i], 0.01f + 1e-5f * std::fabs(mono[i])) << i;
  }
}

// Rough walls lengthen each path by a uniform share of up to the roughness:
// the 1/d^2 spreading then loses on average 1/(1 + roughness) of the
// smooth room's sum (the mean of (1 + r x)^-2 over x in [0, 1)).
TEST(StereoReverb, RoughWallsSpreadTheDistancesUniformlyUpToTheRoughness) {
  OverlapFixture f;
  auto smooth = std::make_unique<StereoReverb>();
  auto rough = std::make_unique<StereoReverb>();
  smooth->settings = room();
  rough->settings = room();
  rough->settings.roughness = 0.005f;
  runSilentFrames(f, *smooth, 1);
  runSilentFrames(f, *rough, 1);
  double a = 0.0, b = 0.0;
  for (int32_t n = 0; n < StereoReverb::kResponseLength - 2000; ++n) {
    a += smooth->response()[n];
    b += rough->response()[n];
  }
  EXPECT_NEAR(b / a, 1.0 / 1.005, 2e-4);
}

TEST(StereoReverb, SettingsComeFromTheirFields) {
  auto r = std::make_unique<ProcessingSettings>();
  storeSetting(r->PARAM_stereo_reverb_collect_immediately, uint8_t{1});
  storeSetting(r->PARAM_StereoReverb_distance_from_microphone, 0.25f);
  storeSetting(r->PARAM_StereoReverb_plate, int32_t{1});
  float* const fields[9] = {
      &r->PARAM_StereoReverb_size_room_x,   &r->PARAM_StereoReverb_size_room_y,
      &r->PARAM_StereoReverb_size_room_z,   &r->PARAM_StereoReverb_source_room_x,
      &r->PARAM_StereoReverb_source_room_y, &r->PARAM_StereoReverb_source_room_z,
      &r->PARAM_StereoReverb_pos_room_x,    &r->PARAM_StereoReverb_pos_room_y,
      &r->PARAM_StereoReverb_pos_room_z};
  for (int32_t k = 0; k < 9; ++k) storeSetting(*fields[k], 1.0f + float(k));
  storeSetting(r->PARAM_StereoReverb_wall_fade, 0.7f);
  storeSetting(r->PARAM_StereoReverb_wall_smoothness_errors, 0.003f);
  storeSetting(r->PARAM_stereo_reverb_wet, 0.125f);
  const StereoReverbSettings s = readStereoReverbSettings(*r);
  EXPECT_EQ(s.collectImmediately, 1);
  EXPECT_EQ(s.distance, 0.25f);
  EXPECT_EQ(s.plate, 1);
  for (int32_t a = 0; a < 3; ++a) {
    EXPECT_EQ(s.size[a], 1.0f + float(a)) << a;
    EXPECT_EQ(s.source[a], 4.0f + float(a)) << a;
    EXPECT_EQ(s.microphone[a], 7.0f + float(a)) << a;
  }
  EXPECT_EQ(s.reflectiveness, 0.7f);
  EXPECT_EQ(s.roughness, 0.003f);
  EXPECT_EQ(s.wet, 0.125f);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Side noise through the reverb; returns what the reverb added to L - R.
std::vector<double> addedSide(StereoReverb& reverb, int32_t& from, int32_t& to) {
  OverlapFixture f;
  const int32_t length = 40 * f.size();
  const auto side = gaussianNoise(length, 4, 1000.0f);
  std::vector<std::vector<float>> in(2, std::vector<float>(length));
  for (int32_t i = 0; i < length; ++i) in[0][i] = side[i], in[1][i] = -side[i];
  const auto out = f.run(in, [&](float* rows, int32_t) {
    reverb.run(f.geometry, &f.workspace, f.pool.get(), rows, &f.toggle);
  });
  std::vector<double> added(length);
  for (int32_t i = 0; i < length; ++i)
    added[i] = (double(out[0][i]) - out[1][i]) - (double(in[0][i]) - in[1][i]);
  from = 65536 + 2 * f.size();
  to = length - f.size();
  return added;
}

// The reverb equaliser acts on the reverb signal only, while it is on: a
// flat curve at -12 dB lowers what the reverb adds by 12 dB, a flat 0 dB
// curve leaves it as it was.
TEST(StereoReverb, EqualiserShapesTheReverbSignalWhileOn) {
  auto record = std::make_unique<ProcessingSettings>();
  auto energy = [](const std::vector<double>& x, int32_t from, int32_t to) {
    double e = 0.0;
    for (int32_t i = from; i < to; ++i) e += x[i] * x[i];
    return e;
  };
  auto withCurve = [&](uint8_t on, float db) {
    CurveBlock& curve = record->PARAM_reverb_equalizer_peq;
    for (float& p : curve.points) p = db;
    ++curve.count;
    auto reverb = std::make_unique<StereoReverb>();
    reverb->bindSettings(record.get());
    reverb->settings = room();
    reverb->settings.equalizerOn = on;
    int32_t from = 0, to = 0;
    const auto added = addedSide(*reverb, from, to);
    return energy(added, from, to);
  };
  const double off = withCurve(0, -12.0f);
  ASSERT_GT(off, 0.0);
  EXPECT_NEAR(10.0 * std::log10(withCurve(1, -12.0f) / off), -12.0, 0.2);
  EXPECT_NEAR(10.0 * std::log10(withCurve(1, 0.0f) / off), 0.0, 0.05);
  storeSetting(record->PARAM_reverb_equalizer_on, uint8_t{1});
  EXPECT_EQ(readStereoReverbSettings(*record).equalizerOn, 1);
}

}  // namespace
}  // namespace quillon
