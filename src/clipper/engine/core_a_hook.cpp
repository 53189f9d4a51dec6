/*
 * Fills the core's kernel context from the driver's current block, then runs the core on the
 * driver's frame in place. attachCoreA stores raw pointers in both directions, so driver and core
 * must both stay at their addresses while attached.
 */
#include "clipper/engine/core_a_hook.h"

#include <algorithm>
#include <cstring>

namespace quillon {
namespace clip {

namespace {

void runCoreAOnDriver(void* owner, float* spectrum, float* frame, uint8_t stageByte) {
  auto& a = *static_cast<DriverCoreA*>(owner);
  const ChannelClipDriver& d = *a.driver;
  MainKernelContext& k = a.core.kernel;
  k.E = d.blockEnvelope();
  k.Wo = k.Ws = k.Wa = a.ones.data();
  k.limitSpectrum = d.limitSpectrum();
  const int32_t n = 1 << d.blockOrder();
  k.overlap = a.overlap < 0 ? n / 2 : std::min(a.overlap, n);
  k.longOverlap = k.overlap > n / 2 ? 1 : 0;
  // A history the caller has set is kept; only a null one is replaced by the own buffer, zeroed at
  // construction.
  if (k.history == nullptr) k.history = a.ownHistory.get();
  a.core.run(d.blockOrder(), d.blockRate(), spectrum, frame, stageByte,
             a.takesDriveSpectrum && d.spectrumHoldsFrame());
}

}  // namespace

DriverCoreA::DriverCoreA()
    : ownHistory(std::make_unique<EngineHistory>()), ones(CoreA::kMaxN, 1.0f) {
  std::memset(ownHistory.get(), 0, sizeof(EngineHistory));
}

void attachCoreA(ChannelClipDriver& driver, DriverCoreA& a) {
  a.driver = &driver;
  driver.altClipKernel = runCoreAOnDriver;
  driver.altClipOwner = &a;
  driver.switches.altClipSwitch = 1;
  driver.switches.altClipFirst = 1;
  driver.segments = &a.core.segments;
}

}  // namespace clip
}  // namespace quillon
