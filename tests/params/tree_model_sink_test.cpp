#include <gtest/gtest.h>

#include "params/float_params.h"
#include "params/instance_session.h"
#include "params/int_params.h"
#include "params/model.h"
#include "params/pages.h"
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

}  // namespace
