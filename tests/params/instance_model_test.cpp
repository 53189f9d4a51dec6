#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "audio_io/io_configuration.h"
#include "params/instance_model.h"
#include "params/lists/pages.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/remote_request.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/objects/valued.h"
#include "params/passes/pass_driver.h"
#include "params/services/device_services.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"
#include "processing/display/display_context.h"
#include "runtime/common_base.h"
#include "settings/new_record_value.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// The start-up builds the whole tree into a fresh model bound to its
// session, and tears both down again without leaks (the test build runs
// under the address sanitizer).
TEST(InstanceModel, RegistersTheWholeTreeForTheFirstInstance) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  ASSERT_NE(instance.model, nullptr);
  ASSERT_NE(instance.session, nullptr);
  EXPECT_EQ(instance.session->getModel(), instance.model);
  EXPECT_TRUE(instance.session->singleInstance);
  EXPECT_GT(instance.model->count(), 1000);
  EXPECT_NE(instance.model->getParam(ID_BEGIN_ALLSETTINGS_END), nullptr);
  EXPECT_NE(instance.model->getParam(ID_OPEN_PHASE_EFFECTS), nullptr);
  destroyInstanceModel(instance);
  EXPECT_EQ(instance.model, nullptr);
}

// Passwords, keys and tokens are entered masked: no view, widget record or
// "/json" reply shows their text, while the settings file keeps it.
TEST(InstanceModel, SecretTextsAreNeverShownButSaved) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  for (int32_t id : {PARAM_STREAMOUTPUT_PASSWORD, PARAM_PASSWORD_JSON_TOKEN}) {
    auto* text = dynamic_cast<PString*>(instance.model->getParam(id));
    ASSERT_NE(text, nullptr) << id;
    ASSERT_TRUE(text->setText("hunter2x"));
    EXPECT_EQ(std::string(text->variantText(0, 5)).find("hunter2x"), std::string::npos) << id;
    RemoteRequest request{2};
    std::string reply;
    text->writeJson(&request, reply);
    EXPECT_EQ(reply.find("hunter2x"), std::string::npos) << id;
    int16_t out[512] = {};
    int32_t pos = 0;
    RecordContext context;
    context.sendAll = true;
    text->appendChangedValue(&request, &context, out, &pos);
    std::string words;
    for (int32_t k = 0; k < pos; ++k) words += static_cast<char>(out[k] & 0xFF);
    words += '|';
    for (int32_t k = 0; k < pos; ++k) words += static_cast<char>((out[k] >> 8) & 0xFF);
    EXPECT_EQ(words.find("hunter2x"), std::string::npos) << id;
    EXPECT_EQ(words.find("hne2"), std::string::npos) << id;  // packed two characters a word
    if (text->saved) {
      EXPECT_NE(text->settingText(0, 0).find("hunter2x"), std::string::npos) << id;
    }
  }
  destroyInstanceModel(instance);
}

// The passes are installed: a value copied to the settings record by pass B
// comes back through pass A.
TEST(InstanceModel, InstallsThePassesOverItsOwnSettingsRecord) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  ASSERT_NE(instance.passes, nullptr);
  ASSERT_TRUE(instance.model->passes.copyValuesToProcessing);
  ASSERT_TRUE(instance.model->passes.copyValuesFromProcessing);
  auto* frequency = dynamic_cast<PFloat*>(instance.model->getParam(PARAM_Llb_PEQ_Frequency_0));
  ASSERT_NE(frequency, nullptr);
  frequency->setValue(1234.0f);
  instance.model->passes.copyValuesToProcessing(*instance.model);
  EXPECT_FLOAT_EQ(instance.settings->PARAM_Llb_PEQ_Frequency_0, 1234.0f);
  frequency->setValue(50.0f);
  instance.model->passes.copyValuesFromProcessing(*instance.model);
  EXPECT_FLOAT_EQ(frequency->getValue(5), 1234.0f);
  destroyInstanceModel(instance);
}

// A CPU affinity mask keeps the cores above the 32nd through both passes.
TEST(InstanceModel, AffinityMasksKeepAllSixtyFourBits) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  auto* mask = dynamic_cast<PHex*>(instance.model->getParam(PARAM_CPU_AFFINITY_INPUT));
  ASSERT_NE(mask, nullptr);
  const int64_t cores = 0x0000000F00000003LL;
  mask->setValue(cores);
  ASSERT_EQ(mask->getValue(5), cores);
  instance.model->passes.copyValuesToProcessing(*instance.model);
  EXPECT_EQ(instance.settings->PARAM_CPU_AFFINITY_INPUT, static_cast<uint64_t>(cores));
  mask->setValue(int64_t{1});
  instance.model->passes.copyValuesFromProcessing(*instance.model);
  EXPECT_EQ(mask->getValue(5), cores);
  destroyInstanceModel(instance);
}

// A factory default from the table is set after registration and leaves the
// live value (0 here: no processing object supplies it) as it was.
TEST(InstanceModel, FactoryDefaultsLeaveTheLiveValue) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  auto* phase = dynamic_cast<PBool*>(instance.model->getParam(PARAM_AllPhase_Enabled));
  ASSERT_NE(phase, nullptr);
  EXPECT_EQ(phase->getValue(3), 1);
  EXPECT_EQ(phase->getValue(5), 0);
  destroyInstanceModel(instance);
}

// The factory-default presets are the items' factory values. Every item
// whose field a new processing record starts away from zero (the levels,
// limits, speeds and band frequencies of the dynamics stages, which the
// record's zero would leave below their ranges) starts there as well, so a
// stage switched on from the factory defaults runs on those values.
TEST(InstanceModel, FactoryValuesAreTheNewRecordsStartValues) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  Model& model = *instance.model;
  int32_t checked = 0;
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* item = model.at(i);
    const double start = newRecordValue(paramIdName(item->id));
    if (start == 0.0) continue;
    item->restoreVariant(-1, VARIANT_FACTORY_COPY, 0);
    double value;
    if (auto* real = dynamic_cast<ValuedParameter<float>*>(item)) {
      value = real->getValue(5);
    } else if (auto* whole = dynamic_cast<ValuedParameter<int32_t>*>(item)) {
      value = whole->getValue(5);
    } else if (auto* flag = dynamic_cast<ValuedParameter<uint8_t>*>(item)) {
      value = flag->getValue(5);
    } else {
      continue;
    }
    ++checked;
    EXPECT_EQ(value, static_cast<double>(static_cast<float>(start))) << paramIdName(item->id);
  }
  // Multiband 1's and the AGC's levels and bands at least.
  EXPECT_GT(checked, 100);
  destroyInstanceModel(instance);
}

// The dynamics stages' settings (multibands, natural dynamics, Auto EQ, the
// AGCs, the single-band compressors) start inside their ranges or at a
// value their item names ("off", "unlimited"): below its range a level,
// threshold or speed leaves the stage silent or stuck.
TEST(InstanceModel, DynamicsStagesStartInsideTheirRanges) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  Model& model = *instance.model;
  const std::string prefixes[] = {"PARAM_Multiband3_",      "PARAM_Multiband4",  "PARAM_Multiband5",
                                  "PARAM_NATURALDYNAMICS_", "PARAM_Expander_",   "PARAM_NCME_",
                                  "PARAM_MULTIBAND3_MIC_",  "PARAM_AGC2",        "PARAM_Dualband",
                                  "PARAM_Singleband1_",     "PARAM_Singleband2_"};
  int32_t checked = 0;
  for (int32_t i = 0; i < model.count(); ++i) {
    auto* item = dynamic_cast<PFloat*>(model.at(i));
    if (item == nullptr) continue;
    const std::string name = paramIdName(item->id);
    bool ours = false;
    for (const std::string& p : prefixes) ours = ours || name.rfind(p, 0) == 0;
    // The side-chain equalisers' points belong to their curves.
    if (!ours || name.find("_PEQ_") != std::string::npos) continue;
    item->restoreVariant(-1, VARIANT_FACTORY_COPY, 0);
    const float v = item->getValue(5);
    const bool named = (item->lowText != nullptr && v == item->lowSpecialValue) ||
                       (item->highText != nullptr && v == item->highSpecialValue);
    ++checked;
    EXPECT_TRUE(named || (v >= item->minimum && v <= item->maximum))
        << name << " starts at " << v << ", range " << item->minimum << " .. " << item->maximum;
  }
  EXPECT_GT(checked, 1000);
  destroyInstanceModel(instance);
}

// Every level shown in dB starts at a value of its range (or one its item
// names, such as "off"), and an item bound to a field of the processing
// record shows the value that field starts at: the pages never show
// -100 dB for a setting the stage runs at another value. The device
// records are there as in the program, so the I/O levels start from them.
TEST(InstanceModel, DecibelItemsStartInsideTheirRangesAtTheValueThatRuns) {
  CommonBase base;
  IoConfiguration io;
  for (int32_t k = 0; k < kDeviceConfigCount; ++k) {
    setDefaultIoConfig(io.records[k]);
    io.records[k].recordIndex = k;
    io.records[k].instance = &base;
  }
  base.ioConfiguration = &io;
  InstanceModel instance = createInstanceModel(&base, 0);
  Model& model = *instance.model;
  // A whole-dB slider's ends are its range's ends rounded to whole dB, up
  // to half a dB away.
  const double halfDb = std::pow(10.0, 0.5 / 20.0);
  int32_t checked = 0, bound = 0;
  for (int32_t i = 0; i < model.count(); ++i) {
    auto* item = dynamic_cast<PFloatDb*>(model.at(i));
    if (item == nullptr) continue;
    const char* name = paramIdName(item->id);
    const float v = item->live;
    const double x = static_cast<double>(v) + item->unityOffset;
    const bool named = (item->lowText != nullptr && v <= item->lowThreshold) ||
                       (item->highText != nullptr && v >= item->highThreshold);
    const bool zero = item->zeroIsMinimum && x == 0.0;
    ++checked;
    EXPECT_TRUE(named || zero || (x >= item->minimum / halfDb && x <= item->maximum * halfDb))
        << name << " starts at " << v << " (" << item->valueText(0) << "), range " << item->minimum
        << " .. " << item->maximum;
    // What runs: the device layer's own value (I/O and stream levels),
    // else the record's field of the item's name. The clipper drive's
    // field holds the drive minus 1.
    double running = 0;
    bool runs = instance.devices->layer.heldValue(item->id, running);
    for (const SettingsFieldInfo* f = processingSettingsFields; !runs && f->name != nullptr; ++f) {
      if (std::strcmp(f->name, name) != 0 || f->size != sizeof(float)) continue;
      float field;
      std::memcpy(&field, reinterpret_cast<const char*>(instance.settings) + f->offset,
                  sizeof field);
      running = field + (item->id == PARAM_Loudness ? 1.0 : 0.0);
      runs = true;
    }
    if (!runs) continue;
    ++bound;
    // Both below the item's "off" (or above its top text) are the same.
    const bool sameText =
        (item->lowText != nullptr && v <= item->lowThreshold && running <= item->lowThreshold) ||
        (item->highText != nullptr && v >= item->highThreshold && running >= item->highThreshold);
    EXPECT_TRUE(sameText || static_cast<double>(v) == running)
        << name << " shows " << v << " (" << item->valueText(0) << ") and runs at " << running;
  }
  EXPECT_GT(checked, 800);
  EXPECT_GT(bound, 700);

  // The stages' usual start values, as the pages show them.
  const struct {
    int32_t id;
    double linear;
  } usual[] = {{PARAM_declipper_max_restored_peak, 4.0},
               {PARAM_veil_margin, 0.9},
               {PARAM_HBRIGHTNESS_filterLevel, 2.0},
               {PARAM_HBRIGHTNESS_effectStrength, 1.0},
               {PARAM_declipper_mp3_margin, 0.925},
               {PARAM_BASSVELBRAN_multiply_effect, std::pow(10.0, -9.0 / 20.0)},
               {PARAM_StereoLminRBoost, std::pow(10.0, 2.0 / 20.0)}};
  for (const auto& d : usual) {
    auto* item = dynamic_cast<PFloatDb*>(model.getParam(d.id));
    ASSERT_NE(item, nullptr) << d.id;
    EXPECT_NEAR(item->live, d.linear, 1e-4) << paramIdName(d.id);
    EXPECT_NEAR(std::stod(item->valueText(0)), 20.0 * std::log10(d.linear), 0.01)
        << paramIdName(d.id);
  }
  destroyInstanceModel(instance);
  base.ioConfiguration = nullptr;
}

// The frame rate and the main window's place, size and maximised state
// live in the processing object's display context, which the window reads
// and writes: the settings start from it (a 33 ms frame cycle, the window
// not placed yet, 1424 x 872, not maximised), a loaded or changed value
// reaches it, and what the window stores there comes back.
TEST(InstanceModel, WindowSettingsGoBetweenTheModelAndTheDisplayContext) {
  CommonBase base;
  IoConfiguration io;
  for (int32_t k = 0; k < kDeviceConfigCount; ++k) {
    setDefaultIoConfig(io.records[k]);
    io.records[k].recordIndex = k;
    io.records[k].instance = &base;
  }
  base.ioConfiguration = &io;
  DisplayContext display(nullptr, nullptr);
  base.display = &display;
  InstanceModel instance = createInstanceModel(&base, 0);
  Model& model = *instance.model;
  model.loadFromProcessing();
  auto number = [&](int32_t id) { return dynamic_cast<PFloat*>(model.getParam(id)); };
  auto* maximized = dynamic_cast<PBool*>(model.getParam(PARAM_MainWindowPos_MAXIMIZED));
  ASSERT_NE(number(PARAM_Framerate), nullptr);
  ASSERT_NE(maximized, nullptr);
  const struct {
    int32_t id;
    float start;
  } starts[] = {{PARAM_Framerate, 30.0f},
                {PARAM_MainWindowPos_X, -1000.0f},
                {PARAM_MainWindowPos_Y, -1000.0f},
                {PARAM_MainWindowPos_WIDTH, 1424.0f},
                {PARAM_MainWindowPos_HEIGHT, 872.0f}};
  for (const auto& s : starts) {
    ASSERT_NE(number(s.id), nullptr) << paramIdName(s.id);
    EXPECT_EQ(number(s.id)->live, s.start) << paramIdName(s.id);
  }
  EXPECT_EQ(maximized->live, 0);

  number(PARAM_Framerate)->setValue(12.0f);
  number(PARAM_MainWindowPos_WIDTH)->setValue(1000.0f);
  maximized->setValue(1);
  model.copyValuesToProcessing();
  EXPECT_EQ(display.frameRate, 12.0f);
  EXPECT_EQ(display.windowWidth, 1000.0f);
  EXPECT_EQ(display.maximized, 1);

  display.windowX = 100.0f;
  display.windowHeight = 650.0f;
  display.maximized = 0;
  model.copyValuesFromProcessing();
  EXPECT_EQ(number(PARAM_MainWindowPos_X)->live, 100.0f);
  EXPECT_EQ(number(PARAM_MainWindowPos_HEIGHT)->live, 650.0f);
  EXPECT_EQ(maximized->live, 0);
  destroyInstanceModel(instance);
  base.display = nullptr;
  base.ioConfiguration = nullptr;
}

// The window's reset menu and the browser's offer the same three scopes,
// start with none chosen, and a choice resets what it names: the audio
// settings, then the FM settings as well; choosing again resets again.
TEST(InstanceModel, ResetMenusResetWhatTheyName) {
  struct Scope {
    int32_t value;
    const char* label;
  };
  const Scope scopes[] = {{20384, "Reset all audio settings"},
                          {20385, "Reset all audio and FM settings"},
                          {20386, "Reset all settings (factory reset)"}};
  for (int32_t menuId : {ID_ENUMACTION_RESET, ID_ENUMACTION_RESET_WEB}) {
    SCOPED_TRACE(paramIdName(menuId));
    InstanceModel instance = createInstanceModel(nullptr, 0);
    Model& m = *instance.model;
    auto* menu = dynamic_cast<PEnum*>(m.getParam(menuId));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->optionList, nullptr);
    ASSERT_EQ(menu->optionList->count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(menu->optionList->item(i).value, scopes[i].value);
      EXPECT_STREQ(menu->optionList->item(i).shownText(), scopes[i].label);
    }
    EXPECT_EQ(menu->live, kNoOption);
    auto* equalizer = dynamic_cast<PBool*>(m.getParam(PARAM_equalizer_on));
    auto* pilot = dynamic_cast<PFloat*>(m.getParam(PARAM_FM_PilotVolume));
    ASSERT_TRUE(equalizer != nullptr && pilot != nullptr);
    const int32_t equalizerDefault = equalizer->getValue(1);
    const float pilotDefault = pilot->getValue(1);
    auto moveBoth = [&] {
      equalizer->setValue(1 - equalizerDefault);
      pilot->setValue(pilotDefault > 9.0f ? 3.0f : 12.0f);
    };
    moveBoth();
    const int32_t view = menuId == ID_ENUMACTION_RESET ? 0 : 1;
    menu->setWithWarning(view, 20384);
    EXPECT_EQ(equalizer->live, equalizerDefault);
    EXPECT_NE(pilot->live, pilotDefault);  // not an audio setting
    moveBoth();
    menu->setWithWarning(view, 20384);
    EXPECT_EQ(equalizer->live, equalizerDefault);
    menu->setWithWarning(view, 20385);
    EXPECT_EQ(pilot->live, pilotDefault);
    destroyInstanceModel(instance);
  }
}

TEST(InstanceModel, ALaterInstanceIsNotTheMainOne) {
  InstanceModel first = createInstanceModel(nullptr, 0);
  InstanceModel second = createInstanceModel(nullptr, 1);
  EXPECT_FALSE(second.session->singleInstance);
  // The passes read the same edition and instance as the registration.
  EXPECT_TRUE(first.passes->reads.f.mainInstance);
  EXPECT_FALSE(second.passes->reads.f.mainInstance);
  EXPECT_LE(second.model->count(), first.model->count());
  destroyInstanceModel(second);
  destroyInstanceModel(first);
}

// The registration order of the first instance of the standard edition
// with the low-latency path, area by area, each area counted from its
// pages' tables:
// - the global page (88) and the single-account page (17);
// - the system pages: configuration (36), log-in (3 + 12 x 10 + 4 + 2),
//   skin without a native window (9 + 2 + 7), system groups with the
//   three low-latency ones (16), CPU (104), scheduler (11 + 12 x 4) and the
//   web interface (5);
// - the I/O pages: sound-card overview (89), second
//   input (48), HD output (92 + 22), FM output (123), FM calibration (6 +
//   5 x 19 + 3), monitoring output (17 + 64), self test (7), streaming
//   (1 + 26 + 7 x 24, 34 shared items and the AAC notice), Tessel stream
//   and security (24), destinations (3 + 70 x 8 + 30 x 9), error recovery
//   (5), GPS (17), GPO (11), statistics (5) and localisation (4);
// - the microphone pages (596) and the repair area with its markers (327);
// - the processing pages (4,170);
// - bass effects and bass EQ (214), the vudevizov evur (37), Korb boost
//   (72), bass boost and bass exciter (67), highs effects (60), limiting
//   and BS.412 (112), bass and simple clipper (57) and the advanced clipper
//   (106 + 78 + 62), then the end markers of processing and audio;
// - the FM signal pages (73 + 55), RDS current data and data (54), AF
//   (3 + 26 + 2 + 2 x 207 + 17), EON (6 + 9 x 13), UECP and monitoring (89)
//   and the AM and HD pages (60), then the end markers of FM audio and of
//   all settings;
// - the menu page and meter bar (102, and the MPX power row's group), the
//   notices (4 + 25 + 14 + 9) and the repair page's note on its
//   spectrograms.
TEST(InstanceModel, StandardEditionRegistersEveryAreaInOrder) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  const Model& m = *instance.model;
  const struct {
    int32_t first;
    int32_t items;
  } areas[] = {
      {ID_SUBLEVEL_QLX, 88 + 17},
      {ID_BEGIN_ALLSETTINGS_START,
       36 + (3 + 12 * 10 + 4 + 2) + (9 + 2 + 7) + 16 + 104 + (11 + 12 * 4) + 5},
      {ID_SUBLEVEL_IO, 89 + 48 + 92 + 22 + 123 + (6 + 5 * 19 + 3) + (17 + 64) + 7 +
                           (1 + 26 + 7 * 24) + 34 + 1 + 24 + (3 + 70 * 8 + 30 * 9) + 5 + 17 + 11 +
                           5 + 4},
      {ID_SUBLEVEL_VOXIL, 596},
      {ID_OPEN_QLX_HOME_NAME, 327},
      {ID_OPEN_PHASE_EFFECTS, 4170},
      {ID_SUBLEVEL_BASSEFFECTS, 214 + 37 + 72 + 67 + 60 + 112 + 57 + 106 + 78 + 62},
      {ID_BEGIN_PROCESSING_END, 2},
      {ID_SUBLEVEL_SIGNAL, 73 + 55},
      {ID_SUBLEVEL_RDS_CURRENTDISPLAY, 54 + (3 + 26 + 2 + 2 * 207 + 17) + (6 + 9 * 13) + 89},
      {ID_SUBLEVEL_AM, 60},
      {ID_BEGIN_AUDIOFM_END, 2},
      {ID_SUBLEVEL_BUTTONS, 102 + 1 + 4 + 25 + 14 + 9 + 1},
  };
  int32_t start = 0;
  for (const auto& area : areas) {
    EXPECT_EQ(m.indexOf(area.first), start) << paramIdName(area.first);
    start += area.items;
  }
  EXPECT_EQ(start, 9199 + 2);
  EXPECT_EQ(m.count(), start);
  destroyInstanceModel(instance);
}

// The broadcasting pages nest by their depths, each with its long title:
// the FM transmitter page holds the FM signal page and what stands under
// it, up to the AM page; the pilot and RDS page holds the transmitter's
// own settings, from the extra pre-emphasis switch to the RDS status
// display, and none of the pages after it.
TEST(InstanceModel, BroadcastingPagesNestByTheirDepths) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  const Model& m = *instance.model;
  const struct {
    int32_t id;
    int32_t level;
    const char* title;
  } pages[] = {
      {ID_SUBLEVEL_SIGNAL, 0, "Broadcasting"},
      {ID_SUBLEVEL_FM, 1, "FM transmitter"},
      {ID_SUBLEVEL_FM_SIGNAL, 2, "FM transmitter - FM signal"},
      {ID_SUBLEVEL_FM_SIGNAL_LEVELS, 3, "FM transmitter - FM signal - pilot and RDS"},
  };
  for (const auto& p : pages) {
    const auto* page = dynamic_cast<const PSubLevel*>(m.getParam(p.id));
    ASSERT_NE(page, nullptr) << paramIdName(p.id);
    EXPECT_EQ(page->level, p.level) << paramIdName(p.id);
    EXPECT_STREQ(page->groupName != nullptr ? page->groupName : "(none)", p.title)
        << paramIdName(p.id);
  }
  constexpr int32_t kFm = ID_SUBLEVEL_FM, kSignal = ID_SUBLEVEL_FM_SIGNAL;
  constexpr int32_t kPilot = ID_SUBLEVEL_FM_SIGNAL_LEVELS, kAll = ID_SUBLEVEL_SIGNAL;
  const struct {
    int32_t page;
    int32_t item;
    bool held;
  } cases[] = {
      {kFm, ID_SUBLEVEL_FM_SIGNAL, true},
      {kFm, ID_SUBLEVEL_FM_SIGNAL_LEVELS, true},
      {kFm, PARAM_FM_Enabled, true},
      {kFm, PARAM_FM_PilotVolume, true},
      {kFm, PARAM_FM_RdsVolume, true},
      {kFm, PARAM_FM_Sca1On, true},
      {kFm, ID_SUBLEVEL_FM_BS412, true},
      {kFm, ID_SUBLEVEL_LOUDNESS_COMPOSITE, true},
      {kFm, ID_SUBLEVEL_FM_RDS, true},
      {kFm, ID_SUBLEVEL_SIGNAL, false},
      {kFm, ID_SUBLEVEL_AM, false},
      {kFm, PARAM_AM_Enabled, false},
      {kPilot, PARAM_SpikeProtection_preemphasize_on_FM, true},
      {kPilot, PARAM_FM_LowpassFilterFrequency, true},
      {kPilot, PARAM_MultipathStereo_on, true},
      {kPilot, PARAM_FM_PreemphasisTime, true},
      {kPilot, PARAM_FM_StereoEncoder, true},
      {kPilot, PARAM_FM_PilotVolume, true},
      {kPilot, PARAM_FM_RdsVolume, true},
      {kPilot, PARAM_FM_Rds2Volume, true},
      {kPilot, PARAM_FM_MPX_oversampling, true},
      {kPilot, OUTPUT_FM_RDS_BOTH, true},
      {kPilot, ID_SUBLEVEL_FM_SCA, false},
      {kPilot, PARAM_FM_Sca1On, false},
      {kPilot, ID_SUBLEVEL_FM_BS412, false},
      {kSignal, ID_SUBLEVEL_FM_SIGNAL_LEVELS, true},
      {kSignal, ID_SUBLEVEL_FM_SCA, true},
      {kSignal, ID_SUBLEVEL_LOUDNESS_KELVO2, true},
      {kSignal, ID_SUBLEVEL_LOUDNESS_COMPOSITE, true},
      {kSignal, ID_SUBLEVEL_FM_RDS, false},
      {kAll, ID_SUBLEVEL_FM, true},
      {kAll, ID_SUBLEVEL_AM, true},
      {kAll, ID_SUBLEVEL_HD, true},
      {kAll, PARAM_StreamingOutput_HD_deemphasize_on, true},
  };
  for (const auto& c : cases) {
    const IndexRange r = m.findLevel(c.page);
    const int32_t at = m.indexOf(c.item);
    ASSERT_GE(at, 0) << paramIdName(c.item);
    EXPECT_EQ(at >= r.begin && at < r.end, c.held)
        << paramIdName(c.page) << " [" << r.begin << ", " << r.end << ") and "
        << paramIdName(c.item) << " at " << at;
  }
  // The ends: the page's first item after it, the next page of its depth
  // or a smaller one.
  EXPECT_EQ(m.findLevel(kPilot).begin, m.indexOf(PARAM_SpikeProtection_preemphasize_on_FM));
  EXPECT_EQ(m.findLevel(kPilot).end, m.indexOf(OUTPUT_FM_RDS_BOTH) + 1);
  EXPECT_EQ(m.findLevel(kFm).begin, m.indexOf(ID_SUBLEVEL_FM_SIGNAL));
  EXPECT_EQ(m.findLevel(kFm).end, m.indexOf(ID_SUBLEVEL_AM));
  // What saves the page by its range (a transmitter preset) carries the FM
  // signal's settings: the pilot's level among them, not the AM output's.
  std::string text;
  buildSettingsText(*instance.model, text, kFm, false, -1, true);
  EXPECT_NE(text.find("Pilot signal volume="), std::string::npos) << text.substr(0, 600);
  EXPECT_EQ(text.find("AM Enabled="), std::string::npos) << text.substr(0, 600);
  destroyInstanceModel(instance);
}

}  // namespace

}  // namespace quillon
