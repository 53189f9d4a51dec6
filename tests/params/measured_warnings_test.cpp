/*
 * Feeds words of measured flags to followMeasuredWarnings and checks whether the warning each case
 * names is visible in two views. Every case gets a fresh model, and its steps run in order on that
 * model, so what one step leaves behind (a closed window, a changed choice, the last flags) is the
 * starting point of the next. The second test builds the start-up model instead and searches the
 * text of its no input warning.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "params/instance_model.h"
#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"
#include "processing/display/meter_tick.h"

namespace quillon {

namespace {

// The clock stands still, so nothing a warning derives from the time can differ between runs.
int32_t fixedNow() { return 5000; }

// A model holding the warnings the meters raise, each with its linked
// choice, registered as the menu registers them.
struct WarningsModel {
  struct Item {
    int32_t warning, choice;
  };
  static constexpr Item kItems[] = {
      {PARAM_WARNING_LOWINPU, PARAM_lowinput_warning_dontshow},
      {PARAM_WARNING_AGC, PARAM_agclevel_warning_dontshow},
      {PARAM_WARNING_NOISEGA, PARAM_noisegate_warning_dontshow},
      {PARAM_WARNING_BS412AC, PARAM_bs412action_warning_dontshow},
      {PARAM_WARNING_HIGHCPU, PARAM_toohighcpu_warning_dontshow},
      {PARAM_WARNING_NOINPUT, PARAM_no_input_warning_dontshow},
      {PARAM_WARNING_NORBUFF, PARAM_buffer_normal_failed_warning_dontshow},
      {PARAM_WARNING_FM_BUFF, PARAM_buffer_fm_failed_warning_dontshow},
  };

  // The session needs its pointer to the model before the loop registers anything. In the loop
  // each choice is built before its warning, because the PWarning constructor takes the choice's
  // pointer.
  WarningsModel() : model(new Model(&session)) {
    session.model = model.get();
    for (const Item& item : kItems) {
      auto* choice = add(new PEnum(model.get(), 2, 2, item.choice, nullptr, 0, 24, 0, "Dont",
                                   nullptr, nullptr, "Choice", 0));
      auto* warning =
          add(new PWarning(model.get(), 2, 2, item.warning, choice, "Title", "Text", true));
      warning->clock = fixedNow;
    }
  }
  template <typename P>
  P* add(P* p) {
    // Construction is finished before the model can hand the item out. Passing the present count
    // as the index appends the item, so the list order is choice, warning, choice, warning.
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  // The cast yields null for an unknown id as well as for an item of another type, which the test
  // body checks before it uses the pointer.
  PWarning* warning(int32_t id) { return dynamic_cast<PWarning*>(model->getParam(id)); }
  PEnum* choice(int32_t id) { return dynamic_cast<PEnum*>(model->getParam(id)); }

  // Declared before the model, so it exists when the model's constructor takes its address and is
  // destroyed after the model.
  InstanceSession session;
  std::unique_ptr<Model> model;
};

}  // namespace

// Each step hands the model a flag word (after an operator's action), then
// reads whether the warning shows, in the window's view and a browser's.
TEST(MeasuredWarnings, EachWarningFollowsItsFlag) {
  // The action of a step is carried out before its flag word is handed over, so the expected
  // visibility is the result of both.
  enum Action { kNone, kOperatorCloses, kDontWarnAgain, kWarnAgain };
  struct Step {
    Action action;
    uint32_t flags;
    bool shown;
  };
  struct Case {
    const char* name;
    int32_t warning;
    std::vector<Step> steps;
  };
  const uint32_t noInput = kWarningFlagNoInput, cpu = kWarningFlagProcessorLoad;
  // A step with an unchanged word matters as much as a change. In the operator's case the second
  // word still has the no input bit set, so the warning must stay closed; only the 0 followed by
  // the bit again counts as a new raise.
  const Case cases[] = {
      {"no input shown while set, hidden once clear",
       PARAM_WARNING_NOINPUT,
       {{kNone, 0, false}, {kNone, noInput, true}, {kNone, noInput, true}, {kNone, 0, false}}},
      {"CPU load likewise", PARAM_WARNING_HIGHCPU, {{kNone, cpu, true}, {kNone, 0, false}}},
      {"low input, AGC, noise gate and BS412 each on their bit",
       PARAM_WARNING_AGC,
       {{kNone, kWarningFlagLowInput | kWarningFlagNoiseGate | kWarningFlagBs412, false},
        {kNone, kWarningFlagAgc, true},
        {kNone, kWarningFlagLowInput, false}}},
      {"another flag's change leaves a shown warning alone",
       PARAM_WARNING_NOINPUT,
       {{kNone, noInput, true}, {kNone, noInput | cpu, true}, {kNone, noInput, true}}},
      {"closed by the operator: stays closed while the flag holds, shows at the next raise",
       PARAM_WARNING_NOINPUT,
       {{kNone, noInput, true},
        {kOperatorCloses, noInput, false},
        {kNone, 0, false},
        {kNone, noInput, true}}},
      {"don't warn me again: never shown",
       PARAM_WARNING_LOWINPU,
       {{kDontWarnAgain, kWarningFlagLowInput, false},
        {kNone, 0, false},
        {kNone, kWarningFlagLowInput, false}}},
      {"warn me again: shown at the next raise",
       PARAM_WARNING_NOISEGA,
       {{kDontWarnAgain, kWarningFlagNoiseGate, false},
        {kWarnAgain, 0, false},
        {kNone, kWarningFlagNoiseGate, true}}},
      {"an output buffer's warning is shown, not hidden by its flag",
       PARAM_WARNING_NORBUFF,
       {{kNone, kWarningFlagOutputBuffer0, true}, {kNone, 0, true}}},
      {"the FM output buffer's on the next bit",
       PARAM_WARNING_FM_BUFF,
       {{kNone, kWarningFlagOutputBuffer0, false}, {kNone, kWarningFlagOutputBuffer1, true}}},
  };
  for (const Case& c : cases) {
    // A new model per case keeps a closed warning or a stored choice from reaching the next case.
    WarningsModel m;
    PWarning* warning = m.warning(c.warning);
    ASSERT_NE(warning, nullptr) << c.name;
    int32_t step = 0;
    for (const Step& s : c.steps) {
      if (s.action == kOperatorCloses) warning->setVisibleInView(kAllViews, false);
      // Value 4 of the linked choice silences the warning and value 0 lets it show again, as the
      // two cases that use these actions expect.
      if (s.action == kDontWarnAgain) warning->linkedChoice->setValue(4);
      if (s.action == kWarnAgain) warning->linkedChoice->setValue(0);
      m.model->followMeasuredWarnings(s.flags);
      // A warning closed in all views must be hidden in both of these, and a raised one must show
      // in both.
      for (int32_t view : {0, 3})
        EXPECT_EQ(warning->visible.test(view), s.shown)
            << c.name << ", step " << step << ", view " << view;
      ++step;
    }
  }
}

// The no audio warning advises what this program reads on Linux (a sound
// card through ALSA, JACK, a file or stream through FFmpeg), not desktop
// player plug-ins or another system's virtual cable drivers.
TEST(NoAudioWarning, AdvisesThisProgramsInputs) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  auto* warning = dynamic_cast<PWarningBase*>(instance.model->getParam(PARAM_WARNING_NOINPUT));
  ASSERT_NE(warning, nullptr);
  // This is a reference into the warning, so it can be used only until the model is destroyed at
  // the end of the test.
  const std::string& text = warning->message;
  for (const char* named : {"ALSA", "JACK", "FFmpeg", "I/O -> Sound cards -> Input"})
    EXPECT_NE(text.find(named), std::string::npos) << named;
  // The search is case-sensitive, and the blanks around the last entry make it match a separate
  // word and not letters inside a longer one.
  for (const char* foreign : {"Winamp", "VST", "Virtual Audio Cable", "VB Cable", " pc "})
    EXPECT_EQ(text.find(foreign), std::string::npos) << foreign;
  destroyInstanceModel(instance);
}

}  // namespace quillon
