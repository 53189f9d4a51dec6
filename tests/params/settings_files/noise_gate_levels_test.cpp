#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "params/tree/param_ids.h"
#include "settings/processing_settings.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

// A band's gate level on the 32768 full scale: total removal x 40.96 x the
// band's weight, never below 0.1.
double gateLevel(double total, double weight) { return std::max(total * 40.96 * weight, 0.1); }

}  // namespace

// Both noise gates start at 0 dB total removal and 0 dB in every band; the
// weights a settings text holds under its gate's own section reach the
// band levels of the processing record, and a save writes them there again.
TEST(NoiseGateLevels, StartValuesAndLoadedWeightsReachTheRecord) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  const ProcessingSettings& s = *f.instance.settings;
  const struct {
    const char* section;
    int32_t level, firstBand;
    const float* levels;
  } gates[] = {{"Noise Gate", PARAM_NoiseLevel, PARAM_NoiseGate_Band1, s.noiseGateLevel},
               {"Microphone - Noise gate", PARAM_NoiseLevel_MIC, PARAM_NoiseGate_Band1_MIC,
                s.micNoiseGateLevel}};
  std::string text;
  for (const auto& g : gates) {
    EXPECT_EQ(f.text(g.level), "1") << g.section;
    for (int32_t b = 0; b < 7; ++b) {
      EXPECT_EQ(f.text(g.firstBand + b), "1") << g.section << " band " << b + 1;
      EXPECT_NEAR(g.levels[b], gateLevel(1.0, 1.0), 1e-4) << g.section << " band " << b + 1;
    }
    text += std::string("[") + g.section + "]\nNoise level=0.5\n";
    text += "Relative noise gate level - Band 3=0.25\nRelative noise gate level - Band 5=3\n";
    text += "Relative noise gate level - Band 7=0\n";
  }
  SettingsMap map;
  parseSettingsBuffer(text, false, map);
  applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "x", -1);
  const double weights[7] = {1, 1, 0.25, 1, 3, 1, 0};
  for (const auto& g : gates) {
    for (int32_t b = 0; b < 7; ++b) {
      EXPECT_NEAR(g.levels[b], gateLevel(0.5, weights[b]), 1e-4) << g.section << " band " << b + 1;
    }
  }
  std::string saved;
  buildSettingsText(f.model(), saved, ID_SAVE_TOTALINI, false, -1, false);
  SettingsMap again;
  parseSettingsBuffer(saved, false, again);
  for (const auto& g : gates) {
    const std::string* band3 = again.findKey(g.section, "Relative noise gate level - Band 3");
    ASSERT_NE(band3, nullptr) << g.section;
    EXPECT_EQ(*band3, "0.25") << g.section;
  }
}

}  // namespace quillon
