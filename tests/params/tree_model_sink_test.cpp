#include <gtest/gtest.h>

#include "params/enum_param.h"
#include "params/float_params.h"
#include "params/instance_session.h"
#include "params/int_params.h"
#include "params/model.h"
#include "params/pages.h"
#include "params/switches.h"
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

}  // namespace
