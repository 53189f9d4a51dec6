#pragma once

#include "params/tree/tree_context.h"

namespace quillon {

class CommonBase;
class Dehummer;

// The learning dehummers of an instance's processing paths, as the settings
// tree and the passes see them: the training switch writes both paths'
// blocks (normal and low-latency), the state is the normal path's block
// (the low-latency one while the normal path is not built).
class ProcessingDehummers : public Dehummers {
 public:
  explicit ProcessingDehummers(CommonBase& processing) : processing_(processing) {}
  DehummerState state(bool microphone) override;
  void setTraining(bool microphone, bool on) override;

 private:
  Dehummer* block(bool microphone, bool lowLatency) const;
  CommonBase& processing_;
};

}  // namespace quillon
