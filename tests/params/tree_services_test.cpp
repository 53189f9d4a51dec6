// Registration side effects that read the rest of the system through a fake
// set of services.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace {

// Items read back as registered; values preset before registration stand
// for the items of earlier builders.
class Sink : public TreeRecorder {
 public:
  using TreeRecorder::TreeRecorder;
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    values[item.id] = item.hasInitial ? item.initial : 0;
    texts[item.id] = item.initialText != nullptr ? item.initialText : "";
  }
  // A kept text stands for an item the model already holds.
  const char* text(int32_t id) override {
    if (kept.count(id)) return kept[id].c_str();
    return texts.count(id) ? texts[id].c_str() : "";
  }
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override {
    TreeRecorder::applyPost(id, op, a, b, ref, text);
    if (op == TREE_POST_avail) avail[id] = a != 0;
    if (op == TREE_POST_scale) scale[id] = a;
  }
  double value(int32_t id) override { return values.count(id) ? values[id] : 0; }
  double enabled(int32_t id) override { return values.count(id) ? 1 : 0; }
  bool offered(int32_t id) const { return avail.count(id) ? avail.at(id) : true; }
  const RecordedItem& item(int32_t id) const { return items.at(indexOf(id)); }

  std::map<int32_t, double> values;
  std::map<int32_t, bool> avail;
  std::map<int32_t, double> scale;
  std::map<int32_t, std::string> texts;
  std::map<int32_t, std::string> kept;
};

struct FakeServices : TreeServices {
  double processingValue(int32_t id) override { return processing.count(id) ? processing[id] : 0; }
  DehummerState micDehummerState() override { return mic; }
  double micNoiseGateBandFrequency(int32_t band) override { return 100.0 * band + 0.5; }
  void updateMicNoiseGateBandLevel(int32_t band) override { levelWrites.push_back(band); }

  std::map<int32_t, double> processing;
  DehummerState mic;
  double vevavGateWeight(int32_t k) override { return weights[k]; }
  void setVevavGateLevel(int32_t k, double level) override { gateLevels[k] = level; }
  double reverbWorkingDistance() override { return distance; }
  bool newVersionNotice() override { return notice; }
  void randomizeTesselStreamIds() override { ++randomized; }
  const char* tesselProtectionKey() override { return key.c_str(); }
  void setNewProtectionKey(const char* text) override { handedOver.push_back(text); }
  // Tells block, band and kind apart in one number.
  double displayFactor(int32_t block, int32_t band, int32_t kind) override { return 100 * block + band + 0.1 * kind; }

  std::vector<int32_t> levelWrites;
  double weights[7] = {};
  std::map<int32_t, double> gateLevels;
  double distance = 0;
  bool notice = false;
  int32_t randomized = 0;
  std::string key;
  std::vector<std::string> handedOver;
};

struct Registration {
  Registration(FakeServices& services, int32_t builder, const TreeFlags& flags = TreeFlags{}) : sink(flags) {
    TreeContext ctx{sink, services};
    registerBuilder(ctx, builder);
  }
  Sink sink;
};

TEST(TreeServicesMicrophone, DehummerStatusAndTraining) {
  using D = TreeServices::DehummerState;
  const struct {
    const char* name;
    bool on;
    D state;
    bool continuous;
    const char* status;
    bool ready;
  } cases[] = {
      {"off", false, {false, true, true, false}, false, "Off.", true},
      {"training", true, {true, true, true, false}, false, "Training...", false},
      {"no data", true, {false, false, true, false}, false,
       "No filter data, please train based on silence with ONLY the disturbing tones present.", false},
      {"data of other settings", true, {false, true, false, false}, false,
       "No filter data, please train based on silence with ONLY the disturbing tones present.", false},
      {"continuous", true, {false, true, true, false}, true, "Filtering based on continuous learning.", true},
      // The microphone reads continuous learning from its settings, not
      // from the dehummer's state.
      {"state flag alone", true, {false, true, true, true}, false, "Filtering based on previous training.", true},
  };
  for (const auto& c : cases) {
    FakeServices services;
    services.mic = c.state;
    services.processing[PARAM_pnr_on_MIC] = c.on ? 1 : 0;
    services.processing[PARAM_pnr_continuous_learning_MIC] = c.continuous ? 1 : 0;
    Registration r(services, TREE_BUILDER_microphone);
    EXPECT_EQ(r.sink.item(NOSAVEPARAM_dehummer_status_MIC).text, c.status) << c.name;
    EXPECT_EQ(r.sink.offered(PARAM_analysis_collect_data_MIC), !c.ready) << c.name;
    EXPECT_EQ(r.sink.offered(PARAM_analysis_collect_data_add_MIC), c.ready) << c.name;
  }
}

TEST(TreeServicesMicrophone, NoiseGateBands) {
  FakeServices services;
  Registration r(services, TREE_BUILDER_microphone);
  EXPECT_EQ(services.levelWrites, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r.sink.item(PARAM_NoiseGate_Label_Band1_MIC).name, "101 Hz");
  EXPECT_EQ(r.sink.item(PARAM_NoiseGate_Label_Band1_MIC + 6).name, "701 Hz");
}

// Without any services the pages still register, with neutral answers.
TEST(TreeServicesMicrophone, NeutralDefaults) {
  TreeServices services;
  Sink sink{TreeFlags{}};
  TreeContext ctx{sink, services};
  registerBuilder(ctx, TREE_BUILDER_microphone);
  EXPECT_EQ(sink.item(NOSAVEPARAM_dehummer_status_MIC).text, "Off.");
  EXPECT_EQ(sink.item(PARAM_NoiseGate_Label_Band1_MIC).name, "0 Hz");
}

// Each gate opens at the noise level times its weight, floored at 0.1.
TEST(TreeServicesProcessing, VevavGateLevels) {
  const struct {
    double noise;
    double weights[7];
    double levels[7];
  } cases[] = {
      {0, {1, 1, 1, 1, 1, 1, 1}, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}},
      {1, {1, 0.5, 0, 2, 1e-4, 0.25, 1}, {409.6, 204.8, 0.1, 819.2, 0.1, 102.4, 409.6}},
      {50, {0.01, 0, 0, 0, 0, 0, 0.002}, {204.8, 0.1, 0.1, 0.1, 0.1, 0.1, 40.96}},
  };
  for (const auto& c : cases) {
    FakeServices services;
    std::copy(std::begin(c.weights), std::end(c.weights), services.weights);
    // The level is the registered item's, which it takes from the
    // processing settings.
    struct Keep : Sink {
      using Sink::Sink;
      double noise = 0;
      void addItem(const TreeItem& item) override {
        Sink::addItem(item);
        if (item.id == PARAM_wena_NoiseLevel) values[item.id] = noise;
      }
    } keep{TreeFlags{}};
    keep.noise = c.noise;
    TreeContext ctx{keep, services};
    registerBuilder(ctx, TREE_BUILDER_bass_loudness);
    ASSERT_EQ(services.gateLevels.size(), 7u) << c.noise;
    for (int32_t k = 0; k < 7; ++k) EXPECT_NEAR(services.gateLevels[k], c.levels[k], 1e-9) << c.noise << " gate " << k;
  }
}

// The roughness shows in millimetres at the room's working distance; with
// no reverb stage it keeps its own display.
TEST(TreeServicesProcessing, ReverbWallRoughnessMultiplier) {
  for (double distance : {0.0, 3.5}) {
    FakeServices services;
    services.distance = distance;
    Sink sink{TreeFlags{}};
    TreeContext ctx{sink, services};
    registerBuilder(ctx, TREE_BUILDER_processing_stereo);
    ASSERT_GE(sink.indexOf(PARAM_StereoReverb_wall_smoothness_errors), 0);
    EXPECT_EQ(sink.scale.count(PARAM_StereoReverb_wall_smoothness_errors), distance > 0 ? 1u : 0u);
    if (distance > 0) {
      EXPECT_DOUBLE_EQ(sink.scale[PARAM_StereoReverb_wall_smoothness_errors], 350.0);
    }
  }
}

// Every switch of the encoder, and only a switch, starts new streams.
TEST(TreeServicesIo, TesselStreamIdsFollowTheEncoder) {
  FakeServices services;
  const struct {
    bool on;
    int32_t randomized;
  } runs[] = {{false, 0}, {true, 1}, {true, 1}, {false, 2}, {false, 2}, {true, 3}};
  for (const auto& run : runs) {
    services.processing[PARAM_TSLX_Encoder_Enabled] = run.on ? 1 : 0;
    Registration r(services, TREE_BUILDER_io);
    ASSERT_GE(r.sink.indexOf(PARAM_TSLX_Encoder_Enabled), 0);
    EXPECT_EQ(services.randomized, run.randomized) << run.on;
    EXPECT_EQ(services.tesselEncoderSeen, run.on);
  }
}

// The key shows cut to 32 characters; a key item that holds another key
// hands it to the output, and no key reaches the log.
TEST(TreeServicesIo, TesselProtectionKey) {
  const std::string k32 = "0123456789abcdef0123456789abcdef";
  const struct {
    const char* name;
    std::string key;
    const char* kept;  // the key item's text when the model holds it
    std::string shown;
    std::vector<std::string> handedOver;
  } cases[] = {
      {"same key", k32, nullptr, k32, {}},
      {"long key", k32 + "tail", nullptr, k32, {}},
      {"kept long key, same start", k32, "0123456789abcdef0123456789abcdefXYZ", k32, {}},
      {"kept other key", k32, "feedfacefeedfacefeedfacefeedface", k32, {"feedfacefeedfacefeedfacefeedface"}},
      {"kept other long key", "", "ffffffffffffffffffffffffffffffff0000", "", {"ffffffffffffffffffffffffffffffff"}},
  };
  for (const auto& c : cases) {
    FakeServices services;
    services.key = c.key;
    Sink sink{TreeFlags{}};
    if (c.kept != nullptr) sink.kept[PARAM_TSLX_Key] = c.kept;
    TreeContext ctx{sink, services};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    registerBuilder(ctx, TREE_BUILDER_io);
    std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(sink.texts.at(PARAM_TSLX_Key), c.shown) << c.name;
    EXPECT_EQ(services.handedOver, c.handedOver) << c.name;
    for (const std::string& secret : {c.key, std::string(c.kept != nullptr ? c.kept : "")}) {
      if (secret.empty()) continue;
      EXPECT_EQ(log.find(secret.substr(0, 16)), std::string::npos) << c.name;
    }
  }
}

// Each Bass EQ band's mix shows with its own output display factor.
TEST(TreeServicesProcessing, BassEqOutputFactors) {
  FakeServices services;
  Registration r(services, TREE_BUILDER_bass_loudness);
  for (int32_t band = 0; band < 9; ++band) {
    EXPECT_DOUBLE_EQ(r.sink.scale.at(PARAM_NCME_BASS_amplification_out_band0 + band),
                     100 * int32_t{TREE_FACTOR_BLOCK_NCME_BASS} + band + 0.1 * int32_t{TREE_FACTOR_output})
        << band;
  }
}

// The notice switch starts from the session's flag and is never saved.
TEST(TreeServicesMenu, NewVersionNotice) {
  for (bool notice : {false, true}) {
    FakeServices services;
    services.notice = notice;
    TreeFlags flags;
    flags.mainInstance = true;
    Registration r(services, TREE_BUILDER_menu, flags);
    ASSERT_GE(r.sink.indexOf(PARAM_SHOW_NEWVERSION), 0);
    EXPECT_EQ(r.sink.values.at(PARAM_SHOW_NEWVERSION), notice ? 1 : 0);
    EXPECT_FALSE(r.sink.item(PARAM_SHOW_NEWVERSION).saved);
  }
}

}  // namespace
