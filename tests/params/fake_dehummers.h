#pragma once
// The processing side's two learning dehummers as a test sets them, the one
// object every fake service hands out.
#include <cstdint>

#include "params/tree/tree_context.h"

namespace quillon {

struct FakeDehummers : Dehummers {
  DehummerState state(bool microphone) override { return held[microphone ? 1 : 0]; }
  void setTraining(bool microphone, bool on) override {
    held[microphone ? 1 : 0].training = on;
    ++trainingWrites[microphone ? 1 : 0];
  }
  void clearTraining(bool microphone) override { ++clears[microphone ? 1 : 0]; }
  // [0] the main dehummer, [1] the microphone processor's.
  DehummerState held[2];
  int32_t trainingWrites[2] = {};
  int32_t clears[2] = {};
};

// The status line of a dehummer (main or microphone) by its switch, the
// processing side's state and its continuous-learning switch, in the order
// the line's conditions are tested.
struct DehummerStatusCase {
  bool on, training, data1, data2, continuous;
  const char* text;
};
inline constexpr DehummerStatusCase kDehummerStatusCases[] = {
    {false, true, true, true, false, "Off."},
    {true, true, true, true, false, "Training..."},
    {true, false, true, false, false,
     "No filter data, please train based on silence with ONLY the disturbing tones present."},
    {true, false, true, true, true, "Filtering based on continuous learning."},
    {true, false, true, true, false, "Filtering based on previous training."},
};

}  // namespace quillon
