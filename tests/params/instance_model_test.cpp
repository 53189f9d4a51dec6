#include <gtest/gtest.h>

#include "params/instance_session.h"
#include "params/model.h"
#include "params/tree/instance_model.h"
#include "params/tree/param_ids.h"

namespace {

// The start-up builds the whole tree into a fresh model bound to its
// session, and tears both down again without leaks (the test build runs
// under the address sanitizer).
TEST(InstanceModel, RegistersTheWholeTreeForTheFirstInstance) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  ASSERT_NE(instance.model, nullptr);
  ASSERT_NE(instance.session, nullptr);
  EXPECT_EQ(instance.session->getModel(), instance.model);
  EXPECT_TRUE(instance.session->singleInstance);
  EXPECT_GT(instance.model->count(), 1000);
  EXPECT_NE(instance.model->getParam(ID_BEGIN_ALLSETTINGS_END), nullptr);
  EXPECT_NE(instance.model->getParam(ID_OPEN_PHASE_EFFECTS), nullptr);
  destroyInstanceModel(instance);
  EXPECT_EQ(instance.model, nullptr);
}

TEST(InstanceModel, ALaterInstanceIsNotTheMainOne) {
  InstanceModel first = createInstanceModel(nullptr, 0);
  InstanceModel second = createInstanceModel(nullptr, 1);
  EXPECT_FALSE(second.session->singleInstance);
  EXPECT_LE(second.model->count(), first.model->count());
  destroyInstanceModel(second);
  destroyInstanceModel(first);
}

}  // namespace
