/*
 * Tests sliders bound to numeric parameters: dragging, changes from other threads, accepted kinds
 * and unlinking. NumericWorld joins a bare session and model, adds items to it and places sliders
 * of a fixed size. A drag sets the item's live value, and refresh applies the queued changes so
 * that the bar and the value text follow.
 */
#include "gui/widgets/numeric_slider.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "params/messages/queued_changes.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/remote_request.h"
#include "params/texts/utf.h"
#include "text_fixture.h"
#include "widgets_bool_items.h"

namespace quillon {
namespace {

// Numeric controls over a model with real items, refreshed as the frame
// step refreshes them: through the instance's change list only.
struct NumericWorld : text_test::TextWorld {
  NumericWorld() : model(new Model(&session)) {
    session.model = model.get();
    installGlyphPagePainter();
  }
  // The base class holds the widgets and would destroy them after the model, so they are cleared
  // while their items still exist.
  ~NumericWorld() {
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
  }
  template <class P>
  P* add(P* p) {
    // Construction is finished before the model gets the item, and the concrete type is returned
    // so that a slider template can be deduced from it.
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  PFloat* gain(int32_t id) {
    return add(new PFloat(model.get(), 8, 8, -10.0f, 10.0f, 1.0f, 0.0f, 1.0f, 1.0f, id, TYPE_FLOAT,
                          1, "Key", nullptr, nullptr, "Gain", "%.1f dB", 0, 0));
  }
  template <class P>
  NumericSlider<P>& slider(P* p, Parameter* owner = nullptr) {
    NumericSlider<P>& s = make<NumericSlider<P>>({10, 10}, {200, 24}, p, owner);
    frame();
    return s;
  }
  void refresh() {
    std::vector<Parameter*> changed;
    applyQueuedChanges(session, changed, 1);
    frame();
  }
  std::u32string valueText(Slider& s) const { return s.valueText.text; }

  InstanceSession session;
  std::unique_ptr<Model> model;
};

TEST(NumericSlider, DragMovesTheValueMonotonicallyAndEndsWhereTheProtocolsDragDoes) {
  NumericWorld w;
  PFloat* item = w.gain(1);
  // Same range and step as the dragged item, so the protocol's way of setting a position can be
  // compared with the drag.
  PFloat* twin = w.gain(2);
  FloatSlider& s = w.slider(item);
  SliderBar& bar = s.bar;
  const float length = static_cast<float>(bar.barTrackLength());
  ASSERT_GT(length, 100.0f);
  // The qualified name is needed because the bar has a position of its own, the value's place on
  // the track, which hides the widget's coordinates.
  const int32_t y = bar.Widget::position.y + bar.size.y / 2;
  const Point grab{bar.Widget::position.x + bar.fillLength - 3, y};
  w.pointerAt(grab, Msg::PointerMove);
  w.pointerAt(grab, Msg::LeftPress);
  // Read after the press, so that any shift caused by grabbing the bar is part of the starting
  // point.
  const float start = bar.position;
  float last = item->live;
  for (int dx = 10; dx <= 60; dx += 10) {
    w.pointerAt({grab.x + dx, y}, Msg::LeftDrag);
    w.refresh();
    EXPECT_GT(item->live, last) << dx;
    last = item->live;
  }
  w.pointerAt({grab.x + 60, y}, Msg::LeftRelease);
  w.refresh();
  int32_t words[4] = {twin->id, 1, 0, 0};
  // The 60 pixels dragged, as a share of the track: on a track of 150 pixels this adds 0.4 to the
  // start.
  const float to = start + 60.0f / length;
  // Copies the float's bits into the integer word, where a plain assignment would convert the
  // number and lose the fraction.
  std::memcpy(&words[2], &to, sizeof to);
  RemoteRequest request;
  ASSERT_TRUE(twin->applyRemoteValue(&request, words, 4, nullptr));
  // Exact equality is intended: both ways have to round to the same step of the item.
  EXPECT_EQ(item->live, twin->live);
  // The value text the refresh put up is the item's own text of it.
  std::u32string expected;
  utf8ToUtf32String(expected, item->formatValue(0, item->live));
  EXPECT_EQ(w.valueText(s), expected);
}

TEST(NumericSlider, SetterOnAnotherThreadShowsAtTheNextRefreshAndTheBarClamps) {
  NumericWorld w;
  PInt* count = w.add(new PInt(w.model.get(), 8, 8, 1, TYPE_INT, 0, 100, 1, 50, "Key", nullptr,
                               nullptr, "Count", "%d"));
  IntSlider& s = w.slider(count);
  const std::u32string before = w.valueText(s);
  EXPECT_EQ(before, U"50");
  std::thread([count] { count->setValue(75); }).join();
  // The thread has finished and the value is 75 already, but the text may change only on the
  // frame's own refresh.
  EXPECT_EQ(w.valueText(s), before) << "nothing before the frame's refresh";
  w.refresh();
  EXPECT_EQ(w.valueText(s), U"75");
  // 75 in a range from 0 to 100 lies at 0.75 of the track.
  EXPECT_FLOAT_EQ(s.bar.position, 0.75f);
}

TEST(NumericSlider, EachControlShowsOnlyItsKinds) {
  NumericWorld w;
  PFloat* plain = w.gain(1);
  auto* db = w.add(new PFloatDb(w.model.get(), 8, 8, -20.0f, 0.0f, 1.0f, -6.0f, 1.0f, 0.0f, 1.0f, 2,
                                1, "Key", nullptr, nullptr, "Level", "%.1f dB"));
  // The plain float control takes each float kind; a dB control not a
  // plain float.
  EXPECT_EQ(w.slider(plain).parameter(), plain);
  // The template argument is given by hand, since deduction would pick the dB slider for this
  // item.
  EXPECT_EQ(w.slider<PFloat>(db).parameter(), db);
  EXPECT_TRUE(FloatDbSlider::acceptsKind(TYPE_FLOATDB));
  EXPECT_FALSE(FloatDbSlider::acceptsKind(TYPE_FLOAT));
  for (int32_t kind : {TYPE_DEC, TYPE_HEX, TYPE_INT, TYPE_LISTMANAGER})
    EXPECT_TRUE(IntSlider::acceptsKind(kind)) << kind;
  EXPECT_FALSE(IntSlider::acceptsKind(TYPE_FLOAT));
  EXPECT_FALSE(TiltSlider::acceptsKind(TYPE_FLOAT));
}

TEST(NumericSlider, OwnerSwitchOffGreysTheCaptionAndTheListenerLeavesFirst) {
  NumericWorld w;
  PFloat* item = w.gain(1);
  Parameter* owner = widgets_test::addBoolItem(w.model.get(), 2, "On");
  FloatSlider& s = w.slider(item, owner);
  EXPECT_EQ(item->shownWidgetCount, 1);
  EXPECT_TRUE(owner->bound);

  owner->setEnabled(false);
  w.refresh();
  // The owner's state is kept apart from the item's: only the caption greys, and the bar stays as
  // it was because the item itself is enabled.
  EXPECT_EQ(s.ownerUnavailable, 1);
  EXPECT_EQ(s.unavailable, 0);
  EXPECT_TRUE(s.caption->stateMask & kStateToggled);
  EXPECT_FALSE(s.bar.stateMask & kStateToggled);

  w.root.removeChild(&s, true);
  w.owned.clear();
  EXPECT_EQ(item->shownWidgetCount, 0);
  EXPECT_FALSE(item->bound);
  EXPECT_FALSE(owner->bound);
  EXPECT_EQ(w.session.boundCount, 0u);
  // An item with no widget bound to it queues nothing when set, so an empty change list confirms
  // that the slider's link is gone.
  item->setValue(3.0f);
  EXPECT_TRUE(w.session.changeList.empty());
}

}  // namespace
}  // namespace quillon
