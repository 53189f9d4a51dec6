#include <string>
#include <vector>

#include "fixture.h"
#include "params/list_manager.h"
#include "params/remote_request.h"

namespace {

class ListManagerTest : public ParamsFixture {
 protected:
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
  list->useRow(5);
  EXPECT_EQ(list->layoutRows, 3);
  EXPECT_EQ(list->live, 4);
  PListManager* small = makeList(2, 9, 2);
  small->useRow(5);
  EXPECT_EQ(small->live, 3);
  EXPECT_EQ(shownRows(9), "110001000");
}

TEST_F(ListManagerTest, RemoveAndInsertMoveRows) {
  PListManager* list = makeList(0, 9, 3);
  list->packRows(0);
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
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"move 2>3", "move 1>2", "clear 1"}));
  EXPECT_EQ(list->live, 4);
}

TEST_F(ListManagerTest, RemoteCommandsAndRecord) {
  PListManager* list = makeList(1, 9, 3, false);
  list->setValue(3);  // as the settings load does: lays the rows out
  RemoteRequest request{2};
  int32_t remove[4] = {30, 1, 1, 0};  // row 1 is not the last: refused without moves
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
  EXPECT_EQ(out[2], 1 << 1);  // only the last row may go; row 0 is a base row
  EXPECT_EQ(static_cast<uint16_t>(out[3]), 0x1FC);  // rows 2..8 unused
}

TEST_F(ListManagerTest, RestoreBringsBackThePinnedLayout) {
  PListManager* list = makeList(2, 9, 2);
  list->setValue(4);
  list->packRows(0);
  EXPECT_FALSE(list->pinnedLayout);
  list->restoreVariant(-1, 1, 0);
  EXPECT_TRUE(list->pinnedLayout);
  EXPECT_EQ(list->live, 2);
  EXPECT_FALSE(list->setWithWarning(0, 10));
}

}  // namespace
