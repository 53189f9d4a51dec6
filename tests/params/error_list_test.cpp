#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fixture.h"
#include "params/messages/error_list.h"

namespace quillon {

namespace {

// Local time is what the list shows; pin it to UTC for the test's duration.
class UtcZone {
 public:
  UtcZone() {
    const char* zone = std::getenv("TZ");
    hadZone = zone != nullptr;
    if (hadZone) saved = zone;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (hadZone) {
      setenv("TZ", saved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadZone = false;
  std::string saved;
};

// The posting time is nanoseconds in 64 bits, so the latest time the list
// can be given lies in 2262; the text must stay whole up to there.
TEST(ErrorListTime, TextAtTheEndsOfTheClock) {
  if (sizeof(time_t) < 8) GTEST_SKIP() << "time_t ends in 2038 here";
  UtcZone utc;
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "1970/01/01  0:00:00"},
      {1799999999999999999,  // whole seconds, never rounded up
       "2027/01/15  7:59:59"},
      {INT64_MAX, "2262/04/11 23:47:16"},
  };
  for (const Case& c : cases) {
    ErrorList list;
    list.post("clock", 0, c.ns);
    EXPECT_STREQ(list.slots[0].timeText, c.text) << c.ns;
    EXPECT_EQ(list.slots[0].time, c.ns);
  }
}

class ShownList : public Parameter {
 public:
  explicit ShownList(Model* m) : Parameter(m, 8, 8, kErrorListId, TYPE_CORVANEKOEKERROR, "") {}
  ErrorList list;
};

using ErrorListPostTest = ParamsFixture;

TEST_F(ErrorListPostTest, OverflowStillMarksEveryView) {
  ShownList* shown = add(new ShownList(model.get()));
  for (int i = 0; i < 63; ++i) {
    EXPECT_TRUE(postErrorMessage(*shown, shown->list, ("m" + std::to_string(i)).c_str(), 0, 1));
  }
  for (int32_t v = 0; v < kViewCount; ++v) shown->takeViewChanged(v);
  shown->lastSetVariant = 0;
  EXPECT_FALSE(postErrorMessage(*shown, shown->list, "one too many", 0, 2));
  EXPECT_EQ(shown->list.slots[63].text, "Cannot display any more errors");
  for (int32_t v = 0; v < kViewCount; ++v) EXPECT_TRUE(shown->valueChanged.test(v)) << v;
  EXPECT_EQ(shown->lastSetVariant, 5);
}

}  // namespace

}  // namespace quillon
