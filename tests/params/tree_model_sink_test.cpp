#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "params/displays/analysers.h"
#include "params/displays/bs412.h"
#include "params/displays/meters.h"
#include "params/displays/peq_param.h"
#include "params/displays/scopes.h"
#include "params/displays/status.h"
#include "params/lists/pages.h"
#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/model_sink.h"
#include "params/presets/presets.h"
#include "params/tree/interpreter.h"
#include "params/tree/tree_rows.h"
#include "processing/display/display_sources.h"

namespace quillon {

namespace {

// The skin page holds only classes the model constructs today: register it
// into a real model and read the items back by id.
TEST(TreeModelSink, RegistersTheSkinPageIntoAModel) {
  InstanceSession session;
  Model model(&session);
  TreeFlags flags;
  flags.native = true;
  ModelTreeSink sink(model, flags);
  TreeServices services;
  TreeContext ctx{sink, services};
  registerBuilder(ctx, TREE_BUILDER_skin);
  EXPECT_EQ(sink.skipped, 0);
  EXPECT_EQ(ctx.index, 9 + 2 + 11 + 7);

  Parameter* page = model.getParam(ID_SUBLEVEL_SKINNING);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(model.indexOf(ID_SUBLEVEL_SKINNING), 0);
  EXPECT_EQ(static_cast<PSubLevel*>(page)->level, 1);

  Parameter* block = model.getParam(PARAM_SKIN_BLOCK);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->key(), "ColBlock");
  EXPECT_STREQ(block->sectionName(), "Skin and sizes");
  EXPECT_STREQ(block->entryName(0), "Block color");
  EXPECT_EQ(block->visibilityMask, 2u);

  // Post operations reach the objects: never saved, and unavailable.
  Parameter* compact = model.getParam(PARAM_Compact);
  ASSERT_NE(compact, nullptr);
  EXPECT_FALSE(compact->available);
  EXPECT_FLOAT_EQ(static_cast<PFloat*>(compact)->getValue(5), 1.0f);
  Parameter* header = model.getParam(PARAM_FONT_PT_HEADER_WEB);
  ASSERT_NE(header, nullptr);
  EXPECT_STREQ(header->entryName(0), "Font pt Header (web");

  // The depth-1 page covers the depth-2 page registered inside it, up to
  // the end of the list.
  IndexRange page1 = model.findLevel(ID_SUBLEVEL_SKINNING);
  IndexRange page2 = model.findLevel(ID_SUBLEVEL_SIZES_SUPPORTLEGACY);
  EXPECT_EQ(page1.begin, 1);
  EXPECT_EQ(page1.end, ctx.index);
  EXPECT_GT(page2.begin, page1.begin);
  EXPECT_EQ(page2.end, ctx.index);
}

// Choices, texts, buttons and display texts: their constructor values and
// option lists reach the objects.
TEST(TreeModelSink, ConstructsChoicesTextsAndButtons) {
  InstanceSession session;
  Model model(&session);
  TreeFlags flags;
  ModelTreeSink sink(model, flags);
  TreeServices services;
  TreeContext ctx{sink, services};
  registerBuilder(ctx, TREE_BUILDER_system);
  registerBuilder(ctx, TREE_BUILDER_signal);

  auto* name = dynamic_cast<PDisplayText*>(model.getParam(NOSAVEPARAM_SWNAME));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name->live, "Corvane Quillon");
  EXPECT_EQ(name->capacity, 64);

  auto* title = dynamic_cast<PString*>(model.getParam(PARAM_NOVST_TITLE_EXTRA_INFO));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->capacity, 32);
  EXPECT_STREQ(title->key(), "XtraInfo");
  sink.setText(PARAM_NOVST_TITLE_EXTRA_INFO, "Studio 2");
  EXPECT_STREQ(sink.text(PARAM_NOVST_TITLE_EXTRA_INFO), "Studio 2");

  EXPECT_NE(dynamic_cast<PButton*>(model.getParam(NOSAVEPARAM_EXPORT_LANGUAGE)), nullptr);

  // A run-time list starts without options; a static list has the table's.
  auto* language = dynamic_cast<PEnum*>(model.getParam(PARAM_Language));
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(language->optionList, nullptr);
  EXPECT_EQ(language->range, 256);
  auto* preemphasis = dynamic_cast<PEnum*>(model.getParam(PARAM_FM_PreemphasisTime));
  ASSERT_NE(preemphasis, nullptr);
  ASSERT_NE(preemphasis->optionList, nullptr);
  ASSERT_EQ(preemphasis->optionList->count(), 2);
  EXPECT_STREQ(preemphasis->optionList->item(1).key(), "75");
  EXPECT_TRUE(preemphasis->setValue(1));
  EXPECT_DOUBLE_EQ(sink.value(PARAM_FM_PreemphasisTime), 1);
}

// Builders registered into a real model with neutral services.
struct ModelPages {
  explicit ModelPages(std::initializer_list<int32_t> builders)
      : model(&session), sink(model, TreeFlags{}) {
    TreeContext ctx{sink, services};
    for (int32_t builder : builders) registerBuilder(ctx, builder);
  }
  InstanceSession session;
  Model model;
  ModelTreeSink sink;
  TreeServices services;
};

// The I/O pages into a real model: texts with their capacities, dynamic ids
// of the output channels, and a choice over a table list.
TEST(TreeModelSink, RegistersTheIoPages) {
  ModelPages pages{TREE_BUILDER_io};
  Model& model = pages.model;
  auto* command = dynamic_cast<PString*>(model.getParam(PARAM_INPUT1_FFMPEG_CMD));
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->capacity, 4096);
  EXPECT_NE(dynamic_cast<PEnum*>(model.getParam(DYNAMIC_ID_START + 62)), nullptr);
  auto* codec = dynamic_cast<PEnum*>(model.getParam(PARAM_NORMALOUTPUT_CODEC));
  ASSERT_NE(codec, nullptr);
  ASSERT_NE(codec->optionList, nullptr);
  EXPECT_STREQ(codec->optionList->item(1).key(), "libfdk_aac");
  auto* frequency = dynamic_cast<PDisplayText*>(model.getParam(PARAM_FM_Calibrate_Freq_band0 + 10));
  ASSERT_NE(frequency, nullptr);
  EXPECT_STREQ(frequency->live, "19000 Hz");
}

// A provider that hands out one record of each kind, to the ids it knows.
class FakeSources : public DisplaySources {
 public:
  MeterTrace* meter(int32_t id) override { return id == ID_CPU_ACTUAL ? &trace : nullptr; }
  MeterTraceSet* meterSet(int32_t id) override { return id == OUTPUT_DECLIPPER ? &set : nullptr; }
  Bs412History* bs412History(int32_t) override { return &history; }
  RfSource* rf(int32_t id) override { return id == OUTPUT_FM_RF ? &rfSource : nullptr; }
  CurveSource* curve(int32_t id) override { return id == OUTPUT_PHASEROTATOR ? &rotator : nullptr; }

  MeterTrace trace{};
  MeterTraceSet set{};
  Bs412History history;
  RfSource rfSource;
  CurveSource rotator;
};

struct WholeTree {
  explicit WholeTree(DisplaySources* sources) : model(&session), sink(model, TreeFlags{}, sources) {
    session.model = &model;
    TreeServices services;
    TreeContext ctx{sink, services};
    registerTree(ctx);
  }
  template <typename T>
  T* get(int32_t id) {
    return dynamic_cast<T*>(model.getParam(id));
  }
  InstanceSession session;
  Model model;
  ModelTreeSink sink;
};

// Without a processing instance every class of the table is still built,
// each with the kind of its class.
TEST(TreeModelSink, BuildsEveryDisplayAndNoticeWithoutSources) {
  WholeTree tree(nullptr);
  EXPECT_EQ(tree.sink.skipped, 0);
  const struct {
    int32_t id;
    int32_t kind;
  } cases[] = {
      {ID_CPU_ACTUAL, TYPE_DISPLAYONE},
      {OUTPUT_DECLIPPER, TYPE_DISPLAYTWO},
      {ID_r128_normal_level_DBS, TYPE_DISPLAYDBS},
      {INPUT_WAVE2, TYPE_WAVE},
      {OUTPUT_FM_MPX, TYPE_MPX},
      {PARAM_DCWAVE_IN, TYPE_DCWAVE},
      {OUTPUT_BS412_1, TYPE_BS412},
      {OUTPUT_FM_RF, TYPE_RF},
      {OUTPUT_FM_RDS_BOTH, TYPE_RDS},
      {OUTPUT_PHASEROTATOR, TYPE_PHASEROTATOR},
      {OUTPUT_AZIMUTH, TYPE_AZIMUTH},
      {ID_BANDPASSMINI_HPF, TYPE_BANDPASSMINI},
      {PARAM_fmoutputtilt_rc, TYPE_TILT},
      {PARAM_phaseequalizer_peq, TYPE_PEQ},
      {OUTPUT_FMHISS, TYPE_FMHISS},
      {ID_CORVANE_KOEK_ERRORS, TYPE_CORVANEKOEKERROR},
  };
  for (const auto& c : cases) {
    Parameter* p = tree.model.getParam(c.id);
    ASSERT_NE(p, nullptr) << c.id;
    EXPECT_EQ(p->kind, c.kind) << c.id;
  }
  auto* rf = tree.get<PRf>(OUTPUT_FM_RF);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(rf->source, nullptr);
}

// The row's numbers reach the displays: scales, colours, device slots,
// formats, flag lists and links along a chain.
TEST(TreeModelSink, DisplaysTakeTheirRowNumbersAndLinks) {
  WholeTree tree(nullptr);
  auto* declipper = tree.get<PDisplayTwo>(OUTPUT_DECLIPPER);
  ASSERT_NE(declipper, nullptr);
  EXPECT_EQ(declipper->scale.scaleKind, 1);
  EXPECT_EQ(declipper->scale.range, 12);
  EXPECT_EQ(declipper->scale.scaleStart, -12);
  EXPECT_EQ(declipper->scale.scaleStep, 6);
  EXPECT_EQ(declipper->scale.scaleExtra, 1);

  auto* cpu = tree.get<PDisplayOne>(ID_CPU_ACTUAL);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->colour, 34);
  EXPECT_FALSE(cpu->statusCoded);
  EXPECT_EQ(cpu->deviceSlot, 13);
  EXPECT_STREQ(cpu->displayFormatSource, "%.1f %%");
  auto* input2 = tree.get<PDisplayOne>(ID_Sc_Input2);
  ASSERT_NE(input2, nullptr);
  EXPECT_TRUE(input2->statusCoded);
  EXPECT_EQ(input2->deviceSlot, 3);

  auto* first = tree.get<PWave>(INPUT_WAVE2);
  auto* detilted = tree.get<PWave>(INPUT_WAVE_DETILTED);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(detilted, nullptr);
  EXPECT_EQ(detilted->link, first);
  EXPECT_TRUE(detilted->hasSecondTap);
  EXPECT_TRUE(detilted->disabledFlag);
  EXPECT_TRUE(detilted->fixedReadWindow);
  EXPECT_FLOAT_EQ(first->getValue(5), 0.2f);
  auto* main = tree.get<PWave>(PARAM_INPUT_WAVE);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->hasSecondTap);
  EXPECT_FALSE(main->disabledFlag);

  auto* history = tree.get<PBs412>(OUTPUT_BS412_1);
  auto* second = tree.get<PBs412>(OUTPUT_BS412_2);
  ASSERT_NE(history, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(history->barMode);
  EXPECT_FALSE(second->barMode);
  EXPECT_EQ(second->link, history);
  EXPECT_FLOAT_EQ(second->getValue(5), 300.0f);
}

// A provider's records reach the displays of the ids it answers for.
TEST(TreeModelSink, DisplaysTakeTheirSourcesById) {
  FakeSources sources;
  WholeTree tree(&sources);
  EXPECT_EQ(tree.get<PDisplayOne>(ID_CPU_ACTUAL)->feed, &sources.trace);
  EXPECT_EQ(tree.get<PDisplayOne>(ID_Sc_Input)->feed, nullptr);
  EXPECT_EQ(tree.get<PDisplayTwo>(OUTPUT_DECLIPPER)->feedSet, &sources.set);
  EXPECT_EQ(tree.get<PBs412>(OUTPUT_BS412_1)->history, &sources.history);
  EXPECT_EQ(tree.get<PRf>(OUTPUT_FM_RF)->source, &sources.rfSource);
  auto* rotator = tree.get<PCurveDisplay>(OUTPUT_PHASEROTATOR);
  ASSERT_NE(rotator, nullptr);
  EXPECT_EQ(rotator->source, &sources.rotator);
  // The rotator redraws all views once its source reports a new curve.
  sources.rotator.changed = 1;
  rotator->touchView(0);
  EXPECT_EQ(sources.rotator.changed.load(), 0);
  EXPECT_TRUE(rotator->valueChanged.test(3));
}

// Notices from their rows: answers with their codes, defaults and
// remembered labels, a preselected answer, the warn-me options of a warning
// with a linked choice; meters with named flag bytes and an alert.
TEST(TreeModelSink, NoticesAndMetersOfTheMenuRows) {
  WholeTree tree(nullptr);
  auto* bands = tree.get<PQuestion>(PARAM_WARNING_MBBANDS);
  ASSERT_NE(bands, nullptr);
  ASSERT_EQ(bands->buttons.size(), 4u);
  EXPECT_STREQ(bands->buttons[1]->label, "Yes, and don't ask again");
  EXPECT_EQ(bands->buttons[1]->code, 7);
  EXPECT_TRUE(bands->buttons[1]->selects);
  EXPECT_FALSE(bands->buttons[0]->selects);
  EXPECT_EQ(bands->defaultCode, 2);
  EXPECT_EQ(bands->answers.count(), 3);  // "Always ask" and the two remembered answers
  EXPECT_EQ(bands->linkedChoice, tree.get<PEnum>(PARAM_multiband_reset_dontshow));

  auto* reset = tree.get<PQuestion>(PARAM_RESET_NORMALOUTPUT_FORCEDSTEREO);
  ASSERT_NE(reset, nullptr);
  ASSERT_NE(reset->selectedAnswer, nullptr);
  EXPECT_EQ(reset->selectedAnswer->code, 3);

  auto* bs412 = tree.get<PWarning>(PARAM_WARNING_BS412);
  ASSERT_NE(bs412, nullptr);
  EXPECT_TRUE(bs412->offersAnswers);
  EXPECT_EQ(bs412->title, "Important information about BS412");
  auto* webInterface = tree.get<PWarning>(PARAM_WARNING_WEBINTE);
  ASSERT_NE(webInterface, nullptr);
  EXPECT_FALSE(webInterface->offersAnswers);
  EXPECT_EQ(tree.model.getParam(ID_WARNMINI_NEWVERSION)->kind, TYPE_WARNINGMINI);

  auto* input = tree.get<PDisplayTwo>(OUTPUT_LEVEL_INPUT);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->alertMode, 1);
  EXPECT_EQ(input->alertColour, 16);
  EXPECT_TRUE(input->maxMode);
  EXPECT_EQ(input->displayMode, 28);  // the row's display mode
  EXPECT_EQ(tree.get<PDisplayTwo>(OUTPUT_LEVEL_HARDLIMIT)->alertMode, 2);
  EXPECT_EQ(tree.get<PDisplayTwo>(OUTPUT_LEVEL_HARDLIMIT)->displayMode, 0);
  auto* boost = tree.get<PDisplayOne>(ID_StereoBoost_Output);
  ASSERT_NE(boost, nullptr);
  EXPECT_EQ(boost->styleFlag, 1);
  EXPECT_TRUE(boost->maxMode);
  EXPECT_EQ(boost->colour, 7);
  EXPECT_NE(dynamic_cast<PPresets*>(tree.model.getParam(ID_ENUMACTION_PRESETBREVIK)), nullptr);
}

// Legacy items carry an unmet condition (or a met one, "dep(1)") while
// deprecated settings are hidden, and none once they are shown.
TEST(TreeModelSink, LegacyConditionFollowsTheDeprecatedSwitch) {
  WholeTree tree(nullptr);
  Parameter* legacy = tree.model.getParam(PARAM_NCME_no_symmetry);
  Parameter* page = tree.model.getParam(ID_SUBLEVEL_LOUDNESS_PRELIMITER);
  ASSERT_NE(legacy, nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(legacy->hasCondition);
  EXPECT_FALSE(legacy->conditionMet);
  EXPECT_TRUE(page->hasCondition);
  EXPECT_TRUE(page->conditionMet);

  auto* show = tree.get<PBool>(PARAM_Force_show_deprecated_settings);
  ASSERT_NE(show, nullptr);
  const struct {
    bool shown;
    double met;
    bool hasCondition;
    bool conditionMet;
  } cases[] = {{false, 0, true, false},
               {false, 1, true, true},
               {true, 0, false, false},
               {true, 1, false, true}};
  for (const auto& c : cases) {
    show->setValue(static_cast<uint8_t>(c.shown));
    tree.sink.applyPost(PARAM_NCME_no_symmetry, TREE_POST_dep, c.met, 0, 0, nullptr);
    EXPECT_EQ(legacy->hasCondition, c.hasCondition) << c.shown << c.met;
    EXPECT_EQ(legacy->conditionMet, c.conditionMet) << c.shown << c.met;
  }
}

// The equaliser item's floor raises its shown curve once the curve is
// refreshed; the refresh follows the processing rate.
TEST(TreeModelSink, CurveFloorAndRefreshReachTheEqualiser) {
  WholeTree tree(nullptr);
  auto* peq = tree.get<PPeq>(PARAM_Distortion_per);
  ASSERT_NE(peq, nullptr);
  EXPECT_FLOAT_EQ(peq->live->responseFloor, 0.0f);  // base level of a zero lower limit
  EXPECT_FLOAT_EQ(peq->responseRate, 48000.0f);     // refreshed at registration

  int32_t counter = peq->live->changeCounter;
  tree.sink.applyPost(PARAM_Distortion_per, TREE_POST_floor, 12, 0, 0, nullptr);
  EXPECT_FLOAT_EQ(peq->live->responseFloor, 12.0f);
  EXPECT_NE(peq->live->changeCounter, counter);

  tree.model.hooks.curveRate = [] { return 44100.0f; };
  tree.sink.applyPost(PARAM_Distortion_per, TREE_POST_curve, 0, 1, 0, nullptr);
  EXPECT_FLOAT_EQ(peq->responseRate, 44100.0f);
  for (int32_t i = 0; i < 2048; ++i) ASSERT_GE(peq->response[i], 12.0f) << i;

  // Neither touches an item of another class.
  tree.sink.applyPost(PARAM_NCME_no_symmetry, TREE_POST_floor, 3, 0, 0, nullptr);
  tree.sink.applyPost(PARAM_NCME_no_symmetry, TREE_POST_curve, 0, 1, 0, nullptr);
}

// "filt" stores into the settings record's design, which exists before its
// item is registered; without a provider it does nothing.
TEST(TreeModelSink, FilterParameterReachesTheSettingsDesign) {
  InstanceSession session;
  Model model(&session);
  ModelTreeSink sink(model, TreeFlags{});
  sink.applyPost(PARAM_Distortion_per, TREE_POST_filt, 5, 0, 0, nullptr);

  FilterDesign design;
  sink.settingsDesign = [&design](int32_t id) {
    return id == PARAM_Distortion_per ? &design : nullptr;
  };
  int32_t counter = design.changeCounter;
  sink.applyPost(PARAM_Distortion_per, TREE_POST_filt, 9.5, 0, 0, nullptr);
  EXPECT_FLOAT_EQ(design.responseFloor, 9.5f);
  EXPECT_NE(design.changeCounter, counter);
  sink.applyPost(PARAM_EQ_PEQ_legacy, TREE_POST_filt, 1, 0, 0, nullptr);
  EXPECT_FLOAT_EQ(design.responseFloor, 9.5f);

  // The whole tree runs the distortion rows through the provider.
  InstanceSession wholeSession;
  Model whole(&wholeSession);
  ModelTreeSink wholeSink(whole, TreeFlags{});
  FilterDesign record;
  record.responseFloor = -1.0f;
  wholeSink.settingsDesign = [&record](int32_t id) {
    return id == PARAM_Distortion_per ? &record : nullptr;
  };
  TreeServices services;
  TreeContext ctx{wholeSink, services};
  registerTree(ctx);
  EXPECT_FLOAT_EQ(record.responseFloor, 0.0f);
}

// Display offsets of both number classes and the enabled state set by an
// override flag.
TEST(TreeModelSink, OffsetAndOverrideReachTheItems) {
  WholeTree tree(nullptr);
  auto* count = tree.get<PInt>(PARAM_NCME_BASS_rms_size);
  auto* speed = tree.get<PFloat>(PARAM_AGC2_downspeed);
  ASSERT_NE(count, nullptr);
  ASSERT_NE(speed, nullptr);
  tree.sink.applyPost(PARAM_NCME_BASS_rms_size, TREE_POST_offset, 3, 0, 0, nullptr);
  tree.sink.applyPost(PARAM_AGC2_downspeed, TREE_POST_offset, -1.5, 0, 0, nullptr);
  EXPECT_EQ(count->displayOffset, 3);
  EXPECT_FLOAT_EQ(speed->displayOffset, -1.5f);

  const struct {
    double flag;
    bool enabled;
  } cases[] = {{0, false}, {1, true}, {0, false}};
  for (const auto& c : cases) {
    tree.sink.applyPost(PARAM_AGC2_downspeed, TREE_POST_override, c.flag, 0, 0, nullptr);
    EXPECT_EQ(speed->enabled, c.enabled) << c.flag;
  }
}

// A linked display takes its three float items (attack and release packed
// into one number) and the two factors of its text; a missing or non-float
// item leaves it unlinked.
TEST(TreeModelSink, LinkedDisplayTakesItsItemsAndFactors) {
  const double items =
      static_cast<double>(PARAM_AGC2_downspeed + kTreeLinkIdStep * PARAM_AGC2_upspeed);
  const struct {
    const char* name;
    double items;
    double adjust;
    int32_t flag;
    const char* factors;
    bool linked;
  } cases[] = {
      {"divide", items, PARAM_AGC2_dynamicattackrelease_dynamic_speed_change, 1, "0.25,0.4", true},
      {"multiply", items, PARAM_AGC2_dynamicattackrelease_dynamic_speed_change, 0, "0.25,0.4",
       true},
      {"adjustment not a float", items, PARAM_NCME_no_symmetry, 1, "0.25,0.4", false},
      {"release missing", PARAM_AGC2_downspeed,
       PARAM_AGC2_dynamicattackrelease_dynamic_speed_change, 1, "0.25,0.4", false},
      {"no factors", items, PARAM_AGC2_dynamicattackrelease_dynamic_speed_change, 1, nullptr,
       false},
  };
  for (const auto& c : cases) {
    WholeTree tree(nullptr);
    auto* fast = tree.get<PFloat>(PARAM_AGC2_dynamicattackrelease_dynamic_speed_change_rel_fast);
    ASSERT_NE(fast, nullptr);
    fast->linkActive = 0;
    tree.sink.applyPost(fast->id, TREE_POST_link, c.items, c.adjust, c.flag, c.factors);
    ASSERT_EQ(fast->linkActive != 0, c.linked) << c.name;
    if (!c.linked) continue;
    EXPECT_EQ(fast->linkB, tree.get<PFloat>(PARAM_AGC2_downspeed)) << c.name;
    EXPECT_EQ(fast->linkC, tree.get<PFloat>(PARAM_AGC2_upspeed)) << c.name;
    EXPECT_EQ(fast->linkA, tree.get<PFloat>(PARAM_AGC2_dynamicattackrelease_dynamic_speed_change))
        << c.name;
    EXPECT_FLOAT_EQ(fast->linkFactorB, 0.25f) << c.name;
    EXPECT_FLOAT_EQ(fast->linkFactorC, 0.4f) << c.name;
    EXPECT_EQ(fast->linkDivide != 0, c.flag != 0) << c.name;
  }
}

// A registration read of whether a float item lies between its special
// ends, compared float to float; any other item reads false.
TEST(TreeModelSink, InRangeReadsTheSpecialEnds) {
  WholeTree tree(nullptr);
  auto* speed = tree.get<PFloat>(PARAM_AGC2_downspeed);
  ASSERT_NE(speed, nullptr);
  speed->setValue(100.0f);
  EXPECT_TRUE(tree.sink.inRange(PARAM_AGC2_downspeed));  // no ends set
  tree.sink.applyPost(PARAM_AGC2_downspeed, TREE_POST_low, 10, 0, 0, "instant");
  tree.sink.applyPost(PARAM_AGC2_downspeed, TREE_POST_high, 5000, 0, 0, "off");
  const struct {
    float value;
    bool inRange;
  } cases[] = {{100.0f, true},   {speed->lowSpecialValue, false},
               {0.0f, false},    {speed->highSpecialValue, false},
               {8000.0f, false}, {4999.0f, true}};
  for (const auto& c : cases) {
    speed->setValue(c.value);
    EXPECT_EQ(tree.sink.inRange(PARAM_AGC2_downspeed), c.inRange) << c.value;
  }
  EXPECT_FALSE(tree.sink.inRange(PARAM_NCME_no_symmetry));
  EXPECT_FALSE(tree.sink.inRange(ID_IDCOUNT));
}

// The copy button takes multiband compressor 1's settings over into
// multiband compressor 2: the type by its rule, single items and band
// families by their pairs, never the enable switch.
TEST(TreeModelSink, CopiesMultiband1ToMultiband2) {
  const struct {
    int32_t type;
    int32_t copied;
  } types[] = {{3, 7}, {2, 2}, {1, 2}};
  // Float pairs, target first; the value set is the source's maximum.
  const std::pair<int32_t, int32_t> floats[] = {
      {PARAM_Multiband5_DensityDrive, PARAM_Multiband3_DensityDrive},
      {PARAM_Multiband5_attackResistance_band0 + 5, PARAM_Multiband4_attackResistance_band0 + 5},
      {PARAM_Multiband5_steepness_left_band0 + 8, PARAM_Multiband3_steepness_left_band0 + 8},
      {PARAM_Multiband5A_dBlink_Nm5_Nm5, PARAM_Multiband4A_dBlink_Nm4_Nm3},
      {PARAM_Multiband5_gate_threshold_soft_band0 + 2, PARAM_Multiband3_gate_band0 + 2}};
  for (const auto& t : types) {
    ModelPages pages{TREE_BUILDER_processing_dynamics, TREE_BUILDER_processing_stereo};
    Model& model = pages.model;
    auto* type = dynamic_cast<PEnum*>(model.getParam(PARAM_Multiband34_Type12));
    ASSERT_NE(type, nullptr);
    type->setValue(t.type);
    for (const auto& [target, source] : floats) {
      auto* from = dynamic_cast<PFloat*>(model.getParam(source));
      ASSERT_NE(from, nullptr) << source;
      from->setValue(from->maximum);
    }
    auto* on = dynamic_cast<PBool*>(model.getParam(PARAM_multiband3_on));
    auto* on2 = dynamic_cast<PBool*>(model.getParam(PARAM_multiband5_on));
    ASSERT_NE(on, nullptr);
    ASSERT_NE(on2, nullptr);
    on->setValue(static_cast<uint8_t>(on2->getValue(5) == 0));

    model.copySettings();
    EXPECT_EQ(dynamic_cast<PEnum*>(model.getParam(PARAM_Multiband55_Type12))->getValue(5),
              t.copied);
    for (const auto& [target, source] : floats) {
      auto* to = dynamic_cast<PFloat*>(model.getParam(target));
      ASSERT_NE(to, nullptr) << target;
      EXPECT_EQ(to->getValue(5), dynamic_cast<PFloat*>(model.getParam(source))->maximum) << target;
    }
    EXPECT_NE(on2->getValue(5), on->getValue(5));
    EXPECT_TRUE(pages.session.modified == false);  // the update ran and took the mark
  }
}

// A buffer-information item keeps the rate, the block, the latency and the
// time its buffers hold.
TEST(TreeModelSink, BufferInformationReachesTheDisplay) {
  ModelPages pages{TREE_BUILDER_io};
  Model& model = pages.model;
  ModelTreeSink& sink = pages.sink;
  auto* info = dynamic_cast<PAsioBufferInfo*>(model.getParam(PARAM_AsioBufferInfoNormal));
  ASSERT_NE(info, nullptr);
  sink.setBufferInfo(PARAM_AsioBufferInfoNormal, 1024, 3, 2048, 48000);
  EXPECT_EQ(info->sampleRate, 48000);
  EXPECT_EQ(info->blockSize, 1024);
  EXPECT_EQ(info->processingSamples, 2048);
  EXPECT_FLOAT_EQ(info->bufferSeconds, 3 * 1024 / 48000.0f);
  // An input reports no rate: stored as 1, with no buffer time.
  sink.setBufferInfo(PARAM_AsioBufferInfoNormal, 256, 4, -1, -1);
  EXPECT_EQ(info->sampleRate, 1);
  EXPECT_EQ(info->processingSamples, -1);
  EXPECT_FLOAT_EQ(info->bufferSeconds, 0.0f);
}

}  // namespace

}  // namespace quillon
