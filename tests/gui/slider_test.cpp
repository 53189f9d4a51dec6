/*
 * Sends pointer, wheel and key messages to a slider bound to a float parameter and checks value,
 * text entry, marker and painted pixels. Expected values are mostly computed, not written out: an
 * equal parameter receives the matching command, and the two floats are compared exactly, so both
 * must go through the same changes within a test. The slider has to be made and laid out before
 * points on its bar are computed. Modifiers, wheel deltas and the typed character live in the
 * global input state, so a test sets them before the message that reads them and lets go of held
 * keys before unrelated steps.
 */
#include "gui/toolkit/slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/remote_request.h"
#include "params/tree/param_ids.h"
#include "text_fixture.h"

namespace quillon {
namespace slider_test {
// Declared outside the unnamed namespace because the definition is in another source file; inside
// it, this would name a different function with internal linkage and the link would fail.
Parameter* addWheelArmingSetting(Model* model, uint8_t on);
}
namespace {

using text_test::TextWorld;

// A slider over a real parameter, and a twin of that parameter that the
// web protocol's commands drive: whatever the slider does must leave its
// parameter where the same command leaves the twin.
struct SliderWorld : TextWorld {
  // The member initializer needs the session to exist already, which the declaration order below
  // provides; the link back from session to model can only be set in the body.
  SliderWorld() : model(new Model(&session)) {
    session.model = model.get();
    installGlyphPagePainter();
    gain = makeGain(1);
    twin = makeGain(2);
  }
  // Both parameters differ in their id alone, so equal commands give bit-equal floats. The range
  // runs from -10 to 10 and starts at 0: a value of 5 sits at position (5 + 10) / 20 = 0.75, and
  // -5 at 0.25.
  PFloat* makeGain(int32_t id) {
    auto* p = new PFloat(model.get(), 8, 8, -10.0f, 10.0f, 1.0f, 0.0f, 1.0f, 1.0f, id, TYPE_FLOAT,
                         1, "Key", nullptr, nullptr, "Gain", "%.1f dB", 0, 0);
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  // Each call adds another setting to the model, so a test calls this once at most.
  void requireArming(uint8_t on) { slider_test::addWheelArmingSetting(model.get(), on); }
  // The parameter is passed twice, once through each base the slider works with: the formatter and
  // the control interface. The frame at the end lays the slider out, which onBar relies on because
  // it reads the bar's position and size.
  Slider& makeSlider() {
    Slider& s = make<Slider>({10, 10}, {200, 24}, U"Gain", true, static_cast<ValueFormatter*>(gain),
                             static_cast<ControlInterface*>(gain));
    s.applyAvailability(false);
    frame();
    slider = &s;
    return s;
  }
  // One message at a point; the parameter listener's refresh follows a
  // value change, as the frame does.
  int send(Point at, Msg code) {
    // Only a change of this parameter made by the message itself triggers the refresh. A test that
    // calls setValue directly must call refreshValue too, or the bar keeps its old position and
    // fill.
    const float before = gain->live;
    const int r = pointerAt(at, code);
    if (gain->live != before) slider->refreshValue();
    frame();
    return r;
  }
  // Keys go to the root without a point; which widget takes them depends on the hover, so a test
  // moves the pointer onto the slider first.
  int key(Msg code) {
    const float before = gain->live;
    const int r = root.handleMessage(static_cast<int>(code));
    if (gain->live != before) slider->refreshValue();
    frame();
    return r;
  }
  // The protocol's step (kind 2) and drag (kind 1) commands on the twin.
  void twinCommand(int32_t kind, float x, int32_t mode) {
    // The words are id, kind, the float's raw bits and mode. Copying the bits avoids a conversion
    // to integer: 1.0f travels as 0x3F800000. Mode 0 is the normal unit, 1 a single position step
    // and 2 the coarse unit.
    int32_t words[4] = {twin->id, kind, 0, mode};
    std::memcpy(&words[2], &x, sizeof x);
    RemoteRequest request;
    // A failed ASSERT returns from this helper only; the calling test goes on and its comparison
    // of the two values will probably fail as well.
    ASSERT_TRUE(twin->applyRemoteValue(&request, words, 4, nullptr));
  }
  // Moves the start of the hover back by one second (1,000,000,000 ns), so the rest period is over
  // without sleeping. Call it after the pointer has entered the bar.
  void rest() { slider->bar.hoverStart = monotonicRawNanos() - 1'000'000'000; }
  // The share is of the bar's whole width, cut to a whole pixel: 0.8 of a 150-pixel bar is pixel
  // 120. SliderBar has its own position, the value's place from 0 to 1, which hides the widget's
  // pixel position; hence the Widget:: qualifier.
  Point onBar(float share) const {
    const SliderBar& bar = slider->bar;
    return {bar.Widget::position.x + static_cast<int32_t>(share * static_cast<float>(bar.size.x)),
            bar.Widget::position.y + bar.size.y / 2};
  }
  // Sets the flag only and sends no message, so the key counts as held until it is cleared here.
  void hold(InputState::Modifier m, bool down) { inputState().modifierDown[m] = down; }

  // Declared before the model, so the session is constructed first and destroyed after it; the
  // model is given its address.
  InstanceSession session;
  std::unique_ptr<Model> model;
  PFloat* gain = nullptr;
  PFloat* twin = nullptr;
  Slider* slider = nullptr;
};

TEST(Slider, WheelStepsAsTheProtocolsStepCommandOnceThePointerRested) {
  SliderWorld world;
  world.makeSlider();
  const Point at = world.onBar(0.9f);
  inputState().scrollStep[1] = 1.0f;  // wheel up
  EXPECT_EQ(world.send(at, Msg::Wheel), 1);
  EXPECT_EQ(world.gain->live, 0.0f) << "a wheel turn right after the pointer came is swallowed";

  world.rest();
  inputState().scrollStep[1] = 1.0f;
  world.send(at, Msg::Wheel);
  world.twinCommand(2, 1.0f, 0);
  // Without this check the equality below would also hold if neither parameter had moved.
  EXPECT_NE(world.gain->live, 0.0f);
  EXPECT_EQ(world.gain->live, world.twin->live);
  EXPECT_EQ(inputState().scrollStep[1], 0.0f) << "the delta is consumed";

  // Shift: the coarse unit; the sideways wheel counts against the bar's axis.
  world.hold(InputState::ShiftLeft, true);
  inputState().scrollStep[0] = 1.0f;
  world.send(at, Msg::Wheel);
  world.twinCommand(2, -1.0f, 2);
  EXPECT_EQ(world.gain->live, world.twin->live);
  world.hold(InputState::ShiftLeft, false);

  // At the top further upward turns are dropped and the carry reset, so
  // the first turn down acts at once.
  world.gain->setValue(10.0f);
  // The commands are relative steps, so both parameters must start again from the same value.
  world.twin->setValue(10.0f);
  world.slider->refreshValue();
  for (int i = 0; i < 3; ++i) {
    inputState().scrollStep[1] = 1.0f;
    world.send(at, Msg::Wheel);
  }
  EXPECT_EQ(world.gain->live, 10.0f);
  // Had the three dropped turns been kept, a carry of 3 would remain and the following turn of -1
  // could be used up by it without moving the value.
  EXPECT_EQ(world.slider->bar.fraction, 0.0f);
  inputState().scrollStep[1] = -1.0f;
  world.send(at, Msg::Wheel);
  world.twinCommand(2, -1.0f, 0);
  EXPECT_LT(world.gain->live, 10.0f);
  EXPECT_EQ(world.gain->live, world.twin->live);

  // At the bottom a turn up acts.
  world.gain->setValue(-10.0f);
  world.twin->setValue(-10.0f);
  world.slider->refreshValue();
  inputState().scrollStep[1] = 1.0f;
  world.send(at, Msg::Wheel);
  world.twinCommand(2, 1.0f, 0);
  EXPECT_GT(world.gain->live, -10.0f);
  EXPECT_EQ(world.gain->live, world.twin->live);
}

TEST(Slider, WithMiddleClickArmingTheWheelWaitsForTheClickOrAModifier) {
  SliderWorld world;
  world.requireArming(1);
  world.makeSlider();
  const Point at = world.onBar(0.5f);
  world.send(at, Msg::PointerMove);
  // The rest comes after the move that starts the hover, so the missing middle click is the one
  // thing left to hold the wheel back.
  world.rest();
  inputState().scrollStep[1] = 1.0f;
  EXPECT_EQ(world.send(at, Msg::Wheel), 1);
  EXPECT_EQ(world.gain->live, 0.0f) << "resting is not enough";

  world.send(at, Msg::MiddlePress);
  inputState().scrollStep[1] = 1.0f;
  world.send(at, Msg::Wheel);
  world.twinCommand(2, 1.0f, 0);
  EXPECT_EQ(world.gain->live, world.twin->live);
  EXPECT_NE(world.gain->live, 0.0f);

  // Leaving disarms; a held modifier arms at once (Control: one position step).
  auto& elsewhere = world.make<widget_test::Leaf>({10, 100}, {50, 20});
  // A second widget that takes the hover, covering x 10 to 60 and y 100 to 120; the point (20,
  // 105) used below lies in it, so moving there makes the pointer leave the slider.
  elsewhere.enableHover();
  world.frame();
  world.send({20, 105}, Msg::PointerMove);
  world.send(at, Msg::PointerMove);
  EXPECT_FALSE(world.slider->bar.wheelArmed);
  const float armedBefore = world.gain->live;
  inputState().scrollStep[1] = 1.0f;
  world.send(at, Msg::Wheel);
  EXPECT_EQ(world.gain->live, armedBefore);
  world.hold(InputState::ControlRight, true);
  // The delta is assigned, not added, so whatever the refused turn left behind does not count.
  inputState().scrollStep[1] = 1.0f;
  world.send(at, Msg::Wheel);
  world.twinCommand(2, 1.0f, 1);
  EXPECT_EQ(world.gain->live, world.twin->live);
  world.hold(InputState::ControlRight, false);

  // The setting off: the rest rule again.
  world.model->getParam(PARAM_RequireActivateSliders)->available = false;
  // The setting's value is still 1; clearing its availability alone must bring back the rest rule.
  world.rest();
  inputState().scrollStep[1] = 1.0f;
  // The pointer enters, leaves and enters again so that the hover starts afresh under the changed
  // setting, and the rest that follows applies to this new hover.
  world.send(at, Msg::PointerMove);
  world.send({20, 105}, Msg::PointerMove);
  world.send(at, Msg::PointerMove);
  world.rest();
  world.send(at, Msg::Wheel);
  world.twinCommand(2, 1.0f, 0);
  EXPECT_EQ(world.gain->live, world.twin->live);
}

TEST(Slider, KeysAndTheKnobStepAsTheProtocolDoes) {
  SliderWorld world;
  Slider& s = world.makeSlider();
  const Point at = world.onBar(0.5f);
  world.key(Msg::Push);
  for (Msg code : {Msg::Right, Msg::Left, Msg::Up, Msg::Down, Msg::StepUp, Msg::Push, Msg::Return,
                   Msg::Compose, Msg::Char})
    EXPECT_EQ(world.key(code), 0) << "not hovered: " << static_cast<int>(code);
  EXPECT_EQ(world.gain->live, 0.0f);
  // On a hovered slider Return and Char open the text entry, so the visible page is checked as
  // well as the value.
  EXPECT_EQ(s.current, &s.row);
  world.send(at, Msg::PointerMove);
  struct Case {
    Msg code;
    bool control;
    float steps;
    int32_t mode;
  };
  // Control turns Left and Right into single position steps (mode 1), while Up stays coarse (mode
  // 2) with it held. The rows build on each other: neither parameter is reset in between.
  const Case cases[] = {{Msg::Right, false, 1, 0}, {Msg::Left, true, -1, 1}, {Msg::Up, false, 1, 2},
                        {Msg::Down, false, -1, 2}, {Msg::Right, true, 1, 1}, {Msg::Up, true, 1, 2}};
  for (const Case& c : cases) {
    world.hold(InputState::ControlLeft, c.control);
    EXPECT_EQ(world.key(c.code), 1);
    world.twinCommand(2, c.steps, c.mode);
    EXPECT_EQ(world.gain->live, world.twin->live) << static_cast<int>(c.code) << " " << c.control;
  }
  world.hold(InputState::ControlLeft, false);

  // The knob steps only after a push made the slider active.
  const float before = world.gain->live;
  EXPECT_EQ(world.key(Msg::StepUp), 0);
  EXPECT_EQ(world.gain->live, before);
  world.key(Msg::Push);
  EXPECT_TRUE(world.slider->bar.stateMask & kStatePressed) << "the active look";
  world.key(Msg::StepUp);
  world.twinCommand(2, 1.0f, 0);
  EXPECT_EQ(world.gain->live, world.twin->live);
  world.key(Msg::StepDown);
  world.key(Msg::StepDown);
  world.twinCommand(2, -1.0f, 0);
  world.twinCommand(2, -1.0f, 0);
  EXPECT_EQ(world.gain->live, world.twin->live);
  world.hold(InputState::ControlLeft, true);
  world.key(Msg::StepUp);
  world.twinCommand(2, 1.0f, 1);
  EXPECT_EQ(world.gain->live, world.twin->live) << "Control: one position step";
  world.hold(InputState::ControlLeft, false);
  // Push toggles: this one ends the active state, so the knob step after it must change nothing.
  world.key(Msg::Push);
  const float inactive = world.gain->live;
  world.key(Msg::StepUp);
  EXPECT_EQ(world.gain->live, inactive);
  // Leaving the slider ends the active state.
  world.key(Msg::Push);
  world.slider->bar.clearHover();
  EXPECT_FALSE(world.slider->bar.active);
  EXPECT_FALSE(world.slider->bar.stateMask & kStatePressed);

  // The step buttons step by one position, the same as mode 1.
  world.slider->stepUp();
  world.twinCommand(2, 1.0f, 1);
  EXPECT_EQ(world.gain->live, world.twin->live);
}

TEST(Slider, PressesAndDragsMoveTheValueAsTheProtocolsDragCommand) {
  SliderWorld world;
  Slider& s = world.makeSlider();
  SliderBar& bar = s.bar;
  ASSERT_GT(bar.size.x, 100);
  // The pointer's offset is divided by the track length, not by the widget's width that onBar
  // uses. The expected positions below use the same float arithmetic, as the results are compared
  // exactly.
  const float length = static_cast<float>(bar.barTrackLength());
  // A click on the empty track jumps there.
  const Point jump = world.onBar(0.8f);
  world.send(jump, Msg::PointerMove);
  EXPECT_EQ(world.send(jump, Msg::LeftPress), 1);
  const float o = static_cast<float>(jump.x - bar.Widget::position.x) / length;
  world.twinCommand(1, o, 0);
  EXPECT_EQ(world.gain->live, world.twin->live);
  EXPECT_NE(world.gain->live, 0.0f);
  EXPECT_FALSE(bar.stateMask & kStatePressed) << "a plain press shows the pointer, no drag look";
  world.send(jump, Msg::LeftRelease);
  // With Shift the jump lands on the coarse grid.
  world.hold(InputState::ShiftLeft, true);
  const Point coarse = world.onBar(0.93f);
  world.send(coarse, Msg::LeftPress);
  world.twinCommand(1, static_cast<float>(coarse.x - bar.Widget::position.x) / length, 2);
  EXPECT_EQ(world.gain->live, world.twin->live);
  world.send(coarse, Msg::LeftRelease);
  world.hold(InputState::ShiftLeft, false);

  // A press on the filled part never moves the value; dragging moves it by
  // the pointer's travel.
  const float grabbed = world.gain->live;
  // Three pixels inside the end of the fill, so the press grabs the filled part and not the empty
  // track, where it would jump.
  const Point inside{bar.Widget::position.x + bar.fillLength - 3, jump.y};
  world.send(inside, Msg::LeftPress);
  EXPECT_EQ(world.gain->live, grabbed);
  const float start = bar.position;
  world.send({inside.x - 40, inside.y}, Msg::LeftDrag);
  // The drag command takes an absolute position, so the travel is added to the position read after
  // the press. On a 160-pixel track, 40 pixels to the left would be -0.25.
  world.twinCommand(1, start - 40.0f / length, 0);
  EXPECT_EQ(world.gain->live, world.twin->live);
  world.send({inside.x - 40, inside.y}, Msg::LeftRelease);
  EXPECT_FALSE(inputState().pointerHeld);

  // Control: no jump, the pointer hides, and 0.01 of the range a pixel
  // from the value as it is, in single position steps.
  const float kept = world.gain->live;
  world.hold(InputState::ControlLeft, true);
  // This point lies on the empty track, where a press without Control would jump.
  const Point far = world.onBar(0.95f);
  world.send(far, Msg::LeftPress);
  EXPECT_EQ(world.gain->live, kept);
  EXPECT_TRUE(inputState().pointerHidden);
  EXPECT_TRUE(bar.stateMask & kStatePressed);
  // Control is released before the drag: the mode chosen at the press has to last until the button
  // goes up.
  world.hold(InputState::ControlLeft, false);
  const float from = bar.position;
  world.send({far.x + 100, far.y}, Msg::LeftDrag);
  // 100 pixels at 0.01 each make 1.0, the whole range, so the target is at or past the upper end
  // and the comparison also covers how both sides limit it.
  world.twinCommand(1, from + 1.0f, 1);
  EXPECT_EQ(world.gain->live, world.twin->live);
  EXPECT_NE(world.gain->live, kept);
  world.send({far.x + 100, far.y}, Msg::LeftRelease);
  EXPECT_FALSE(inputState().pointerHidden);
  EXPECT_FALSE(bar.stateMask & kStatePressed);
}

TEST(Slider, LongPressRightPressOrControlDuringADragSwitchToRelativeMode) {
  for (Msg code : {Msg::LongPress, Msg::RightPress, Msg::ControlDown}) {
    // A new world for each message starts the value at 0 again, in the middle of the range, which
    // leaves room for the drag.
    SliderWorld world;
    Slider& s = world.makeSlider();
    const Point at = world.onBar(0.5f);
    world.send(at, Msg::PointerMove);
    world.send(at, Msg::LeftPress);
    ASSERT_FALSE(inputState().pointerHidden);
    EXPECT_EQ(world.send(at, code), 1) << static_cast<int>(code);
    EXPECT_TRUE(inputState().pointerHidden) << static_cast<int>(code);
    const float from = s.bar.position;
    world.send({at.x + 5, at.y}, Msg::LeftDrag);
    // Five pixels at 0.01 each give 0.05 of the range, about 1 dB of the 20.
    world.twinCommand(1, from + 0.05f, 1);
    EXPECT_EQ(world.gain->live, world.twin->live) << static_cast<int>(code);
    world.send(at, Msg::LeftRelease);
  }
}

TEST(Slider, TypedValueGoesThroughTheParametersParser) {
  SliderWorld world;
  Slider& s = world.makeSlider();
  const Point at = world.onBar(0.3f);  // clear of the marker that shows later
  world.send(at, Msg::PointerMove);
  const Point rowSize = s.row.size;
  const int32_t pageWidth = s.row.fixedSize.x;
  EXPECT_EQ(world.key(Msg::Return), 1);
  EXPECT_EQ(s.current, &s.textEntry);
  // Both pages have the same width: the slider keeps its place.
  EXPECT_EQ(s.textEntry.fixedSize.x, pageWidth);
  EXPECT_EQ(s.textEntry.size.x, rowSize.x);
  EXPECT_TRUE(s.row.hidden);
  EXPECT_EQ(Slider::edited, &s);
  for (char32_t c : std::u32string(U"7.5")) {
    // The message carries no character of its own, so this must be set before each Char.
    inputState().lastTypedChar = c;
    world.key(Msg::Char);
  }
  world.key(Msg::Return);
  // The twin gets the same text through the parameter's own parser, so the entry may not parse or
  // round differently.
  world.twin->setFromLocalText("7.5", false);
  EXPECT_EQ(world.gain->live, world.twin->live);
  EXPECT_EQ(world.gain->live, 7.5f);
  EXPECT_EQ(s.current, &s.row) << "the edit's end shows the bar again";
  EXPECT_EQ(Slider::edited, nullptr);

  // Typing a character opens the entry with that character in it; a text
  // the parser refuses changes nothing and the entry says so.
  world.slider->refreshValue();
  world.frame();
  world.send(at, Msg::PointerMove);
  // The C library's strtof accepts this text as a number; the parameter has to refuse it all the
  // same.
  for (char32_t c : std::u32string(U"nan")) {
    inputState().lastTypedChar = c;
    world.key(Msg::Char);
  }
  EXPECT_EQ(s.textEntry.text, U"nan");
  world.key(Msg::Return);
  EXPECT_EQ(world.gain->live, 7.5f);
  EXPECT_NE(s.textEntry.refusal.find("nan"), std::string::npos);
  EXPECT_TRUE(s.textEntry.editing) << "the edit stays open";
  world.key(Msg::Escape);
  EXPECT_EQ(s.current, &s.row);
}

TEST(Slider, OneSliderEditsAtATime) {
  SliderWorld world;
  Slider& first = world.makeSlider();
  // Here the twin is simply the second slider's parameter. The slider is made directly because
  // makeSlider would bind it to the first parameter and redirect the world's slider pointer, which
  // onBar uses for the first press.
  Slider& second = world.make<Slider>({10, 60}, {200, 24}, U"Trim", false,
                                      static_cast<ValueFormatter*>(world.twin),
                                      static_cast<ControlInterface*>(world.twin));
  world.frame();
  inputState().modifierDown[InputState::AltLeft] = true;
  world.send(world.onBar(0.5f), Msg::LeftPress);
  EXPECT_EQ(first.current, &first.textEntry);
  EXPECT_EQ(world.gain->live, 0.0f) << "Alt + click does not press the bar";
  const Point other{second.bar.Widget::position.x + 50, second.bar.Widget::position.y + 4};
  // Alt is still held, so this press opens the second entry; that must end the first slider's
  // edit, since Slider::edited holds one slider at a time.
  world.send(other, Msg::LeftPress);
  inputState().modifierDown[InputState::AltLeft] = false;
  EXPECT_EQ(second.current, &second.textEntry);
  EXPECT_EQ(Slider::edited, &second);
  EXPECT_FALSE(first.textEntry.editing);
  EXPECT_EQ(first.current, &first.row);
}

TEST(Slider, StepButtonsHideOnceAvailabilityIsApplied) {
  SliderWorld world;
  // Built by hand because makeSlider applies the availability at once, and the buttons are to be
  // checked before that.
  Slider& s = world.make<Slider>({10, 10}, {200, 24}, U"Gain", true,
                                 static_cast<ValueFormatter*>(world.gain),
                                 static_cast<ControlInterface*>(world.gain));
  world.frame();
  EXPECT_FALSE(s.minusButton.effectivelyHidden);
  // The flag is set first; applyAvailability then carries it to the buttons, the bar and the value
  // text, where it shows as the toggled state bit.
  s.unavailable = 1;
  s.applyAvailability(false);
  EXPECT_TRUE(s.minusButton.hidden);
  EXPECT_TRUE(s.plusButton.hidden);
  EXPECT_TRUE(s.bar.stateMask & kStateToggled);
  EXPECT_TRUE(s.valueText.stateMask & kStateToggled);
  EXPECT_FALSE(s.caption->stateMask & kStateToggled) << "the caption follows the owner";
}

TEST(Slider, MarkerShowsWhileTheValueDiffersFromTheLoadedOne) {
  SliderWorld world;
  world.gain->storeLastLoaded(5.0f);
  Slider& s = world.makeSlider();
  s.refreshValue();
  world.frame();
  ASSERT_TRUE(static_cast<ControlInterface*>(world.gain)->showsLoadedMark());
  EXPECT_FALSE(s.marker->hidden);
  // The loaded value 5 gives 0.75. The marker is centred there: on a bar 120 pixels wide, a marker
  // 8 pixels wide would start at 120 * 0.75 - 4 = 86.
  const float r = world.gain->position(VARIANT_LOADED);
  EXPECT_EQ(s.marker->relativePosition.x,
            static_cast<int32_t>(std::lroundf(static_cast<float>(s.bar.size.x) * r -
                                              static_cast<float>(s.marker->prefSize.x) * 0.5f)));
  world.gain->setValue(5.0f);
  s.refreshValue();
  EXPECT_TRUE(s.marker->hidden);
  // The value leaves the loaded one again so that the marker is visible; its hiding below can then
  // come from the unavailability alone.
  world.gain->setValue(1.0f);
  s.refreshValue();
  EXPECT_FALSE(s.marker->hidden);
  s.unavailable = 1;
  s.applyAvailability(false);
  EXPECT_TRUE(s.marker->hidden) << "an unavailable slider shows no marker";
}

TEST(Slider, BarFillsUpToThePositionInItsPremultipliedColour) {
  SliderWorld world;
  Slider& s = world.makeSlider();
  Style look;
  // With background and frame fully transparent, the sampled pixels show just the fill or the root
  // behind it.
  look.backgroundOpacity = 0;
  look.frameOpacity = 0;
  look.text.base = 0x80FF4020u;
  s.bar.setStyle(&look);
  world.gain->setValue(5.0f);  // three quarters
  s.refreshValue();
  s.bar.invalidateRect(s.bar.outerRect);
  world.frame();
  const int32_t fill = s.bar.fillLength;
  EXPECT_EQ(fill, static_cast<int32_t>(std::floor(s.bar.barTrackLength() * 0.75)));
  // 0x80 over the black root: each channel times (0x80 + 1) / 256.
  const auto expected = [](uint32_t c) { return (0x81u * c) >> 8; };
  // Worked out: 0xFF becomes 129 * 255 >> 8 = 0x80, 0x40 becomes 0x20 and 0x20 becomes 0x10, so
  // the colour is 0x80802010.
  const uint32_t want = 0x80u << 24 | expected(0xFF) << 16 | expected(0x40) << 8 | expected(0x20);
  const int32_t y = s.bar.Widget::position.y + s.bar.size.y / 2;
  // The samples are the last filled column and one two columns further right, leaving out the
  // column directly at the edge.
  const uint32_t inside = world.pixel(s.bar.Widget::position.x + fill - 1, y);
  const uint32_t beyond = world.pixel(s.bar.Widget::position.x + fill + 1, y);
  // The root is opaque black, so the blend leaves the premultiplied colour
  // with a full alpha.
  EXPECT_EQ(inside & 0x00FFFFFFu, want & 0x00FFFFFFu);
  EXPECT_NE(beyond & 0x00FFFFFFu, want & 0x00FFFFFFu);
  world.gain->setValue(-5.0f);  // a quarter
  s.refreshValue();
  // 0.25 is exact in binary floating point, so plain equality works here.
  EXPECT_EQ(s.bar.position, 0.25f);
  EXPECT_EQ(s.bar.fillLength, static_cast<int32_t>(std::floor(s.bar.barTrackLength() * 0.25)));
}

}  // namespace
}  // namespace quillon
