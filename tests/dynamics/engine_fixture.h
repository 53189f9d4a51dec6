// A small engine on value-initialised settings blocks, for the tests.
#pragma once

#include <memory>

#include "dynamics/engine.h"

namespace quillon {

struct EngineFixture {
  DynamicsSettings settings{};
  DynamicsBandSettings band{};
  DynamicsEngine* engine = nullptr;

  explicit EngineFixture(int historyLength = 64) {
    settings.band = &band;
    engine = createDynamicsEngine(&settings, 0, historyLength);
  }
  ~EngineFixture() { destroyDynamicsEngine(engine); }
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;
};

}  // namespace quillon
