// The settings rows: a change of a parameter in the processing settings
// record reaches its field of the stage at the stage's next block.
#include <gtest/gtest.h>

#include <memory>

#include "multiband/stage/settings_rows.h"
#include "settings/processing_settings.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

TEST(MultibandSettingsRows, ParameterReachesItsField) {
  struct Row {
    const char* what;
    void (*set)(ProcessingSettings&);
    float (*read)(MultibandCompressor&);
    float expect;
  } rows[] = {
      {"Multiband 1 band count", [](ProcessingSettings& r) { r.PARAM_Multiband3_Bands = 7; },
       [](MultibandCompressor& m) { return float(m.settings().bandCount); }, 7.0f},
      {"Multiband 1 drive", [](ProcessingSettings& r) { r.PARAM_Multiband3_Drive = 1.5f; },
       [](MultibandCompressor& m) { return m.settings().scale; }, 1.5f},
      {"Multiband 1 band 2 ratio",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_ratio_band2 = 7.0f; },
       [](MultibandCompressor& m) { return m.bandSettings(2).ratio; }, 7.0f},
      {"Multiband 1 band 8 frequency",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_Freq_band8 = 15500.0f; },
       [](MultibandCompressor& m) { return m.settings().bandFrequency[8]; }, 15500.0f},
      {"Multiband 1 band 0 look-ahead",
       [](ProcessingSettings& r) { r.PARAM_Multiband3_lookahead_band0 = 2.5f; },
       [](MultibandCompressor& m) { return m.gainSettings(0).lookAheadTime; }, 2.5f},
      {"Multiband 1 type", [](ProcessingSettings& r) { r.PARAM_Multiband34_Type12 = 1; },
       [](MultibandCompressor& m) { return float(m.settings().mode); }, 1.0f},
  };
  for (const Row& r : rows) {
    StageFixture f;
    auto record = std::make_unique<ProcessingSettings>();
    auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
    m->bindSettings(record.get(), &multiband1Rows());
    r.set(*record);
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    EXPECT_EQ(r.read(*m), r.expect) << r.what;
  }
  // Multiband 2 reads its own keys, not Multiband 1's.
  StageFixture f;
  auto record = std::make_unique<ProcessingSettings>();
  auto m = std::make_unique<MultibandCompressor>(0, 60, 0, 0, 0, 3);
  m->bindSettings(record.get(), &multiband2Rows());
  record->PARAM_Multiband3_ratio_band1 = 9.0f;
  record->PARAM_Multiband5_ratio_band1 = 3.0f;
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  EXPECT_EQ(m->bandSettings(1).ratio, 3.0f);
}

}  // namespace

}  // namespace quillon
