/*
 * Checks which message codes count as pointer messages, how the handler table registers and finds
 * handlers, and what a handler call gives when the handler crashes or throws. Handlers are plain
 * functions with a data word, kept in a table entry that is looked up by code and then invoked.
 */
#include "gui/toolkit/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "runtime/crash_guard.h"
#include "runtime/messages.h"

namespace quillon {
namespace {

int returnsData(void* data, void**) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }

// Counts its calls in the entry's own data word.
int countsInItsSlot(void* data, void** slot) {
  *slot = reinterpret_cast<void*>(reinterpret_cast<intptr_t>(data) + 1);
  return 1;
}

// Volatile, so the compiler must load the address at run time and can't act on a store to a known
// bad address.
volatile uintptr_t unmappedAddress = 16;
int faults(void*, void**) {
  *reinterpret_cast<volatile int*>(unmappedAddress) = 1;
  return 1;
}

int throws(void*, void**) { throw std::runtime_error("bad handler"); }

MessageHandler handlerReturning(intptr_t value) {
  return MessageHandler{reinterpret_cast<void*>(value), returnsData};
}

// The mask is compared over codes 0 to 63, so the gaps 5, 6, 10 and 14 are checked as well. -1 and
// 64 need a range test, as shifting a 64-bit value by them is undefined.
TEST(MessageCodes, PointerCodes) {
  const int pointer[] = {0, 1, 2, 3, 4, 7, 8, 9, 11, 12, 13, 15, 16, 17};
  uint64_t expected = 0;
  for (int code : pointer) expected |= uint64_t{1} << code;
  for (int code = 0; code < 64; ++code)
    EXPECT_EQ(isPointerMessage(code), ((expected >> code) & 1) != 0) << code;
  EXPECT_FALSE(isPointerMessage(-1));
  EXPECT_FALSE(isPointerMessage(64));
  EXPECT_TRUE(isPointerMessage(static_cast<int>(Msg::MiddleRelease)));
  EXPECT_FALSE(isPointerMessage(static_cast<int>(Msg::LeftDrag)));
  EXPECT_FALSE(isPointerMessage(static_cast<int>(Msg::LongPress)));
}

// add gives true only for a new code; a replaced one and one outside 0 to 63 both give false, so
// the entry count stays 3.
TEST(MessageHandlerTableRegister, OneEntryPerCodeTheLatestWins) {
  MessageHandlerTable table;
  EXPECT_TRUE(table.add(2, handlerReturning(5)));
  EXPECT_TRUE(table.add(46, handlerReturning(6)));
  EXPECT_TRUE(table.add(63, handlerReturning(8)));
  EXPECT_FALSE(table.add(2, handlerReturning(7)));  // replaced, not new
  EXPECT_EQ(table.entries.size(), 3u);
  EXPECT_EQ(table.codeMask, uint64_t{1} << 2 | uint64_t{1} << 46 | uint64_t{1} << 63);
  ASSERT_NE(table.find(2), nullptr);
  EXPECT_EQ(invokeWidgetHandler(*table.find(2)), 7);
  EXPECT_EQ(invokeWidgetHandler(*table.find(46)), 6);
  EXPECT_EQ(table.find(3), nullptr);
  for (int code : {-1, 64, 1000}) {
    EXPECT_FALSE(table.add(code, handlerReturning(1)));
    EXPECT_FALSE(table.handles(code));
  }
  EXPECT_EQ(table.entries.size(), 3u);
}

TEST(MessageHandlerTableInvoke, HandlerGetsItsOwnDataSlot) {
  MessageHandlerTable table;
  table.add(35, MessageHandler{nullptr, countsInItsSlot});
  // Each call writes its data word plus one back through the slot, so the entry in the table
  // itself goes 0, 1, 2, 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(invokeWidgetHandler(*table.find(35)), 1);
  EXPECT_EQ(reinterpret_cast<intptr_t>(table.find(35)->handler.data), 3);
  MessageHandlerEntry empty;
  EXPECT_EQ(invokeWidgetHandler(empty), 0);
}

TEST(MessageHandlerTableInvoke, CrashAndExceptionCountAsNotHandled) {
  installCrashHandlers();
  pendingMessage.state = 0;
  MessageHandlerTable table;
  table.add(2, MessageHandler{nullptr, faults});
  table.add(3, MessageHandler{nullptr, throws});
  table.add(0, handlerReturning(1));
  EXPECT_EQ(invokeWidgetHandler(*table.find(2)), 0);
  EXPECT_EQ(pendingMessage.state.load(), kMessageCrash);
  EXPECT_EQ(std::strncmp(pendingMessage.text, "Widget message handler\n", 23), 0)
      << pendingMessage.text;
  EXPECT_EQ(thread_crash_env, nullptr);  // the jump point is restored
  // A second crash is caught as the first: the signal is not left blocked.
  pendingMessage.state = 0;
  // A signal is blocked while its handler runs. If the jump out did not unblock it, this second
  // fault would end the process.
  EXPECT_EQ(invokeWidgetHandler(*table.find(2)), 0);
  EXPECT_EQ(pendingMessage.state.load(), kMessageCrash);
  pendingMessage.state = 0;
  EXPECT_EQ(invokeWidgetHandler(*table.find(3)), 0);
  EXPECT_EQ(invokeWidgetHandler(*table.find(0)), 1);  // the thread goes on
  pendingMessage.state = 0;
}

}  // namespace
}  // namespace quillon
