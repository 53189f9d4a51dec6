#pragma once

#include <memory>

#include "params/tree/tree_context.h"

namespace quillon {

class CommonBase;
class Dehummer;
struct DehummerProfiles;

// The learning dehummers of an instance's processing paths, as the settings
// tree and the passes see them: the training switch writes both paths'
// blocks (normal and low-latency), the state is the normal path's block
// (the low-latency one while the normal path is not built).
//
// It also keeps the side record of the learned profiles that the settings
// files save and load (the processing object's `dehummerProfiles`).
class ProcessingDehummers : public Dehummers {
 public:
  explicit ProcessingDehummers(CommonBase& processing);
  ~ProcessingDehummers() override;
  DehummerState state(bool microphone) override;
  void setTraining(bool microphone, bool on) override;
  void clearTraining(bool microphone) override;

 private:
  Dehummer* block(bool microphone, bool lowLatency) const;
  CommonBase& processing_;
  std::unique_ptr<DehummerProfiles> profiles_;
};

}  // namespace quillon
