/*
 * Gives the parameter tests a session and a model wired to each other, and a listener that logs
 * refresh calls as words. A test hands new items to add, which finishes and registers them, then
 * changes them and looks at the item, the session or the listener's events.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/param_listener.h"
#include "params/objects/parameter.h"

namespace quillon {

// A session with its model; items are registered in order.
class ParamsFixture : public testing::Test {
 protected:
  ParamsFixture() : model(new Model(&session)) { session.model = model.get(); }

  template <typename P>
  P* add(P* p) {
    // An item is finished before it is registered. The index is the current count, so items stand
    // in the order of the add calls.
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }

  // Declared before model, which takes its address and is destroyed first.
  InstanceSession session;
  std::unique_ptr<Model> model;
};

// A listener that records what it was told.
class RecordingListener : public ParamListener {
 public:
  explicit RecordingListener(Parameter* p, Parameter* owner = nullptr) : param(p), owner(owner) {}
  Parameter* parameter() override { return param; }
  Parameter* ownerParameter() override { return owner; }
  void refreshData() override { events.push_back("data"); }
  void refreshCaption() override { events.push_back("caption"); }
  void refreshValue() override { events.push_back("value"); }
  void refreshEditable(bool e) override { events.push_back(e ? "editable" : "readonly"); }
  void refreshSearch(const std::u32string&, bool hit) override {
    events.push_back(hit ? "hit" : "miss");
  }
  // Kept as the latest state and not logged in events.
  void setHidden(bool h) override { hidden = h; }
  void refreshEnabled() override { events.push_back("enabled"); }

  Parameter* param;
  Parameter* owner;
  std::vector<std::string> events;
  bool hidden = false;
};

}  // namespace quillon
