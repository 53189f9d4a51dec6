/*
 * Checks how a list manager decides which rows are in use and how it moves, clears and shows them
 * through callbacks. The first tests use callbacks that record their calls in the fixture, so row
 * order and visibility can be compared directly. The later ones build parts of the real settings
 * tree and call the registered callbacks on its items. A layout starts pinned, with base rows plus
 * separately used rows, and packRows turns it into one counted from row 0; several tests depend on
 * which of the two is active.
 */
#include <string>
#include <vector>

#include "fixture.h"
#include "params/lists/list_manager.h"
#include "params/objects/enum_param.h"
#include "params/objects/int_params.h"
#include "params/objects/remote_request.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/model_sink.h"
#include "params/tree/interpreter.h"
#include "params/tree/param_ids.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

class ListManagerTest : public ParamsFixture {
 protected:
  // Without withMove the moveRow callback stays empty, which limits the list to removing its last
  // row. Lists made in one test share log and shown, and shown has 16 entries, so maximum must not
  // exceed 16.
  PListManager* makeList(int32_t baseRows, int32_t maximum, int32_t initial, bool withMove = true) {
    ListRowOperations ops;
    ops.clearRow = [this](int32_t, int32_t row) { log.push_back("clear " + std::to_string(row)); };
    if (withMove) {
      ops.moveRow = [this](int32_t from, int32_t to) {
        log.push_back("move " + std::to_string(from) + ">" + std::to_string(to));
      };
    }
    ops.showRow = [this](int32_t row, bool shown) { this->shown[row] = shown; };
    return add(new PListManager(model.get(), 8, 8, 30, baseRows, 0, maximum, maximum, initial,
                                "List", nullptr, nullptr, "Rows", ops));
  }
  std::string shownRows(int32_t maximum) {
    std::string s;
    for (int32_t i = 0; i < maximum; ++i) s += shown[i] ? '1' : '0';
    return s;
  }
  std::vector<std::string> log;
  bool shown[16] = {};
};

TEST_F(ListManagerTest, PinnedLayoutShowsBaseRowsThenTheRest) {
  PListManager* list = makeList(2, 9, 0);
  list->setValue(4);
  EXPECT_EQ(shownRows(9), "111100000");
  // Two base rows plus row 5 make a layout of 3, but live is already 4 and is not lowered. The
  // second list starts at 2, so the same call raises its live value to 3.
  list->useRow(5);
  EXPECT_EQ(list->layoutRows, 3);
  EXPECT_EQ(list->live, 4);
  PListManager* small = makeList(2, 9, 2);
  small->useRow(5);
  EXPECT_EQ(small->live, 3);
  EXPECT_EQ(shownRows(9), "110001000");
}

TEST_F(ListManagerTest, RowEventsKeepEditedRowsInUse) {
  PListManager* list = makeList(1, 6, 1);
  PInt& asInt = *list;
  EXPECT_EQ(asInt.configWord(), 6);
  // Calling through the PInt reference shows that the event reaches the list manager's own
  // handling. Row 3 joins base row 0, giving two rows in use with a gap between them.
  asInt.countEvent(3);
  EXPECT_EQ(list->live, 2);
  EXPECT_EQ(shownRows(6), "100100");
  EXPECT_EQ(list->lastSetVariant, 5);
  asInt.countEvent(3);  // counted once
  EXPECT_EQ(list->layoutRows, 2);
  list->valueChanged.putAll(0);
  // Row numbers outside 0 to 5 are ignored. The last one would become 0, a valid row, if it were
  // cut to 32 bits before the range check.
  for (int64_t row : {int64_t{-1}, int64_t{6}, int64_t{1} << 40}) asInt.countEvent(row);
  EXPECT_EQ(list->layoutRows, 2);
  EXPECT_FALSE(list->valueChanged.test(0));
  list->packRows(0);
  // Once packed, the rows in use run from 0 without gaps, so using row 4 means that rows 0 to 4
  // count: live becomes 5.
  asInt.countEvent(4);
  EXPECT_EQ(list->live, 5);
}

TEST_F(ListManagerTest, RemoveAndInsertMoveRows) {
  PListManager* list = makeList(0, 9, 3);
  list->packRows(0);
  // Laying out the rows can call the callbacks too, so the log is emptied to leave just the calls
  // of the removal.
  log.clear();
  list->removeRow(0, 1);
  EXPECT_EQ(log.front(), "move 2>1");
  EXPECT_EQ(log.back(), "clear 2");
  EXPECT_EQ(list->live, 2);
  EXPECT_TRUE(session.modified);
  list->setValue(3);
  log.clear();
  list->insertRow(4, 1);
  ASSERT_GE(log.size(), 3u);
  // Insertion moves the highest row first. Moving 1>2 before 2>3 would overwrite row 2 before it
  // had been copied.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"move 2>3", "move 1>2", "clear 1"}));
  EXPECT_EQ(list->live, 4);
}

TEST_F(ListManagerTest, RemoteCommandsAndRecord) {
  PListManager* list = makeList(1, 9, 3, false);
  list->setValue(3);  // as the settings load does: lays the rows out
  RemoteRequest request{2};
  int32_t remove[4] = {30, 1, 1, 0};  // row 1 is not the last: refused without moves
  // The result says that the command was recognised, not that a row went away: this refused
  // removal returns true with live still 3, while the unknown command 7 returns false.
  EXPECT_TRUE(list->applyRemoteValue(&request, remove, 3, nullptr));
  EXPECT_EQ(list->live, 3);
  int32_t removeLast[4] = {30, 1, 2, 0};
  EXPECT_TRUE(list->applyRemoteValue(&request, removeLast, 3, nullptr));
  EXPECT_EQ(list->live, 2);
  int32_t other[4] = {30, 7, 0, 0};
  EXPECT_FALSE(list->applyRemoteValue(&request, other, 3, nullptr));
  int16_t out[8];
  int32_t pos = 0;
  RecordContext all;
  all.sendAll = true;
  list->appendChangedValue(&request, &all, out, &pos);
  ASSERT_EQ(pos, 4);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[2], 1 << 1);                        // only the last row may go; row 0 is a base row
  // Bits 2 to 8 set give 0x1FC. The cast keeps the comparison unsigned, as the record words are
  // int16_t.
  EXPECT_EQ(static_cast<uint16_t>(out[3]), 0x1FC);  // rows 2..8 unused
}

TEST_F(ListManagerTest, RestoreBringsBackThePinnedLayout) {
  PListManager* list = makeList(2, 9, 2);
  list->setValue(4);
  list->packRows(0);
  EXPECT_FALSE(list->pinnedLayout);
  // Restoring undoes both the edit to 4 and the packing: live returns to the initial 2 and the
  // layout is pinned again.
  list->restoreVariant(-1, 1, 0);
  EXPECT_TRUE(list->pinnedLayout);
  EXPECT_EQ(list->live, 2);
  EXPECT_FALSE(list->setWithWarning(0, 10));
}

}  // namespace

namespace {

// The list managers of the settings tree act on the items of their rows.
class TreeRows : public ParamsFixture {
 protected:
  explicit TreeRows(int32_t builder = TREE_BUILDER_rds) {
    ModelTreeSink sink(*model, TreeFlags{});
    TreeServices services;
    TreeContext ctx{sink, services};
    registerBuilder(ctx, builder);
  }
  template <typename T>
  T* get(int32_t id) {
    // The result is null when the id is absent or its item has another type, hence the ASSERT_NE
    // checks before pointers are used.
    return dynamic_cast<T*>(model->getParam(id));
  }
};

TEST_F(TreeRows, EonServicesMoveClearAndShowAsWholeRows) {
  auto* manager = get<PListManager>(PARAM_LISTMANAGER_EON);
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(manager->rows.clearRow && manager->rows.moveRow && manager->rows.showRow);
  get<PBool>(PARAM_UECP_EonOn_S000)->setValue(1);
  get<PHex>(PARAM_UECP_EonPsnPi_S000)->setValue(0xD3C2);
  get<PString>(PARAM_UECP_EonPsnPs_S000)->setText("OTHER FM");
  // Items of one row share an offset from their S000 ids, so row 2 is reached with + 2. The on
  // switch, the number and the text must all arrive together.
  manager->rows.moveRow(0, 2);
  EXPECT_EQ(get<PBool>(PARAM_UECP_EonOn_S000 + 2)->getValue(5), 1);
  EXPECT_EQ(get<PHex>(PARAM_UECP_EonPsnPi_S000 + 2)->getValue(5), 0xD3C2);
  EXPECT_STREQ(get<PString>(PARAM_UECP_EonPsnPs_S000 + 2)->live, "OTHER FM");

  manager->rows.clearRow(0, 2);
  EXPECT_EQ(get<PHex>(PARAM_UECP_EonPsnPi_S000 + 2)->getValue(5),
            get<PHex>(PARAM_UECP_EonPsnPi_S000 + 2)->getValue(1));
  EXPECT_STREQ(get<PString>(PARAM_UECP_EonPsnPs_S000 + 2)->live, "");
  // Row 0 keeps its values.
  EXPECT_STREQ(get<PString>(PARAM_UECP_EonPsnPs_S000)->live, "OTHER FM");

  // Row 0 was switched on above, so the 0 read here comes from hiding it. Showing the row again
  // must bring back both the switch and the availability.
  manager->rows.showRow(0, false);
  EXPECT_EQ(get<PBool>(PARAM_UECP_EonOn_S000)->getValue(5), 0);
  EXPECT_FALSE(get<PString>(PARAM_UECP_EonPsnAf_S000)->available);
  manager->rows.showRow(0, true);
  EXPECT_EQ(get<PBool>(PARAM_UECP_EonOn_S000)->getValue(5), 1);
  EXPECT_TRUE(get<PString>(PARAM_UECP_EonPsnAf_S000)->available);
}

class InputRows : public TreeRows {
 protected:
  InputRows() : TreeRows(TREE_BUILDER_io) {}
};

TEST_F(InputRows, ChannelRowsCopyResetAndHideTheirChoice) {
  auto* manager = get<PListManager>(ID_INPUTCHANNELS_LISTMANAGER);
  auto* first = get<PEnum>(PARAM_AsioInput1_1);
  auto* second = get<PEnum>(PARAM_AsioInput1_2);
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->setValue(5);
  manager->rows.moveRow(0, 1);
  EXPECT_EQ(second->getValue(5), 5);
  EXPECT_FALSE(second->valueChanged.test(11));  // its view-11 mark is taken
  // Clearing puts the item back to its default, read as variant 1, while variant 5 is the live
  // value.
  manager->rows.clearRow(0, 1);
  EXPECT_EQ(second->getValue(5), second->getValue(1));
  manager->rows.showRow(1, false);
  EXPECT_FALSE(second->available);
  // Rows beyond the two channels are left alone.
  manager->rows.showRow(2, false);
  EXPECT_TRUE(first->available);
}

}  // namespace

}  // namespace quillon
