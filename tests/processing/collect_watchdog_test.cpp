#include <gtest/gtest.h>

#include <vector>

#include "processing/collect_thread.h"

namespace quillon {

namespace {

struct Call {
  int32_t group;
  float seconds;
};

// Stands in for the device layer: records which groups were watched.
struct FakeDevices {
  std::vector<Call> calls;
  static void restart(void* context, int32_t group, float seconds) {
    static_cast<FakeDevices*>(context)->calls.push_back({group, seconds});
  }
  OverflowWatchdog watchdog() { return OverflowWatchdog{&FakeDevices::restart, this}; }
  std::vector<int32_t> groups() const {
    std::vector<int32_t> g;
    for (const Call& c : calls) g.push_back(c.group);
    return g;
  }
};

}  // namespace

// Which groups' watchdogs a normal block runs, from the output-group record:
// the second group first when W, then the normal-capable groups in table
// order when M; with the routing flag set and no normal-capable group
// enabled, M is clear and those groups are not watched.
TEST(CollectWatchdog, NormalPathFollowsTheRouting) {
  struct Case {
    const char* name;
    OutputRouting routing;
    std::vector<int32_t> expected;
  };
  OutputRouting plain;
  OutputRouting routedSecond = plain;
  routedSecond.routingFlag = 1;
  routedSecond.groups[1].enabled = 1;
  OutputRouting routedNoNormal = routedSecond;
  routedNoNormal.groups[0].enabled = 0;
  OutputRouting routedNothing = routedNoNormal;
  routedNothing.groups[1].enabled = 0;
  OutputRouting switchesBoth = plain;
  switchesBoth.switches[0] = switchesBoth.switches[1] = 1;
  OutputRouting switchOnlyFirst = plain;
  switchOnlyFirst.switches[0] = 1;
  OutputRouting twoNormal = plain;  // a normal-capable group in the third slot
  twoNormal.groups[2] = {0, 0};
  OutputRouting disabledNormalUnrouted = plain;  // without the routing flag M holds
  disabledNormalUnrouted.groups[0].enabled = 0;
  const Case cases[] = {
      {"plain", plain, {0}},
      {"routed second", routedSecond, {1, 0}},
      {"routed, no normal group enabled", routedNoNormal, {1}},
      {"routed, nothing enabled", routedNothing, {}},
      {"both switches", switchesBoth, {1, 0}},
      {"first switch only", switchOnlyFirst, {0}},
      {"two normal-capable groups", twoNormal, {0, 2}},
      {"normal group disabled, no routing flag", disabledNormalUnrouted, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices devices;
    runOverflowWatchdogs(devices.watchdog(), c.routing, routeBlock(c.routing, false), false,
                         0.0426f);
    EXPECT_EQ(devices.groups(), c.expected);
    for (const Call& call : devices.calls) EXPECT_EQ(call.seconds, 0.0426f);
  }
}

// The low-latency path watches only its own group, and only when enabled;
// without a device layer nothing is called.
TEST(CollectWatchdog, LowLatencyGroupAndNullDefault) {
  OutputRouting r;
  r.routingFlag = 1;
  r.groups[1].enabled = 1;
  FakeDevices devices;
  runOverflowWatchdogs(devices.watchdog(), r, routeBlock(r, false), true, 0.005f);
  EXPECT_EQ(devices.groups(), std::vector<int32_t>{2});
  r.groups[2].enabled = 0;
  devices.calls.clear();
  runOverflowWatchdogs(devices.watchdog(), r, routeBlock(r, false), true, 0.005f);
  EXPECT_TRUE(devices.calls.empty());
  runOverflowWatchdogs(OverflowWatchdog{}, r, routeBlock(r, false), false,
                       0.005f);  // must not crash
}

}  // namespace quillon
