#include "gui/toolkit/display_slot_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace quillon {
namespace {

bool allBytesZero(const void* p, size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(DisplaySlotTable, FirstRequestMakesSlotZeroOfItsSize) {
  DisplaySlotTable table;
  int32_t index = -1;
  void* p = table.acquireWords(index, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(table.slotCount(), 1u);
  EXPECT_EQ(table.slot(0).capacity, 400u);
  EXPECT_TRUE(table.slot(0).inUse);
  EXPECT_TRUE(allBytesZero(p, 400));
}

// Two widgets drawing in turn keep their own buffers: once both are large
// enough nothing is allocated again, and what one wrote never reaches the
// other as anything but zeros.
TEST(DisplaySlotTable, AlternatingBorrowersKeepTheirSlots) {
  DisplaySlotTable table;
  int32_t a = -1, b = -1;
  void* firstA = table.acquireBytes(a, 1000);
  void* firstB = table.acquireBytes(b, 3000);
  ASSERT_NE(firstA, firstB);
  for (int round = 0; round < 20; ++round) {
    const size_t sizeA = 500 + 25 * round, sizeB = 2000 + 50 * round;
    void* pa = table.acquireBytes(a, sizeA);
    EXPECT_EQ(pa, firstA);
    EXPECT_TRUE(allBytesZero(pa, sizeA));
    std::memset(pa, 0xAB, sizeA);
    void* pb = table.acquireBytes(b, sizeB);
    EXPECT_EQ(pb, firstB);
    EXPECT_TRUE(allBytesZero(pb, sizeB));
    std::memset(pb, 0xCD, sizeB);
  }
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(table.slotCount(), 2u);
  EXPECT_EQ(table.slot(0).capacity, 1000u);
  EXPECT_EQ(table.slot(1).capacity, 3000u);
}

// The choice among free slots: the smallest that fits, else the first free
// one grown to the request; a slot in use is never lent twice.
TEST(DisplaySlotTable, ChoosesTheSmallestFreeSlotThatFits) {
  struct Case {
    size_t bytes;
    int32_t slot;
    uint32_t capacityAfter;
  };
  // Slots 0..3 of 800, 200, 400 and 600 bytes; slot 3 stays lent.
  const Case cases[] = {{100, 1, 200}, {200, 1, 200}, {300, 2, 400},
                        {700, 0, 800}, {900, 0, 900}, {5000, 0, 5000}};
  for (const Case& c : cases) {
    DisplaySlotTable table;
    int32_t held[4] = {-1, -1, -1, -1};
    const size_t sizes[4] = {800, 200, 400, 600};
    for (int i = 0; i < 4; ++i) std::memset(table.acquireBytes(held[i], sizes[i]), 0x77, sizes[i]);
    for (int i = 0; i < 3; ++i) table.giveBack(held[i]);
    EXPECT_EQ(held[0], -1);
    int32_t index = -1;
    void* p = table.acquireBytes(index, c.bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(index, c.slot) << c.bytes;
    EXPECT_EQ(table.slot(static_cast<size_t>(index)).capacity, c.capacityAfter) << c.bytes;
    EXPECT_TRUE(allBytesZero(p, c.bytes)) << c.bytes;
    EXPECT_EQ(table.slotCount(), 4u);
  }
}

TEST(DisplaySlotTable, OversizedAndForeignRequests) {
  DisplaySlotTable table;
  int32_t index = -1;
  EXPECT_EQ(table.acquireBytes(index, DisplaySlotTable::kMaxBytes + 1), nullptr);
  EXPECT_EQ(index, -1);
  // 4 GB in words, and one word more: on a 32-bit machine the byte count
  // must not wrap to 0 or 4.
  EXPECT_EQ(table.acquireWords(index, 0x40000000u), nullptr);
  EXPECT_EQ(table.acquireWords(index, 0x40000001u), nullptr);
  EXPECT_EQ(table.slotCount(), 0u);
  // An index the table never gave is not trusted.
  int32_t stray = 12345;
  ASSERT_NE(table.acquireBytes(stray, 16), nullptr);
  EXPECT_EQ(stray, 0);
}

// Drawing threads and the window thread borrow at the same time.
TEST(DisplaySlotTable, ConcurrentBorrowersNeverShareABuffer) {
  DisplaySlotTable table;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      int32_t index = -1;
      for (int i = 0; i < 2000; ++i) {
        const size_t bytes = 64 + static_cast<size_t>((i * 37 + t * 11) % 512);
        auto* p = static_cast<unsigned char*>(table.acquireBytes(index, bytes));
        if (p == nullptr || !allBytesZero(p, bytes)) {
          ++faults[static_cast<size_t>(t)];
          continue;
        }
        std::memset(p, t + 1, bytes);
        for (size_t k = 0; k < bytes; ++k)
          if (p[k] != t + 1) {
            ++faults[static_cast<size_t>(t)];
            break;
          }
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[static_cast<size_t>(t)], 0) << t;
  EXPECT_LE(table.slotCount(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace quillon
