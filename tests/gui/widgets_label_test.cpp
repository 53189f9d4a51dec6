/*
 * Checks how a label takes its text, suppression, greying and search mark from the parameters
 * bound to it. LabelWorld joins a bare session and model, and bindTextToParam links label and
 * parameter. Parameter setters take effect on the label when refresh applies the queued changes
 * and runs a frame.
 */
#include "gui/widgets/bound_label.h"

#include <memory>
#include <mutex>
#include <vector>

#include "params/messages/queued_changes.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "text_fixture.h"
#include "widgets_bool_items.h"

namespace quillon {
namespace {

struct LabelWorld : text_test::TextWorld {
  LabelWorld() : model(new Model(&session)) { session.model = model.get(); }
  // The widgets are held by the base class, which is destroyed after this struct's members. They
  // are cleared here so that they can still unlink from a living model and session.
  ~LabelWorld() {
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
  }
  Parameter* item(const char* name) {
    return widgets_test::addBoolItem(model.get(), nextId++, name);
  }
  BoundLabel& label() {
    BoundLabel& l = make<BoundLabel>({10, 10}, {kNotFixed, kNotFixed}, 0);
    frame();
    return l;
  }
  void refresh() {
    std::vector<Parameter*> changed;
    applyQueuedChanges(session, changed, 1);
    frame();
  }

  // Declared before the model, which is given its address and is destroyed first.
  InstanceSession session;
  std::unique_ptr<Model> model;
  int32_t nextId = 1;
};

TEST(BoundLabel, ShowsTheFirstAvailableParameterAndHidesWithoutOne) {
  LabelWorld w;
  Parameter* first = w.item("Bass Clipper");
  Parameter* second = w.item("Stereo Enhancer");
  first->setAvailable(false);
  BoundLabel& l = w.label();
  bindTextToParam(l, first);
  EXPECT_TRUE(l.suppressed) << "its only parameter is not in the view";
  bindTextToParam(l, second);
  EXPECT_FALSE(l.suppressed);
  EXPECT_EQ(l.text, U"Stereo Enhancer");

  // Both parameters are available now, and the one bound first wins, so the text moves back from
  // the second to the first.
  first->setAvailable(true);
  w.refresh();
  EXPECT_EQ(l.text, U"Bass Clipper");

  // Both gone: hidden; back with a new name: the new name at once.
  first->setAvailable(false);
  second->setAvailable(false);
  w.refresh();
  EXPECT_TRUE(l.suppressed);
  second->setName("Stereo Width");
  second->setAvailable(true);
  w.refresh();
  EXPECT_FALSE(l.suppressed);
  EXPECT_EQ(l.text, U"Stereo Width");

  // Greyed with the shown parameter's enabled flag.
  second->setEnabled(false);
  w.refresh();
  EXPECT_TRUE(l.stateMask & kStateToggled);
}

TEST(BoundLabel, UnboundLabelKeepsItsTextAndStaysShown) {
  LabelWorld w;
  BoundLabel& l = w.label();
  l.setText(U"Output");
  // A null parameter adds no link, so the text set by hand stays and the label is not suppressed
  // for want of a parameter.
  bindTextToParam(l, nullptr);
  w.frame();
  EXPECT_FALSE(l.suppressed);
  EXPECT_EQ(l.text, U"Output");
}

TEST(BoundLabel, SearchMarksOnlyWhileTheTextIsNotEmpty) {
  LabelWorld w;
  Parameter* p = w.item("Stereo Enhancer");
  BoundLabel& l = w.label();
  bindTextToParam(l, p);
  // "bass" does not occur in "Stereo Enhancer", while "enhan" does once case is ignored.
  w.session.setSearchText(0, "bass");
  w.refresh();
  EXPECT_FALSE(l.searchHit);
  w.session.setSearchText(0, "enhan");
  w.refresh();
  EXPECT_TRUE(l.searchHit);
  w.session.setSearchText(0, "");
  w.refresh();
  EXPECT_FALSE(l.searchHit);
}

TEST(BoundLabel, EveryLinkLeavesItsParameterWithTheLabel) {
  LabelWorld w;
  Parameter* a = w.item("A");
  Parameter* b = w.item("B");
  BoundLabel& l = w.label();
  bindTextToParam(l, a);
  bindTextToParam(l, b);
  EXPECT_EQ(w.session.boundCount, 2u);
  // Taking the label out of the root does not destroy it; clearing the owned list does, and that
  // must drop both links.
  w.root.removeChild(&l, true);
  w.owned.clear();
  EXPECT_FALSE(a->bound);
  EXPECT_FALSE(b->bound);
  EXPECT_EQ(a->shownWidgetCount + b->shownWidgetCount, 0);
}

}  // namespace
}  // namespace quillon
