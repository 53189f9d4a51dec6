// Which parameter-block fields core A takes for its highs gap protection:
// each field is set to a value of its own and must reach the core's value
// of the same role (and no other field may feed it).

#include "clipper/engine/engine_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "blocks/clip/clip_engine.h"

namespace quillon {
namespace clip {
namespace {

TEST(EngineBinding, CoreATakesTheGapProtectionFieldsOfTheirRoles) {
  std::vector<float> history(kEngineBufferBytes / 4);
  auto engine = std::make_unique<ClipEngine>(history.data(), nullptr);
  ClipEngineParams& p = engine->params;
  p.highsPriority[0] = 0.11f;    // "highs priority": the clip passes' value, not the gap rise
  p.highsPriorityRatio = 0.37f;  // "Highest vs lowest highs priority"
  p.secondFlag = 0;              // the call's lossy-compression switch (a15)
  p.methodFlag = 1;              // the keyless field after the gap protection method
  p.curveValue = 1.0f;           // the keyless field after the curve shape
  p.spikeRemoval = 1;            // "Reduce spikes that push other sounds down"
  p.hardSpikeValues[0] = 2.5f;   // its strength (the highs copy divisor)
  DriverCoreA a;
  bindCoreA(a, *engine, false, KernelHandshake{});
  const CoreAParams& c = a.core.params;
  EXPECT_EQ(c.gapLevelRise, 0.37f);
  EXPECT_EQ(c.startFlag, 0);
  EXPECT_EQ(c.bandRebuild, 1);
  EXPECT_EQ(c.upperEdgeRule, 1);
  EXPECT_EQ(c.spikeSwitch, 1);
  EXPECT_EQ(c.highsCopyDivisor, 2.5f);
  // Nothing sets the owner's per-call spike bit: the spike removal stays off.
  EXPECT_EQ(c.spikeOption, 0);
  // A strength of 0 would divide the copy's ceiling by zero.
  p.hardSpikeValues[0] = 0.0f;
  bindCoreA(a, *engine, false, KernelHandshake{});
  EXPECT_EQ(a.core.params.highsCopyDivisor, 1.0f);
}

}  // namespace
}  // namespace clip
}  // namespace quillon
