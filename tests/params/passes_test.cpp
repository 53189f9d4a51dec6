#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "params/displays/status.h"
#include "params/lists/pages.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/model_sink.h"
#include "params/passes/pass_driver.h"
#include "params/tree/interpreter.h"
#include "params/tree/param_ids.h"
#include "params/tree/tree_rows.h"
#include "passes_fixture.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

TEST(Passes, EveryPassVisitsEveryRegisteredItemOnceInOrder) {
  for (const Edition& e : allEditions()) {
    Instance in(e.flags);
    ASSERT_GT(in.model->count(), 0) << e.name;
    std::vector<std::pair<Pass, int32_t>> seen;
    in.passes->visited = [&](Pass pass, int32_t index, Parameter& p) {
      EXPECT_EQ(&p, in.model->at(index)) << e.name;
      seen.push_back({pass, index});
    };
    // Through the model's own entry points, which take the pass lock.
    in.model->copyValuesFromProcessing();
    in.model->copyValuesToProcessing();
    in.model->updateVisibility();
    in.model->updateEnableFlags(true);
    const Pass order[] = {Pass::A, Pass::B, Pass::C, Pass::D};
    int32_t n = in.model->count();
    ASSERT_EQ(seen.size(), static_cast<size_t>(4 * n)) << e.name;
    for (int32_t k = 0; k < 4 * n; ++k) {
      ASSERT_EQ(seen[k].first, order[k / n]) << e.name;
      ASSERT_EQ(seen[k].second, k % n) << e.name;
    }
  }
}

// The visibility pass enables every page marker again, also those with no
// rule of their own in it (the walk skips the items it has nothing for).
TEST(Passes, VisibilityPassEnablesThePageMarkers) {
  Instance in(allEditions()[0].flags);
  in.model->updateVisibility();
  std::vector<Parameter*> markers;
  const auto c = static_cast<size_t>(Pass::C);
  for (int32_t i = 0; i < in.model->count(); ++i) {
    const PassBinding& b = in.passes->bindings[i];
    if (dynamic_cast<PBegin*>(in.model->at(i)) != nullptr && b.passRules[c] == b.passRules[c + 1])
      markers.push_back(in.model->at(i));
  }
  ASSERT_FALSE(markers.empty());
  for (Parameter* p : markers) p->setEnabled(false);
  in.model->updateVisibility();
  for (Parameter* p : markers) EXPECT_TRUE(p->enabled) << p->id;
}

// How pass B stores a float item in its field (field = value * scale +
// offset) and pass A takes it back, from the item's value rules.
struct StoredMap {
  float scale = 1.0f;
  float offset = 0.0f;
};

StoredMap storedMap(const Instance& in, int32_t index) {
  StoredMap m;
  const PassBinding& b = in.passes->bindings[index];
  for (int32_t k = b.firstValue; k < b.endValue; ++k) {
    const PassValueRow& row = kPassValues[in.passes->values[k]];
    if (row.op == ValueOp::Offset) m.offset = row.k;
    if (row.op == ValueOp::Scale) m.scale = row.k;
  }
  return m;
}

// Whether the field carries the value back bit for bit. An item stored with
// an offset or a scale loses the last bits of some values (the clipper drive,
// kept as its value minus 1.0, of every drive below 0.5 with its lowest bit
// set): no record written that way can restore them, so the round trip draws
// only values the record can hold, whatever the seed.
bool carriedExactly(const StoredMap& m, float v) {
  float field = v * m.scale + m.offset;
  return (field - m.offset) / m.scale == v;
}

// Gives every bound item a random value in its range; returns how many.
int32_t randomize(Instance& in, std::mt19937& rng) {
  int32_t bound = 0;
  for (int32_t i = 0; i < in.model->count(); ++i) {
    if (in.passes->bindings[i].kind == FieldKind::None) continue;
    Parameter* p = in.model->at(i);
    ++bound;
    if (auto* f = dynamic_cast<PFloat*>(p)) {
      StoredMap map = storedMap(in, i);
      std::uniform_real_distribution<float> draw(f->minimum, f->maximum);
      do f->setValue(draw(rng));
      while (!carriedExactly(map, f->getValue(5)));
    } else if (auto* n = dynamic_cast<PInt*>(p)) {
      bool unsignedField = in.passes->bindings[i].kind == FieldKind::U32;
      int64_t fieldLo = unsignedField ? 0 : INT32_MIN;
      int64_t fieldHi = unsignedField ? UINT32_MAX : INT32_MAX;
      int64_t lo = std::max<int64_t>(n->minimum, fieldLo);
      int64_t hi = std::min<int64_t>(n->maximum, fieldHi);
      if (lo > hi) {  // a 64-bit mask held as all ones: any field value
        lo = fieldLo;
        hi = fieldHi;
      }
      n->setValue(std::uniform_int_distribution<int64_t>(lo, hi)(rng));
    } else if (auto* c = dynamic_cast<PEnum*>(p)) {
      if (c->optionList != nullptr && c->optionList->count() > 0) {
        int32_t k = std::uniform_int_distribution<int32_t>(0, c->optionList->count() - 1)(rng);
        c->setValue(c->optionList->item(k).value);
      }
    } else if (auto* b = dynamic_cast<PBool*>(p)) {
      b->setValue(static_cast<uint8_t>(rng() & 1));
    } else if (auto* t = dynamic_cast<TextParameter*>(p)) {
      int32_t longest =
          std::min<int32_t>(t->capacity, static_cast<int32_t>(in.passes->bindings[i].size) - 1);
      std::string text(std::uniform_int_distribution<int32_t>(0, longest)(rng), 'a');
      for (char& ch : text) ch = static_cast<char>('a' + rng() % 26);
      t->setValue(text.data());
    }
  }
  return bound;
}

// A schedule as the program holds it: every row of the list in use and at
// most one test on, here row `test` (pass A keeps both so; random values
// would not).
void settleSchedule(Instance& in, int32_t test) {
  auto* rows = dynamic_cast<PInt*>(in.model->getParam(PARAM_LISTMANAGER_TIMESCHEDULE));
  if (rows == nullptr) return;
  rows->setValue(rows->maximum);
  for (int32_t row = 0; row < rows->configWord(); ++row) {
    if (auto* b = dynamic_cast<PBool*>(
            in.model->getParam(NOSAVEPARAM_PollQlsTimeSchedule_Test_0 + row))) {
      b->setValue(row == test ? 1 : 0);
    }
  }
}

// Pass B then pass A restores the record and every value: random values are
// stored, the items are scrambled, pass A brings the values back, and a
// second pass B writes the same bytes.
TEST(Passes, ValuePassesRoundTripEveryBoundField) {
  std::mt19937 rng(17);
  for (const Edition& e : allEditions()) {
    Instance in(e.flags);
    ASSERT_GT(randomize(in, rng), 0) << e.name;
    settleSchedule(in, 3);
    in.model->copyValuesToProcessing();
    auto stored = std::make_unique<ProcessingSettings>(*in.settings);
    std::vector<std::string> values;
    // Items without a settings entry give no text (null).
    auto text = [&](int32_t i) {
      SettingTextArea area;
      const char* t = in.model->at(i)->settingValueText(0, 0, area);
      return std::string(t != nullptr ? t : "(none)");
    };
    for (int32_t i = 0; i < in.model->count(); ++i) values.push_back(text(i));

    randomize(in, rng);
    in.model->copyValuesFromProcessing();
    for (int32_t i = 0; i < in.model->count(); ++i) {
      // Items without a field may take constants and texts from pass A.
      if (in.passes->bindings[i].kind == FieldKind::None) continue;
      EXPECT_EQ(values[i], text(i)) << e.name << ": " << in.model->at(i)->name();
    }
    *in.settings = *std::make_unique<ProcessingSettings>();
    in.model->copyValuesToProcessing();
    EXPECT_EQ(std::memcmp(stored.get(), in.settings.get(), sizeof(ProcessingSettings)), 0)
        << e.name;
  }
}

// The MPX-over-IP rate limiter shows its amount plus the bound the record
// holds, handed over on every value pass; the same bound again leaves its
// views unmarked, and the amount itself is what the record stores.
TEST(Passes, RateLimiterShowsTheRecordsBound) {
  Instance in(TreeFlags{});
  auto* limit = dynamic_cast<PInt*>(in.model->getParam(PARAM_TSLX_TRPMaxBytesPerSecond));
  ASSERT_NE(limit, nullptr);
  in.settings->PARAM_TSLX_TRPMaxBytesPerSecond = 40;
  in.settings->tesselRateLimiterOffset = 256;
  in.model->copyValuesFromProcessing();
  EXPECT_EQ(limit->live, 40);
  EXPECT_STREQ(limit->valueText(0), "296");
  EXPECT_STREQ(limit->formatValue(0, limit->live), "296 kbit/s");
  limit->takeViewChanged(0);
  limit->takeViewChanged(kPassView);
  in.model->copyValuesToProcessing();
  in.model->copyValuesFromProcessing();
  EXPECT_FALSE(limit->takeViewChanged(0));
  EXPECT_FALSE(limit->takeViewChanged(kPassView));
  EXPECT_EQ(in.settings->PARAM_TSLX_TRPMaxBytesPerSecond, 40);
  in.settings->tesselRateLimiterOffset = 128;
  in.model->copyValuesToProcessing();
  EXPECT_STREQ(limit->valueText(0), "168");
  EXPECT_TRUE(limit->takeViewChanged(0));
}

// A text longer than its field is cut to the field, which stays terminated;
// no byte outside the field changes.
TEST(Passes, LongTextIsCutToItsField) {
  Instance in(TreeFlags{});
  int32_t checked = 0;
  for (int32_t i = 0; i < in.model->count(); ++i) {
    const PassBinding& b = in.passes->bindings[i];
    auto* t = dynamic_cast<TextParameter*>(in.model->at(i));
    if (t == nullptr || b.kind != FieldKind::Text) continue;
    in.model->copyValuesToProcessing();
    auto before = std::make_unique<ProcessingSettings>(*in.settings);
    std::string text(t->capacity, 'x');
    t->setValue(text.data());
    in.model->copyValuesToProcessing();
    const auto* a = reinterpret_cast<const unsigned char*>(before.get());
    const auto* z = reinterpret_cast<const unsigned char*>(in.settings.get());
    for (uint32_t k = 0; k < sizeof(ProcessingSettings); ++k) {
      if (k >= b.offset && k < b.offset + b.size) continue;
      ASSERT_EQ(a[k], z[k]) << t->name() << " byte " << k;
    }
    const char* field = reinterpret_cast<const char*>(z) + b.offset;
    EXPECT_EQ(std::strlen(field), std::min<size_t>(b.size - 1, text.size())) << t->name();
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// A rule may read the enabled flag of an item registered after its own, which
// the pass then sets only later in the same run: a page header that follows
// its switch settles one run after the switch. The re-check after a load runs
// the pass four times; from then on a further run changes nothing.
TEST(Passes, SecondRunOfTheVisibilityPassChangesNothing) {
  for (const Edition& e : allEditions()) {
    Instance in(e.flags);
    // The model refreshes as it does at run time: a value pass settles what
    // the visibility pass leaves pending (the curves' forced redraws).
    in.model->copyValuesToProcessing();
    for (int32_t run = 0; run < 4; ++run) in.model->updateVisibility();
    struct State {
      bool enabled, available, active;
    };
    std::vector<State> before;
    for (int32_t i = 0; i < in.model->count(); ++i) {
      Parameter* p = in.model->at(i);
      before.push_back({p->enabled, p->available, p->isActive()});
      for (int32_t v = 0; v <= kPassView; ++v) {
        p->takeViewChanged(v);
        p->takeViewStateChanged(v);
      }
    }
    in.model->updateVisibility();
    for (int32_t i = 0; i < in.model->count(); ++i) {
      Parameter* p = in.model->at(i);
      EXPECT_EQ(before[i].enabled, p->enabled) << e.name << ": " << p->name();
      EXPECT_EQ(before[i].available, p->available) << e.name << ": " << p->name();
      EXPECT_EQ(before[i].active, p->isActive()) << e.name << ": " << p->name();
      EXPECT_FALSE(p->takeViewStateChanged(kPassView)) << e.name << ": " << p->name();
      EXPECT_FALSE(p->takeViewChanged(kPassView)) << e.name << ": " << p->name();
    }
  }
}

// Pass B's availability rules of the band-pass page.
TEST(Passes, ValuePassAvailabilityCases) {
  Instance in(TreeFlags{});
  // The high-pass phase mode: 1 always phase linear, 2 never.
  const struct {
    int32_t mode;
    bool orderAvailable, sideChainsAvailable;
  } modes[] = {{0, true, true}, {1, false, true}, {2, true, false}};
  for (const auto& m : modes) {
    setLive(*in.model, PARAM_HighpassFilterPhaseLinearMode, m.mode);
    in.model->copyValuesToProcessing();
    EXPECT_EQ(in.model->getParam(PARAM_HighpassFilter_non_phase_linear_order)->available,
              m.orderAvailable)
        << m.mode;
    EXPECT_EQ(in.model->getParam(PARAM_highpass_in_side_chains)->available, m.sideChainsAvailable)
        << m.mode;
  }
}

// The transmitter switches, filters and the two compact band-pass displays,
// registered by hand in a small model.
class BandpassFixture : public testing::Test {
 protected:
  class Services : public PassServices {
   public:
    bool separatePathRunning() override { return running; }
    bool running = false;
  };

  BandpassFixture() : model(new Model(&session)), settings(new ProcessingSettings()) {
    session.model = model.get();
    fm = add(new PBool(model.get(), 1, 1, PARAM_FM_Enabled, 0, 0, "", nullptr, nullptr, "FM", 0));
    am = add(new PBool(model.get(), 1, 1, PARAM_AM_Enabled, 0, 0, "", nullptr, nullptr, "AM", 0));
    output = add(new PInt(model.get(), 1, 1, PARAM_DSO_WinampOutput, 0, 0, 9, 1, 0, "", nullptr,
                          nullptr, "Output", "%d"));
    highPass = addFloat(PARAM_HighpassFilterFrequency, 30);
    lowPass = addFloat(PARAM_LowpassFilterFrequency, 20000);
    amLimit = add(new PBool(model.get(), 1, 1, PARAM_AM_LowpassFilterFrequency_Enabled, 0, 0, "",
                            nullptr, nullptr, "AM limit", 0));
    amLowPass = addFloat(PARAM_AM_LowpassFilterFrequency, 4500);
    fmLimit = add(new PBool(model.get(), 1, 1, PARAM_FM_LowpassFilterFrequency_Enabled, 0, 0, "",
                            nullptr, nullptr, "FM limit", 0));
    fmLowPass = addFloat(PARAM_FM_LowpassFilterFrequency, 15000);
    hpf = add(new PBandpassMini(model.get(), 1, 1, ID_BANDPASSMINI_HPF));
    mini = add(new PBandpassMini(model.get(), 1, 1, ID_BANDPASSMINI_MiniInfo));
    passes = std::make_unique<PassContext>(*model, *settings, services);
    installPasses(*passes);
  }

  template <typename P>
  P* add(P* p) {
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  PFloat* addFloat(int32_t id, float value) {
    return add(new PFloat(model.get(), 1, 1, 0, 96000, 1, value, 1, 1, id, 0, 0, "", nullptr,
                          nullptr, "Hz", "%.1f", 0, 0));
  }

  InstanceSession session;
  std::unique_ptr<Model> model;
  std::unique_ptr<ProcessingSettings> settings;
  Services services;
  std::unique_ptr<PassContext> passes;
  PBool *fm, *am, *amLimit, *fmLimit;
  PInt* output;
  PFloat *highPass, *lowPass, *amLowPass, *fmLowPass;
  PBandpassMini *hpf, *mini;
};

TEST_F(BandpassFixture, OutputConditionCases) {
  const struct {
    bool fmOn, fmEnabled, amOn;
    int64_t output;
    bool running;
    bool expected;
  } cases[] = {
      {false, true, false, 6, false, true},  // no transmitter output, any selection
      {false, true, false, 2, true, true},
      {true, true, false, 6, false, false},  // separate path not running (yet)
      {true, true, false, 6, true, true},
      {true, true, false, 5, true, false},  // another selection
      {false, true, true, 6, true, true},
      {false, true, true, 0, false, false},
      {true, false, false, 0, false, true},  // FM on but its enabled flag off
  };
  for (const auto& c : cases) {
    fm->setValue(c.fmOn);
    fm->enabled = c.fmEnabled;
    am->setValue(c.amOn);
    output->setValue(c.output);
    services.running = c.running;
    EXPECT_EQ(fmAmOutputCondition(*passes), c.expected)
        << c.fmOn << c.fmEnabled << c.amOn << " " << c.output << " " << c.running;
  }
}

TEST_F(BandpassFixture, MissingOutputSelectionCountsAsNotStreaming) {
  Model bare(&session);
  PassContext ctx(bare, *settings, services);
  services.running = true;
  EXPECT_TRUE(fmAmOutputCondition(ctx));  // nothing registered: no output on
}

TEST_F(BandpassFixture, TransmitterTextCases) {
  fm->setValue(1);  // FM output on, signal selection 0: the limit applies
  const struct {
    bool amOn, amEnabled, fmOn;
    float fmHz;
    int32_t kind;
    const char* text;
  } cases[] = {
      {true, true, true, 15000, 1, "AM transmitter is removing audio above 4500 Hz"},
      {true, false, true, 15000, 2, "FM transmitter is removing audio above 15000 Hz"},
      {false, true, true, 15999.6f, 2, "FM transmitter is removing audio above 16000 Hz"},
      {false, true, false, 15000, 0, ""},
  };
  for (const auto& c : cases) {
    amLimit->setValue(c.amOn);
    amLimit->enabled = c.amEnabled;
    fmLimit->setValue(c.fmOn);
    fmLowPass->setValue(c.fmHz);
    updateBandpassMiniInfo(*passes);  // the enabled flags as set here
    for (PBandpassMini* d : {hpf, mini}) {
      EXPECT_EQ(d->transmitterKind, c.kind) << c.text;
      EXPECT_EQ(d->highPass, 30);
      EXPECT_EQ(d->lowPass, 20000);
      if (c.kind != 0)
        EXPECT_STREQ(d->transmitterText(), c.text);
      else
        EXPECT_EQ(d->transmitterLimits, 0);
    }
  }
}

TEST_F(BandpassFixture, LimitIsNotShownWhileTheSeparatePathCarriesTheProgramme) {
  fm->setValue(1);
  fmLimit->setValue(1);
  output->setValue(6);
  services.running = true;
  updateBandpassMiniInfo(*passes);
  EXPECT_EQ(mini->transmitterKind, 2);
  EXPECT_EQ(mini->transmitterLimits, 0);
}

TEST_F(BandpassFixture, UnchangedFiltersMarkNoDisplayChanged) {
  lowPass->setValue(15999.6f);
  model->updateVisibility();
  EXPECT_EQ(mini->lowPass, 16000);
  EXPECT_TRUE(mini->takeViewChanged(kPassView));
  hpf->takeViewChanged(kPassView);
  model->updateVisibility();
  EXPECT_FALSE(mini->takeViewChanged(kPassView));
  EXPECT_FALSE(hpf->takeViewChanged(kPassView));
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

// Pass C on a model that stands still walks only the items that read
// something outside the model; a change from any producer must still give
// what a whole walk gives. Each row changes one input in two instances: one
// whose visibility pass may skip, and one watched item by item (which
// always walks everything); after one pass the named item shows the rule's
// result and every item's flags agree.
TEST(Passes, StillModelSkipsWorkButFollowsEveryProducer) {
  FakePassServices skippingServices, wholeServices;
  Instance skipping(TreeFlags{}, &skippingServices);
  Instance whole(TreeFlags{}, &wholeServices);
  whole.passes->visited = [](Pass, int32_t, Parameter&) {};
  auto settle = [](Instance& in) {
    in.model->copyValuesToProcessing();
    for (int32_t run = 0; run < 4; ++run) in.model->updateVisibility();
  };
  settle(whole);
  settle(skipping);
  const auto items = static_cast<int32_t>(skipping.passes->passCItems.size());
  skipping.model->updateVisibility();
  EXPECT_LT(skipping.passes->passCWalked * 4, items) << "a still model walks a quarter at most";

  struct Row {
    const char* producer;
    std::function<void(Instance&, FakePassServices&)> change;
    int32_t item;
    bool enabled;
  };
  auto live = [](int32_t id, double v) {
    return [id, v](Instance& in, FakePassServices&) { setLive(*in.model, id, v); };
  };
  auto hear = [](uint8_t on) {
    return [on](Instance& in, FakePassServices&) {
      storeSetting(in.settings->PARAM_GUI_enable_hear_and_difference, on);
    };
  };
  auto legacy = [](bool on) {
    return [on](Instance& in, FakePassServices&) {
      in.passes->flags.legacyProcessing = on;
      in.passes->flags.processingVersion = 0;
    };
  };
  auto state = [](PassState which, double v) {
    return [which, v](Instance&, FakePassServices& s) { s.set(which, v); };
  };
  const Row rows[] = {
      // The settings record: the hear switch as the value pass stored it.
      {"record field on", hear(1), PARAM_BassBoost_Hear, true},
      {"record field off", hear(0), PARAM_BassBoost_Hear, false},
      {"record field on again", hear(1), PARAM_BassBoost_Hear, true},
      // An item's value set from another view, and what it enables.
      {"other view section", live(PARAM_AllBassHighs_Enabled, 1), PARAM_BassVelbran_Enabled, true},
      {"other view on", live(PARAM_BassVelbran_Enabled, 1), PARAM_BassVelbran_Difference, true},
      {"other view off", live(PARAM_BassVelbran_Enabled, 0), PARAM_BassVelbran_Difference, false},
      // The processing flags a load sets.
      {"processing flag on", legacy(true), PARAM_BassVelbran_Enabled, false},
      {"processing flag off", legacy(false), PARAM_BassVelbran_Enabled, true},
      // The instance state the device side keeps.
      {"instance state on", state(PassState::LinkList, 1), PARAM_LinkSC_Input1, true},
      {"instance state off", state(PassState::LinkList, 0), PARAM_LinkSC_Input1, false},
      // The state reaches an item that reads an item it enables.
      {"chain value", live(PARAM_PORTAUDIO_INTERNAL_LATENCY_MME_USE, 1),
       PARAM_PORTAUDIO_INTERNAL_LATENCY_MME, false},
      {"chain on", state(PassState::MmeInUse, 1), PARAM_PORTAUDIO_INTERNAL_LATENCY_MME, true},
      {"chain off", state(PassState::MmeInUse, 0), PARAM_PORTAUDIO_INTERNAL_LATENCY_MME, false},
      // One item's value: its readers follow, and theirs (the section
      // switch -> the stage's switch -> its hear button and its page).
      {"direct reader", live(PARAM_BassVelbran_Enabled, 1), PARAM_BassVelbran_Difference, true},
      {"readers of readers off", live(PARAM_AllBassHighs_Enabled, 0), PARAM_BassVelbran_Difference,
       false},
      // The stage's output display, registered before the stage's switch,
      // follows it a walk later (the row before walked twice).
      {"earlier reader off", live(PARAM_AllBassHighs_Enabled, 0), OUTPUT_BASSVELBRAN, false},
      {"readers of readers on", live(PARAM_AllBassHighs_Enabled, 1), PARAM_BassVelbran_Difference,
       true},
      {"earlier reader on", live(PARAM_AllBassHighs_Enabled, 1), OUTPUT_BASSVELBRAN, true},
      // An item's enabled flag set from outside the walk: its rule sets it
      // back, and its readers see the rule's value.
      {"flag set by hand",
       [](Instance& in, FakePassServices&) {
         in.model->getParam(PARAM_BassVelbran_Enabled)->setEnabled(false);
       },
       PARAM_BassVelbran_Difference, true},
  };
  auto agree = [&] {
    for (int32_t i = 0; i < skipping.model->count(); ++i) {
      Parameter* a = skipping.model->at(i);
      Parameter* b = whole.model->at(i);
      ASSERT_EQ(a->id, b->id);
      EXPECT_EQ(a->enabled, b->enabled) << a->id;
      EXPECT_EQ(a->available, b->available) << a->id;
      EXPECT_EQ(a->isActive(), b->isActive()) << a->id;
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.producer);
    // The other instance's walks moved the shared mark: settle again, so
    // the change below is the only one this walk can see.
    for (int32_t run = 0; run < 2; ++run) skipping.model->updateVisibility();
    row.change(skipping, skippingServices);
    skipping.model->updateVisibility();
    row.change(whole, wholeServices);
    whole.model->updateVisibility();
    Parameter* p = skipping.model->getParam(row.item);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->enabled, row.enabled);
    agree();
    // A reader registered before the item it reads follows one walk later,
    // in both instances alike.
    skipping.model->updateVisibility();
    whole.model->updateVisibility();
    agree();
  }

  // A change walks its readers, not the rest of the model.
  for (int32_t run = 0; run < 2; ++run) skipping.model->updateVisibility();
  const int32_t still = skipping.passes->passCWalked;
  setLive(*skipping.model, PARAM_AllBassHighs_Enabled, 0);
  skipping.model->updateVisibility();
  const int32_t changed = skipping.passes->passCWalked;
  EXPECT_GT(changed, still + 2) << "the switch, the stage switch and their page follow";
  EXPECT_LT(changed * 4, items) << "a change walks a quarter at most";
  EXPECT_FALSE(skipping.model->getParam(PARAM_BassVelbran_Difference)->enabled);
  // The stage's output display comes before its switch: one walk later.
  skipping.model->updateVisibility();
  EXPECT_FALSE(skipping.model->getParam(OUTPUT_BASSVELBRAN)->enabled);
  EXPECT_LT(skipping.passes->passCWalked * 4, items);
}

}  // namespace

}  // namespace quillon
