#include <atomic>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "params/model/choice_item.h"
#include "params/objects/enum_param.h"
#include "params/objects/switches.h"

namespace quillon {

namespace {

// The window reads an item's state and live value for display without the
// pass lock while a web request's pass changes them under it. Each reading
// must be whole (the thread sanitizer build reports any plain access here)
// and one of the values written; once the writer is done the reader sees
// its last values.
class WindowReadsTest : public ParamsFixture {
 protected:
  WindowReadsTest()
      : items{{0, "Off", "Off"}, {9, "Fast", "Fast"}, {5, "Slow", "Slow"}}, list(items) {}
  PBool* makeBool() {
    return add(new PBool(model.get(), 8, 8, 1, 0, 1, "Key", nullptr, nullptr, "Switch", 0));
  }
  PEnum* makeChoice() {
    return add(
        new PEnum(model.get(), 8, 8, 2, &list, 0, 24, 0, "Choice", nullptr, nullptr, "Choice", 0));
  }
  static bool offered(int32_t value) { return value == 0 || value == 9 || value == 5; }
  static int32_t optionOf(int32_t round) { return round % 3 == 0 ? 0 : round % 3 == 1 ? 9 : 5; }

  ChoiceItem items[3];
  ChoiceList list;
};

TEST_F(WindowReadsTest, StateAndValueReadWholeWhileAPassWritesThem) {
  PBool* flag = makeBool();
  PEnum* choice = makeChoice();
  constexpr int32_t kRounds = 3000;
  std::atomic<bool> readerStarted{false};
  std::atomic<bool> writerDone{false};
  int32_t badReadings = 0;
  int64_t readings = 0;

  std::thread reader([&] {
    readerStarted.store(true);
    // At least one full sweep after the writer is done, so the last
    // values are among those read.
    bool last = false;
    while (!last) {
      last = writerDone.load();
      const bool shown = flag->shownEnabled();
      const bool active = flag->isActiveInView(0);
      const float value = flag->valueAsFloat(5);
      const int32_t picked = choice->getValue(5);
      const float fraction = choice->valueAsFloat(5);
      // The text a choice button shows, formatted as the window does.
      if (choice->variantText(0, 5) == nullptr) ++badReadings;
      if (value != 0.0f && value != 1.0f) ++badReadings;
      if (!offered(picked) || !offered(static_cast<int32_t>(fraction * 24.0f + 0.5f)))
        ++badReadings;
      // Read as the window's refresh reads them; their values are judged
      // by the sanitizer and by the last sweep below.
      readings += (shown ? 1 : 0) + (active ? 1 : 0) + 1;
    }
  });
  while (!readerStarted.load()) std::this_thread::yield();
  for (int32_t i = 0; i < kRounds; ++i) {
    // As a pass does: the writes under the pass lock.
    std::lock_guard<std::recursive_mutex> held(model->passMutex);
    const bool odd = (i & 1) != 0;
    flag->setEnabled(odd);
    flag->setAvailable(i % 3 != 0);
    flag->setCondition(true, odd);
    flag->setValue(odd ? 1 : 0);
    choice->setValue(optionOf(i));
  }
  writerDone.store(true);
  reader.join();

  EXPECT_EQ(badReadings, 0);
  EXPECT_GT(readings, 0);
  const int32_t last = kRounds - 1;
  EXPECT_EQ(flag->shownEnabled(), (last & 1) != 0);
  EXPECT_EQ(static_cast<bool>(flag->available), last % 3 != 0);
  EXPECT_EQ(flag->valueAsFloat(5), (last & 1) != 0 ? 1.0f : 0.0f);
  EXPECT_EQ(choice->getValue(5), optionOf(last));
}

}  // namespace

}  // namespace quillon
