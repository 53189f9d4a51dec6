#include <gtest/gtest.h>

#include "params/displays/analysers.h"
#include "params/displays/bs412.h"
#include "params/displays/display_sources.h"
#include "params/displays/meters.h"
#include "params/displays/scopes.h"
#include "params/enum_param.h"
#include "params/presets.h"
#include "params/float_params.h"
#include "params/instance_session.h"
#include "params/int_params.h"
#include "params/model.h"
#include "params/pages.h"
#include "params/switches.h"
#include "params/warnings.h"
#include "params/text_params.h"
#include "params/tree/interpreter.h"
#include "params/tree/model_sink.h"
#include "params/tree/tree_rows.h"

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

// The I/O pages into a real model: texts with their capacities, dynamic ids
// of the output channels, and a choice over a table list.
TEST(TreeModelSink, RegistersTheIoPages) {
  InstanceSession session;
  Model model(&session);
  ModelTreeSink sink(model, TreeFlags{});
  TreeServices services;
  TreeContext ctx{sink, services};
  registerBuilder(ctx, TREE_BUILDER_io);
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
      {ID_CPU_ACTUAL, TYPE_DISPLAYONE},     {OUTPUT_DECLIPPER, TYPE_DISPLAYTWO},
      {ID_r128_normal_level_DBS, TYPE_DISPLAYDBS}, {INPUT_WAVE2, TYPE_WAVE},
      {OUTPUT_FM_MPX, TYPE_MPX},            {PARAM_DCWAVE_IN, TYPE_DCWAVE},
      {OUTPUT_BS412_1, TYPE_BS412},         {OUTPUT_FM_RF, TYPE_RF},
      {OUTPUT_FM_RDS_BOTH, TYPE_RDS},       {OUTPUT_PHASEROTATOR, TYPE_PHASEROTATOR},
      {OUTPUT_AZIMUTH, TYPE_AZIMUTH},       {ID_BANDPASSMINI_HPF, TYPE_BANDPASSMINI},
      {PARAM_fmoutputtilt_rc, TYPE_TILT},   {PARAM_phaseequalizer_peq, TYPE_PEQ},
      {OUTPUT_FMHISS, TYPE_FMHISS},         {ID_CORVANE_KOEK_ERRORS, TYPE_CORVANEKOEKERROR},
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
  EXPECT_EQ(tree.get<PDisplayTwo>(OUTPUT_LEVEL_HARDLIMIT)->alertMode, 2);
  auto* boost = tree.get<PDisplayOne>(ID_StereoBoost_Output);
  ASSERT_NE(boost, nullptr);
  EXPECT_EQ(boost->styleFlag, 1);
  EXPECT_TRUE(boost->maxMode);
  EXPECT_EQ(boost->colour, 7);
  EXPECT_NE(dynamic_cast<PPresets*>(tree.model.getParam(ID_ENUMACTION_PRESETBREVIK)), nullptr);
}

}  // namespace
