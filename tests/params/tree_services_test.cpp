// Registration side effects that read the rest of the system through a fake
// set of services.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_dehummers.h"
#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

// Items read back as registered; values preset before registration stand
// for the items of earlier builders.
class Sink : public TreeRecorder {
 public:
  using TreeRecorder::TreeRecorder;
  // The base class records the item first, then the lookup maps take its starting state.
  // Registering an item overwrites whatever values held for it, so a value that has to survive its
  // own registration goes into held, while values suits items that a different builder registers.
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    // An item without an initial value still gets an entry, as 0, and that entry is what makes
    // enabled() report it as active.
    values[item.id] = item.hasInitial ? item.initial : 0;
    // A null text becomes an empty string, since a std::string can't be assigned from a null
    // pointer.
    texts[item.id] = item.initialText != nullptr ? item.initialText : "";
    // This comes last so that a held value wins over the item's initial one.
    if (held.count(item.id)) values[item.id] = held[item.id];
  }
  // The mark is consumed by reading it: erase returns 1 for the first call after a change and 0
  // from then on, so a builder gets a true answer once per mark.
  bool takeViewChanged(int32_t id) override { return changed.erase(id) != 0; }
  // The text goes to two places, so a test can read it through texts by id or through the recorded
  // item. Only a registered id will do: a negative index cast to size_t becomes huge, and at()
  // throws instead of writing out of range.
  void setText(int32_t id, const char* text) override {
    texts[id] = text;
    items.at(static_cast<size_t>(indexOf(id))).text = text;
  }
  // The four numbers are stored in argument order. In third, the tests expect -1 for an input and
  // a latency for an output.
  void setBufferInfo(int32_t id, int32_t block, int32_t buffers, int32_t third,
                     int32_t rate) override {
    bufferInfo[id] = {block, buffers, third, rate};
  }
  // A kept text stands for an item the model already holds.
  const char* text(int32_t id) override {
    // kept comes before texts, and setText never touches it. A builder therefore goes on reading
    // the model's old text here even after it has set a new one, while the test sees the new one
    // in texts. The count checks keep a mere read from adding an entry.
    if (kept.count(id)) return kept[id].c_str();
    return texts.count(id) ? texts[id].c_str() : "";
  }
  // Forwards the post to the recorder, then files it by its op for lookup by id. For avail, scale,
  // offset and link the last post of an id replaces earlier ones.
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                 const char* text) override {
    TreeRecorder::applyPost(id, op, a, b, ref, text);
    if (op == TREE_POST_avail) avail[id] = a != 0;
    if (op == TREE_POST_scale) scale[id] = a;
    if (op == TREE_POST_offset) offset[id] = a;
    // Sets are logged in order, repeats included, and aren't written to values. After a sync,
    // values still shows what the item had at registration and sets shows what was posted later.
    if (op == TREE_POST_set) sets.push_back({id, a});
    // A link spreads its data over the general arguments: a holds the packed item ids, b the
    // adjustment item, ref the flag and text the factor list.
    if (op == TREE_POST_link)
      links[id] = {a, b, static_cast<double>(ref), text != nullptr ? text : ""};
  }
  double value(int32_t id) override { return values.count(id) ? values[id] : 0; }
  // Being active depends on the entry's presence, not on its number: an item holding 0 is active,
  // and one that was neither preset nor registered isn't.
  double enabled(int32_t id) override { return values.count(id) ? 1 : 0; }
  // An item that got no avail post counts as offered.
  bool offered(int32_t id) const { return avail.count(id) ? avail.at(id) : true; }
  // Throws for an id whose index is negative, since the index converts to a huge unsigned number
  // that at() rejects.
  const RecordedItem& item(int32_t id) const { return items.at(indexOf(id)); }

  std::map<int32_t, double> values;
  std::map<int32_t, bool> avail;
  std::map<int32_t, double> scale;
  std::map<int32_t, std::string> texts;
  std::map<int32_t, std::string> kept;
  // Values the model holds for an item when it registers (a changed value
  // of view 11 among them), and the items whose change mark is set.
  std::map<int32_t, double> held;
  std::set<int32_t> changed;
  std::map<int32_t, double> offset;
  std::vector<std::pair<int32_t, double>> sets;
  // items carries two ids in one number, the attack item plus kTreeLinkIdStep times the release
  // item. flag is 1 for a relative speedup and 0 for a slowdown.
  struct Link {
    double items, adjust, flag;
    std::string factors;
  };
  std::map<int32_t, Link> links;
  std::map<int32_t, std::vector<int32_t>> bufferInfo;
};

// Stands in for the rest of the system in both directions: the plain fields are answers that a
// test sets before it registers a builder, and the containers log what the builder wrote, to be
// checked afterwards. One object can serve several registrations, and then its state carries over
// from one to the next.
struct FakeServices : TreeServices {
  // A setting that the test didn't fill in reads as 0, so switches are off unless turned on.
  double processingValue(int32_t id) override { return processing.count(id) ? processing[id] : 0; }
  Dehummers& dehummers() override { return dehummer; }
  // Its held array has the repair page's dehummer at index 0 and the microphone's at index 1.
  FakeDehummers dehummer;
  const char* currentPresetName() override { return "Loud and clear"; }
  bool fmOutputActive() override { return fm; }
  bool amOutputActive() override { return am; }
  bool normalPathChainFlag() override { return normalPath; }
  void copyToSettings(int32_t id, double value) override { copied.push_back({id, value}); }
  void setDropSpeedFactor(int32_t compressor, int32_t band, double factor) override {
    dropFactors[{compressor, band}] = factor;
  }
  void clearCouplingRefresh(int32_t compressor) override { couplingCleared.push_back(compressor); }
  // Both rates are filled in even when the answer is false, so a caller has to go by the return
  // value and not by the numbers.
  bool tesselBitRates(float* average, float* total) override {
    *average = rates[0];
    *total = rates[1];
    return measured;
  }
  int64_t tesselRateLimiterOffset() override { return 64; }
  // In order: GPS lock, NMEA timestamps present, the last timestamp, the encoder offset and the
  // stamper's sample rate. The two flags differ so that a mix-up between them shows.
  GpsStatus gpsStatus() override { return {true, false, "$GPRMC", "0.25 s", "4800"}; }
  // device runs from 0 to 4 and indexes the array directly, without a range check.
  IoBuffers ioBuffers(int32_t device) override { return buffers[device]; }
  // Odd on purpose of the halving: the buffer test expects 2048 for the outputs, which is 4097 / 2
  // with the remainder dropped.
  int32_t latencyCount() override { return 4097; }
  int32_t latencyMultiplier() override { return 3; }
  bool fm = false;
  bool am = false;
  bool normalPath = false;
  std::vector<std::pair<int32_t, double>> copied;
  std::map<std::pair<int32_t, int32_t>, double> dropFactors;
  std::vector<int32_t> couplingCleared;
  bool measured = false;
  float rates[2] = {-1, -1};
  IoBuffers buffers[5] = {
      {256, 4, 48000}, {512, 2, 44100}, {1024, 3, 48000}, {2048, 2, 192000}, {64, 2, 48000}};
  // The half makes the rounding visible. Band 1 gives 100.5 and has to show as 101 Hz, whereas
  // rounding halves to the even number would give 100.
  double micNoiseGateBandFrequency(int32_t band) override { return 100.0 * band + 0.5; }
  void updateMicNoiseGateBandLevel(int32_t band) override { levelWrites.push_back(band); }

  std::map<int32_t, double> processing;
  // k runs from 0 to 6, one weight per gate.
  double vevavGateWeight(int32_t k) override { return weights[k]; }
  void setVevavGateLevel(int32_t k, double level) override { gateLevels[k] = level; }
  double reverbWorkingDistance() override { return distance; }
  bool newVersionNotice() override { return notice; }
  void randomizeTesselStreamIds() override { ++randomized; }
  const char* tesselProtectionKey() override { return key.c_str(); }
  // The text is copied into a string, so the log doesn't depend on how long the caller's pointer
  // lives.
  void setNewProtectionKey(const char* text) override { handedOver.push_back(text); }
  // Tells block, band and kind apart in one number.
  double displayFactor(int32_t block, int32_t band, int32_t kind) override {
    // Block 2, band 3, kind 1 gives 203.1. The parts stay apart as long as band is below 100 and
    // kind below 10.
    return 100 * block + band + 0.1 * kind;
  }

  std::vector<int32_t> levelWrites;
  double weights[7] = {};
  std::map<int32_t, double> gateLevels;
  double distance = 0;
  bool notice = false;
  int32_t randomized = 0;
  std::string key;
  std::vector<std::string> handedOver;
};

// Runs one builder against a fresh Sink within the constructor, so the services have to be set up
// beforehand and the results can be read as soon as the object exists. A test that needs to preset
// the Sink itself can't use this and builds the Sink and the context by hand.
struct Registration {
  Registration(FakeServices& services, int32_t builder, const TreeFlags& flags = TreeFlags{})
      : sink(flags) {
    // The context is only needed during the call; the sink outlives it as a member.
    TreeContext ctx{sink, services};
    registerBuilder(ctx, builder);
  }
  Sink sink;
};

// The cases fix the order of precedence: a dehummer that is off reads "Off." whatever its data,
// training comes before the data checks, and usable data then reads as continuous learning or
// previous training. For ready, off counts as true and training as false.
TEST(TreeServicesMicrophone, DehummerStatusAndTraining) {
  using D = DehummerState;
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
      {"no data",
       true,
       {false, false, true, false},
       false,
       "No filter data, please train based on silence with ONLY the disturbing tones present.",
       false},
      {"data of other settings",
       true,
       {false, true, false, false},
       false,
       "No filter data, please train based on silence with ONLY the disturbing tones present.",
       false},
      {"continuous",
       true,
       {false, true, true, false},
       true,
       "Filtering based on continuous learning.",
       true},
      // The microphone reads continuous learning from its settings, not
      // from the dehummer's state.
      {"state flag alone",
       true,
       {false, true, true, true},
       false,
       "Filtering based on previous training.",
       true},
  };
  // Each case gets its own services and sink, so no state leaks from one into the next.
  for (const auto& c : cases) {
    FakeServices services;
    // The builder reads this state while it registers, so it has to be in place before the
    // Registration below.
    services.dehummer.held[1] = c.state;
    services.processing[PARAM_pnr_on_MIC] = c.on ? 1 : 0;
    services.processing[PARAM_pnr_continuous_learning_MIC] = c.continuous ? 1 : 0;
    Registration r(services, TREE_BUILDER_microphone);
    EXPECT_EQ(r.sink.item(NOSAVEPARAM_dehummer_status_MIC).text, c.status) << c.name;
    // The two switches exclude each other: while there is no usable filter only the plain training
    // switch is offered, and once there is one only the switch that adds to it.
    EXPECT_EQ(r.sink.offered(PARAM_analysis_collect_data_MIC), !c.ready) << c.name;
    EXPECT_EQ(r.sink.offered(PARAM_analysis_collect_data_add_MIC), c.ready) << c.name;
  }
}

TEST(TreeServicesMicrophone, NoiseGateBands) {
  FakeServices services;
  Registration r(services, TREE_BUILDER_microphone);
  // Bands count from 1 here, and each level is refreshed exactly once, in ascending order.
  EXPECT_EQ(services.levelWrites, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r.sink.item(PARAM_NoiseGate_Label_Band1_MIC).name, "101 Hz");
  // Label ids are consecutive, so the first one plus 6 belongs to band 7, whose 700.5 rounds up to
  // 701.
  EXPECT_EQ(r.sink.item(PARAM_NoiseGate_Label_Band1_MIC + 6).name, "701 Hz");
}

// Without any services the pages still register, with neutral answers.
TEST(TreeServicesMicrophone, NeutralDefaults) {
  // This is the base class itself, not the fake, so its own default answers are what the page
  // gets.
  TreeServices services;
  Sink sink{TreeFlags{}};
  TreeContext ctx{sink, services};
  registerBuilder(ctx, TREE_BUILDER_microphone);
  EXPECT_EQ(sink.item(NOSAVEPARAM_dehummer_status_MIC).text, "Off.");
  EXPECT_EQ(sink.item(PARAM_NoiseGate_Label_Band1_MIC).name, "0 Hz");
}

// Each gate opens at the noise level times its weight, floored at 0.1.
TEST(TreeServicesProcessing, VevavGateLevels) {
  // The expected level is max(0.1, 409.6 x noise x weight). Noise 1 with weight 0.5 gives 204.8,
  // and noise 50 with weight 0.002 gives 40.96. Noise 1 with weight 1e-4 would give 0.04096 and is
  // raised to 0.1, as are a zero weight and zero noise.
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
      // The base call writes the item's initial value, so the noise has to be stored after it or
      // it would be overwritten. Other items keep their registered values.
      void addItem(const TreeItem& item) override {
        Sink::addItem(item);
        if (item.id == PARAM_wena_NoiseLevel) values[item.id] = noise;
      }
    } keep{TreeFlags{}};
    // Has to be set before registration, as addItem uses it during the builder's run.
    keep.noise = c.noise;
    TreeContext ctx{keep, services};
    registerBuilder(ctx, TREE_BUILDER_bass_loudness);
    // With all seven entries confirmed, the lookup by operator[] in the loop can't quietly create
    // a missing gate as 0.
    ASSERT_EQ(services.gateLevels.size(), 7u) << c.noise;
    for (int32_t k = 0; k < 7; ++k)
      EXPECT_NEAR(services.gateLevels[k], c.levels[k], 1e-9) << c.noise << " gate " << k;
  }
}

// The roughness shows in millimetres at the room's working distance; with
// no reverb stage it keeps its own display.
TEST(TreeServicesProcessing, ReverbWallRoughnessMultiplier) {
  // A distance of 0 stands for having no reverb stage.
  for (double distance : {0.0, 3.5}) {
    FakeServices services;
    services.distance = distance;
    Sink sink{TreeFlags{}};
    TreeContext ctx{sink, services};
    registerBuilder(ctx, TREE_BUILDER_processing_stereo);
    // Confirms that the item exists, so that a missing scale below can only mean that none was
    // posted for it.
    ASSERT_GE(sink.indexOf(PARAM_StereoReverb_wall_smoothness_errors), 0);
    EXPECT_EQ(sink.scale.count(PARAM_StereoReverb_wall_smoothness_errors), distance > 0 ? 1u : 0u);
    if (distance > 0) {
      // The factor is 100 times the distance: 3.5 gives 350.
      EXPECT_DOUBLE_EQ(sink.scale[PARAM_StereoReverb_wall_smoothness_errors], 350.0);
    }
  }
}

// Every switch of the encoder, and only a switch, starts new streams.
TEST(TreeServicesIo, TesselStreamIdsFollowTheEncoder) {
  // Shared by all runs, unlike in most tests here, because the last encoder state seen is kept in
  // the services and each run is compared with the one before.
  FakeServices services;
  // The counts are running totals. The first run is off, which matches the starting state, so
  // nothing is drawn; on gives 1, on again stays at 1, off gives 2, off again stays at 2, and on
  // gives 3.
  const struct {
    bool on;
    int32_t randomized;
  } runs[] = {{false, 0}, {true, 1}, {true, 1}, {false, 2}, {false, 2}, {true, 3}};
  for (const auto& run : runs) {
    services.processing[PARAM_TSLX_Encoder_Enabled] = run.on ? 1 : 0;
    Registration r(services, TREE_BUILDER_io);
    ASSERT_GE(r.sink.indexOf(PARAM_TSLX_Encoder_Enabled), 0);
    EXPECT_EQ(services.randomized, run.randomized) << run.on;
    // The builder also has to store the state it saw, or the next run would compare with a stale
    // one.
    EXPECT_EQ(services.tesselEncoderSeen, run.on);
  }
}

// The key shows cut to 32 characters; a key item that holds another key
// hands it to the output, and no key reaches the log.
TEST(TreeServicesIo, TesselProtectionKey) {
  const std::string k32 = "0123456789abcdef0123456789abcdef";
  // Keys are compared by their first 32 characters. The kept key ending in XYZ is the same as k32
  // once cut, so nothing is handed over, while a kept key that differs is handed over in its cut
  // form.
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
      {"kept other key",
       k32,
       "feedfacefeedfacefeedfacefeedface",
       k32,
       {"feedfacefeedfacefeedfacefeedface"}},
      {"kept other long key",
       "",
       "ffffffffffffffffffffffffffffffff0000",
       "",
       {"ffffffffffffffffffffffffffffffff"}},
  };
  for (const auto& c : cases) {
    FakeServices services;
    services.key = c.key;
    Sink sink{TreeFlags{}};
    // Left without an entry for a null pointer, so that text() falls back to what the item
    // registered with.
    if (c.kept != nullptr) sink.kept[PARAM_TSLX_Key] = c.kept;
    TreeContext ctx{sink, services};
    // The capture spans just the registration. Both streams have to be collected again before the
    // next pass, because googletest allows one active capture per stream, and before the checks,
    // so that their messages still get printed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    registerBuilder(ctx, TREE_BUILDER_io);
    std::string log =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Reads texts and not text(), which would return the kept key instead of the one now shown.
    EXPECT_EQ(sink.texts.at(PARAM_TSLX_Key), c.shown) << c.name;
    EXPECT_EQ(services.handedOver, c.handedOver) << c.name;
    // Both the output's key and the kept one are searched for, by their first 16 characters, so
    // that a key logged in shortened form is found too.
    for (const std::string& secret : {c.key, std::string(c.kept != nullptr ? c.kept : "")}) {
      // Searching for an empty string matches at position 0, which would fail the check below for
      // no reason.
      if (secret.empty()) continue;
      EXPECT_EQ(log.find(secret.substr(0, 16)), std::string::npos) << c.name;
    }
  }
}

// Each Bass EQ band's mix shows with its own output display factor.
TEST(TreeServicesProcessing, BassEqOutputFactors) {
  FakeServices services;
  Registration r(services, TREE_BUILDER_bass_loudness);
  // The fake's factor is different for each band, so a band that took its neighbour's factor would
  // fail.
  for (int32_t band = 0; band < 9; ++band) {
    EXPECT_DOUBLE_EQ(
        r.sink.scale.at(PARAM_NCME_BASS_amplification_out_band0 + band),
        100 * int32_t{TREE_FACTOR_BLOCK_NCME_BASS} + band + 0.1 * int32_t{TREE_FACTOR_output})
        << band;
  }
}

// The notice switch starts from the session's flag and is never saved.
TEST(TreeServicesMenu, NewVersionNotice) {
  // Both flag values are tried, so a fixed starting value can't pass.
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

// Both training switches of a dehummer share one flag: a switch changed in
// view 11 writes it, and then both show it.
TEST(TreeServicesDehummer, TrainingSwitchesShareOneFlag) {
  // Each page pairs its own two switches; the cases below run on both pages.
  const struct {
    const char* name;
    int32_t builder;
    int32_t train;
    int32_t add;
  } pages[] = {
      {"repair", TREE_BUILDER_repair, PARAM_analysis_collect_data, PARAM_analysis_collect_data_add},
      {"microphone", TREE_BUILDER_microphone, PARAM_analysis_collect_data_MIC,
       PARAM_analysis_collect_data_add_MIC}};
  // The train switch is handled before the add switch, so with both changed the add switch
  // decides: in the last case train writes 1, add then writes 0, and the flag ends up false.
  const struct {
    const char* name;
    bool training;
    int train;  // -1: unchanged, else the value changed to
    int add;
    bool after;
  } cases[] = {{"unchanged", true, -1, -1, true},
               {"training started", false, 1, -1, true},
               {"adding started", false, -1, 1, true},
               {"started, then stopped", false, 1, 0, false}};
  for (const auto& p : pages) {
    for (const auto& c : cases) {
      FakeServices services;
      // Both dehummers start alike, and only the one belonging to the page is checked below.
      services.dehummer.held[0].training = c.training;
      services.dehummer.held[1].training = c.training;
      TreeFlags flags;
      Sink sink(flags);
      for (const auto& [id, value] : {std::pair{p.train, c.train}, std::pair{p.add, c.add}}) {
        if (value < 0) continue;
        // A change made in the view needs both parts: the held value that the item registers with,
        // and the mark that takeViewChanged reports.
        sink.held[id] = value;
        sink.changed.insert(id);
      }
      TreeContext ctx{sink, services};
      registerBuilder(ctx, p.builder);
      // Index 0 is the repair page's dehummer, 1 the microphone's.
      bool flag = services.dehummer.held[p.builder == TREE_BUILDER_repair ? 0 : 1].training;
      EXPECT_EQ(flag, c.after) << p.name << ": " << c.name;
      // An unchanged switch registers with the shared flag as it was, a changed one with its new
      // value. The later sync isn't visible here, since set posts don't alter values: in the last
      // case this still reads 1 although the flag ended as false.
      EXPECT_EQ(sink.values.at(p.train), c.train < 0 ? c.training : c.train)
          << p.name << ": " << c.name;
      // Keeps only the set posts of this pair, as the builder may post others.
      std::vector<std::pair<int32_t, double>> synced;
      for (const auto& set : sink.sets) {
        if (set.first == p.train || set.first == p.add) synced.push_back(set);
      }
      std::vector<std::pair<int32_t, double>> want;
      // After any change both switches are set once, train first, to the final flag. Without a
      // change no set is expected at all.
      if (c.train >= 0 || c.add >= 0) want = {{p.train, c.after ? 1 : 0}, {p.add, c.after ? 1 : 0}};
      EXPECT_EQ(synced, want) << p.name << ": " << c.name;
    }
  }
}

// The statistics texts in kbit/s, rounded, or a wait notice.
TEST(TreeServicesIo, TesselStatisticsTexts) {
  // The rates come in bit/s: 319600 is 319.6 and shows as 320, 499 is 0.499 and shows as 0, and
  // 500 is 0.5 and rounds up to 1. The first case has a plausible average but no valid
  // measurement, so the wait notice has to follow from the return value.
  const struct {
    bool measured;
    float average, total;
    const char* averageText;
    const char* totalText;
  } cases[] = {{false, 319600, 0, "Waiting for sufficient data", "Waiting for sufficient data"},
               {true, 319600, 1000000, "320 kbit/s", "1000 kbit/s"},
               {true, 499, 500, "0 kbit/s", "1 kbit/s"}};
  for (const auto& c : cases) {
    FakeServices services;
    services.measured = c.measured;
    services.rates[0] = c.average;
    services.rates[1] = c.total;
    Registration r(services, TREE_BUILDER_io);
    EXPECT_EQ(r.sink.item(NOSAVEPARAM_TSLX_STATS_AVG_BITRATE).text, c.averageText);
    EXPECT_EQ(r.sink.item(NOSAVEPARAM_TSLX_STATS_TTL_BITRATE).text, c.totalText);
  }
}

// The rate limiter shows the encoder's offset; the GPS status items start
// from what the GPS time reader holds.
TEST(TreeServicesIo, RateLimiterOffsetAndGpsStatus) {
  FakeServices services;
  Registration r(services, TREE_BUILDER_io);
  EXPECT_EQ(r.sink.offset.at(PARAM_TSLX_TRPMaxBytesPerSecond), 64);
  // The fake reports a lock but no NMEA timestamps, so these two items must differ.
  EXPECT_EQ(r.sink.values.at(NOSAVEPARAM_has_gps_lock), 1);
  EXPECT_EQ(r.sink.values.at(NOSAVEPARAM_has_nmea_timestamps), 0);
  EXPECT_EQ(r.sink.texts.at(NOSAVEPARAM_has_nmea_timestamps_timestamp), "$GPRMC");
  EXPECT_EQ(r.sink.texts.at(NOSAVEPARAM_has_gps_encoderOffset), "0.25 s");
  EXPECT_EQ(r.sink.texts.at(NOSAVEPARAM_gpsStatus_stamperSampleRate), "4800");
}

// Each device's buffers: the inputs without latency but with their rate (the
// block duration shown for them needs it), the outputs
// with half the processing latency, the monitoring output with the latency
// multiplier shifted by its block-size setting (none from a shift of 32).
TEST(TreeServicesIo, BufferInformationOfEveryDevice) {
  // With the multiplier 3, a shift of 7 gives 384 and a shift of 0 gives 3. Shifting a 32-bit
  // number by 32 is undefined in C++, so that setting needs its own answer, which is 0.
  const struct {
    double shift;
    int32_t monitoring;
  } shifts[] = {{7, 3 << 7}, {0, 3}, {32, 0}};
  for (const auto& s : shifts) {
    FakeServices services;
    services.processing[PARAM_QualityLatency_BlockSize_LQLL] = s.shift;
    Registration r(services, TREE_BUILDER_io);
    // The entries follow device order, 0 to 4. Comparing the whole map also catches a device left
    // out or an additional item that was given buffer information.
    const std::map<int32_t, std::vector<int32_t>> want = {
        {PARAM_InputGranularity_1, {256, 4, -1, 48000}},
        {PARAM_InputGranularity_2, {512, 2, -1, 44100}},
        {PARAM_AsioBufferInfoNormal, {1024, 3, 2048, 48000}},
        {PARAM_AsioBufferInfoFM, {2048, 2, 2048, 192000}},
        {PARAM_AsioBufferInfoLQLL, {64, 2, s.monitoring, 48000}}};
    EXPECT_EQ(r.sink.bufferInfo, want) << s.shift;
  }
}

// The preset browser starts with the current preset; the top bar's scopes
// follow the outputs in use; the placements reach the settings record.
TEST(TreeServicesMenu, PresetNameScopesAndPlacements) {
  // The normal scopes show when neither FM nor AM is in use. With FM on, the normal path flag
  // brings back only the variant that is always shown, not the plain one.
  const struct {
    bool fm, am, normalPath;
    bool normal, normalAlways;
  } cases[] = {{false, false, false, true, true},
               {true, false, false, false, false},
               {true, false, true, false, true},
               {false, true, false, false, false}};
  for (const auto& c : cases) {
    FakeServices services;
    services.fm = c.fm;
    services.am = c.am;
    services.normalPath = c.normalPath;
    Registration r(services, TREE_BUILDER_menu);
    const std::map<int32_t, bool> want = {
        {OUTPUT_NORMAL_WAVE, c.normal}, {OUTPUT_NORMAL_WAVE_ALWAYS, c.normalAlways},
        {OUTPUT_FM_WAVE, c.fm},         {OUTPUT_FM_WAVE_ALWAYS, c.fm},
        {OUTPUT_AM_WAVE, c.am},         {OUTPUT_AM_WAVE_ALWAYS, c.am},
        {OUTPUT_AM_GONIO_ALWAYS, c.am}};
    // offered() is also true without a post, so the hidden scopes are the ones that prove an avail
    // post was made.
    for (const auto& [id, shown] : want) EXPECT_EQ(r.sink.offered(id), shown) << paramIdName(id);
    EXPECT_EQ(r.sink.texts.at(ID_ENUMACTION_PRESETBREVIK), "Loud and clear");
  }

  FakeServices services;
  TreeFlags flags;
  Sink sink(flags);
  // The order matters: the copies are compared as a sequence.
  const int32_t placements[] = {PARAM_NCME_BASS_after_mb1, PARAM_korb_before_mb,
                                PARAM_bassboost_before_mb, PARAM_BassClipper_Location,
                                PARAM_BassVelbran_place,   PARAM_HE_place};
  std::vector<std::pair<int32_t, double>> want;
  for (int32_t k = 0; k < 6; ++k) {
    // The six values are distinct and nonzero, so a swapped pair or an item read as missing would
    // show up. They go into values, which value() can answer from without the items having been
    // registered.
    sink.values[placements[k]] = k + 1;
    want.push_back({placements[k], k + 1});
  }
  TreeContext ctx{sink, services};
  registerBuilder(ctx, TREE_BUILDER_menu);
  EXPECT_EQ(services.copied, want);
}

// A compressor's readout is offered while one of its meters is active in
// any view.
TEST(TreeServicesMenu, ReadoutsFollowTheirMeters) {
  const struct {
    int32_t readout;
    std::vector<int32_t> meters;
  } readouts[] = {{PARAM_AGCCOMP_Display_DBS, {ID_Singleband1_OutBar, ID_Singleband1_OutBar2}},
                  {PARAM_SBOLD_Display_DBS, {ID_Singleband_OutBar2}},
                  {PARAM_SBNEW_Display_DBS, {ID_Singleband2_OutBar, ID_Singleband_OutBar3}}};
  // Each pass activates a single meter, and the last one, where active equals the number of
  // meters, activates none. With two meters, passes 0 and 1 expect the readout to be offered and
  // pass 2 expects it hidden.
  for (const auto& r : readouts) {
    for (size_t active = 0; active <= r.meters.size(); ++active) {
      FakeServices services;
      TreeFlags flags;
      Sink sink(flags);
      // The Sink reads an item as active when it holds a value.
      if (active < r.meters.size()) sink.values[r.meters[active]] = 0;
      TreeContext ctx{sink, services};
      registerBuilder(ctx, TREE_BUILDER_menu);
      EXPECT_EQ(sink.offered(r.readout), active < r.meters.size())
          << paramIdName(r.readout) << " " << active;
    }
  }
}

// Multiband compressor 1's mix, density and shapes show in the factors the
// stage keeps per band; a shape only while its auto fix is on.
TEST(TreeServicesProcessing, MultibandDisplayFactors) {
  // Mirrors FakeServices::displayFactor, so an expected scale names the block, band and kind the
  // builder must have asked for.
  auto factor = [](int32_t block, int32_t band, int32_t kind) {
    return 100 * block + band + 0.1 * kind;
  };
  for (bool autoFix : {false, true}) {
    FakeServices services;
    TreeFlags flags;
    Sink sink(flags);
    for (int32_t band = 0; band < 9; ++band) {
      // Goes through held because the builder registers these switches itself and would reset an
      // entry in values.
      sink.held[PARAM_Multiband4_attackResistance_AutoFix_band0 + band] = autoFix;
      sink.held[PARAM_Multiband4_releaseResistance_AutoFix_band0 + band] = autoFix;
    }
    TreeContext ctx{sink, services};
    registerBuilder(ctx, TREE_BUILDER_processing_dynamics);
    for (int32_t band = 0; band < 9; ++band) {
      // The output mix takes its factor from the Multiband3 block, while density and the shapes
      // below take theirs from Multiband4.
      EXPECT_DOUBLE_EQ(sink.scale.at(PARAM_Multiband3_amplification_out_band0 + band),
                       factor(TREE_FACTOR_BLOCK_Multiband3, band, TREE_FACTOR_output));
      EXPECT_DOUBLE_EQ(sink.scale.at(PARAM_Multiband4_DensityDrive_band0 + band),
                       factor(TREE_FACTOR_BLOCK_Multiband4, band, TREE_FACTOR_density));
      // With auto fix off a scale of 1 is still expected to be posted; at() would throw if there
      // were none.
      EXPECT_DOUBLE_EQ(
          sink.scale.at(PARAM_Multiband4_attackResistance_band0 + band),
          autoFix ? factor(TREE_FACTOR_BLOCK_Multiband4, band, TREE_FACTOR_attackCompensation) : 1);
      EXPECT_DOUBLE_EQ(
          sink.scale.at(PARAM_Multiband4_releaseResistance_band0 + band),
          autoFix ? factor(TREE_FACTOR_BLOCK_Multiband4, band, TREE_FACTOR_releaseCompensation)
                  : 1);
    }
  }
}

// Each band's drop speed factor is 1 + (A - 1) x W x P of its adjustment,
// slowdown and relative speedup, in both multiband compressors; both clear
// their coupling refresh flag.
TEST(TreeServicesProcessing, DropSpeedFactorsAndCouplingRefresh) {
  const struct {
    int32_t compressor;
    int32_t builder;
    int32_t adjustment, slowdown, speedup;
  } compressors[] = {{1, TREE_BUILDER_processing_dynamics,
                      PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0,
                      PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
                      PARAM_Multiband4_sdp_speedup_band0},
                     {2, TREE_BUILDER_processing_stereo,
                      PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0,
                      PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0,
                      PARAM_Multiband5_sdp_speedup_band0}};
  // Worked through: 1 + (3 - 1) x 0.5 x 1 = 2, then 1 + (1 - 1) x 2 x 0.7 = 1, then 1 + (4 - 1) x
  // 1 x 0.5 = 2.5. An adjustment of 1 cancels the other two.
  const struct {
    double a, w, p, factor;
  } bands[] = {{3, 0.5, 1, 2}, {1, 2, 0.7, 1}, {4, 1, 0.5, 2.5}};
  for (const auto& c : compressors) {
    FakeServices services;
    TreeFlags flags;
    Sink sink(flags);
    // Only the first three bands are given values; the rest keep what they register with.
    for (int32_t b = 0; b < 3; ++b) {
      sink.held[c.adjustment + b] = bands[b].a;
      sink.held[c.slowdown + b] = bands[b].w;
      sink.held[c.speedup + b] = bands[b].p;
    }
    TreeContext ctx{sink, services};
    registerBuilder(ctx, c.builder);
    for (int32_t b = 0; b < 3; ++b) {
      EXPECT_DOUBLE_EQ(services.dropFactors.at({c.compressor, b}), bands[b].factor)
          << c.compressor << " " << b;
    }
    // Band 8 wasn't given values, so its registered defaults have to lead to a neutral factor of
    // 1.
    EXPECT_DOUBLE_EQ(services.dropFactors.at({c.compressor, 8}), 1);
    // Exactly one clear is expected, and only for the compressor that this builder registers.
    EXPECT_EQ(services.couplingCleared, std::vector<int32_t>{c.compressor});
  }
}

// The relative speedup and slowdown items show in the attack and release
// times they lead to: attack, release and adjustment item, factors 0.25
// and 0.4, dividing for the speedup.
TEST(TreeServicesProcessing, SpeedDisplaysAreLinked) {
  // The speed items can't be derived from the name of the adjustment item: Multiband4 links to the
  // speeds of Multiband3, Singleband1A to those of Singleband1, and Singleband3 to those of
  // Singleband2. Attack is the downspeed item and release the upspeed item. The multiband rows
  // sample one band each, 4 and 8.
  const struct {
    int32_t builder;
    int32_t fast, slow, attack, release, adjust;
  } links[] = {{TREE_BUILDER_processing_dynamics,
                PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_fast,
                PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_slow, PARAM_AGC2_downspeed,
                PARAM_AGC2_upspeed, PARAM_AGC2_dynamicattackrelease_dynamic_speed_change},
               {TREE_BUILDER_processing_dynamics,
                PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_fast,
                PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change_rel_slow,
                PARAM_Singleband1_downspeed, PARAM_Singleband1_upspeed,
                PARAM_Singleband1A_dynamicattackrelease_dynamic_speed_change},
               {TREE_BUILDER_processing_dynamics,
                PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_fast_band0 + 4,
                PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + 4,
                PARAM_Multiband3_downspeed_band0 + 4, PARAM_Multiband3_upspeed_band0 + 4,
                PARAM_Multiband4_dynamicattackrelease_dynamic_speed_change_band0 + 4},
               {TREE_BUILDER_processing_stereo,
                PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_fast_band0 + 8,
                PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_rel_slow_band0 + 8,
                PARAM_Multiband5_downspeed_band0 + 8, PARAM_Multiband5_upspeed_band0 + 8,
                PARAM_Multiband5_dynamicattackrelease_dynamic_speed_change_band0 + 8},
               {TREE_BUILDER_processing_stereo,
                PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_fast,
                PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change_rel_slow,
                PARAM_Singleband2_downspeed, PARAM_Singleband2_upspeed,
                PARAM_Singleband3_dynamicattackrelease_dynamic_speed_change}};
  for (const auto& l : links) {
    FakeServices services;
    Registration r(services, l.builder);
    // Packs both ids the way the builder has to. The exact comparison below works because a double
    // holds whole numbers up to 2^53 without loss.
    const double items = l.attack + static_cast<double>(kTreeLinkIdStep) * l.release;
    // The speedup item expects flag 1, meaning divide, and the slowdown item 0; everything else in
    // the two links is the same.
    for (const auto& [id, flag] : {std::pair{l.fast, 1.0}, std::pair{l.slow, 0.0}}) {
      ASSERT_TRUE(r.sink.links.count(id)) << paramIdName(id);
      const Sink::Link& got = r.sink.links.at(id);
      EXPECT_EQ(got.items, items) << paramIdName(id);
      EXPECT_EQ(got.adjust, l.adjust) << paramIdName(id);
      EXPECT_EQ(got.flag, flag) << paramIdName(id);
      // Compared as text, so the order and the spelling of the two factors count as well.
      EXPECT_EQ(got.factors, "0.25,0.4") << paramIdName(id);
    }
  }
}

}  // namespace

}  // namespace quillon
