#pragma once
// The processing side's two learning dehummers as a test sets them, the one
// object every fake service hands out.
#include <cstdint>

#include "params/tree/tree_context.h"

struct FakeDehummers : Dehummers {
  DehummerState state(bool microphone) override { return held[microphone ? 1 : 0]; }
  void setTraining(bool microphone, bool on) override {
    held[microphone ? 1 : 0].training = on;
    ++trainingWrites[microphone ? 1 : 0];
  }
  // [0] the main dehummer, [1] the microphone processor's.
  DehummerState held[2];
  int32_t trainingWrites[2] = {};
};
