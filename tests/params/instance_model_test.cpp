#include <gtest/gtest.h>

#include <string>

#include "params/float_params.h"
#include "params/instance_session.h"
#include "params/int_params.h"
#include "params/model.h"
#include "params/passes/pass_driver.h"
#include "params/remote_request.h"
#include "params/switches.h"
#include "params/text_params.h"
#include "params/tree/instance_model.h"
#include "params/tree/param_ids.h"
#include "settings/processing_settings.h"

namespace quillon {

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

// Passwords, keys and tokens are entered masked: no view, widget record or
// "/json" reply shows their text, while the settings file keeps it.
TEST(InstanceModel, SecretTextsAreNeverShownButSaved) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  for (int32_t id : {PARAM_STREAMOUTPUT_PASSWORD, PARAM_PASSWORD_JSON_TOKEN}) {
    auto* text = dynamic_cast<PString*>(instance.model->getParam(id));
    ASSERT_NE(text, nullptr) << id;
    ASSERT_TRUE(text->setText("hunter2x"));
    EXPECT_EQ(std::string(text->variantText(0, 5)).find("hunter2x"), std::string::npos) << id;
    RemoteRequest request{2};
    std::string reply;
    text->writeJson(&request, reply);
    EXPECT_EQ(reply.find("hunter2x"), std::string::npos) << id;
    int16_t out[512] = {};
    int32_t pos = 0;
    RecordContext context;
    context.sendAll = true;
    text->appendChangedValue(&request, &context, out, &pos);
    std::string words;
    for (int32_t k = 0; k < pos; ++k) words += static_cast<char>(out[k] & 0xFF);
    words += '|';
    for (int32_t k = 0; k < pos; ++k) words += static_cast<char>((out[k] >> 8) & 0xFF);
    EXPECT_EQ(words.find("hunter2x"), std::string::npos) << id;
    EXPECT_EQ(words.find("hne2"), std::string::npos) << id;  // packed two characters a word
    if (text->saved)
      EXPECT_NE(std::string(text->settingValueText(0, 0)).find("hunter2x"), std::string::npos)
          << id;
  }
  destroyInstanceModel(instance);
}

// The passes are installed: a value copied to the settings record by pass B
// comes back through pass A.
TEST(InstanceModel, InstallsThePassesOverItsOwnSettingsRecord) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  ASSERT_NE(instance.passes, nullptr);
  ASSERT_TRUE(instance.model->passes.copyValuesToProcessing);
  ASSERT_TRUE(instance.model->passes.copyValuesFromProcessing);
  auto* frequency = dynamic_cast<PFloat*>(instance.model->getParam(PARAM_Llb_PEQ_Frequency_0));
  ASSERT_NE(frequency, nullptr);
  frequency->setValue(1234.0f);
  instance.model->passes.copyValuesToProcessing(*instance.model);
  EXPECT_FLOAT_EQ(instance.settings->PARAM_Llb_PEQ_Frequency_0, 1234.0f);
  frequency->setValue(50.0f);
  instance.model->passes.copyValuesFromProcessing(*instance.model);
  EXPECT_FLOAT_EQ(frequency->getValue(5), 1234.0f);
  destroyInstanceModel(instance);
}

// A CPU affinity mask keeps the cores above the 32nd through both passes.
TEST(InstanceModel, AffinityMasksKeepAllSixtyFourBits) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  auto* mask = dynamic_cast<PHex*>(instance.model->getParam(PARAM_CPU_AFFINITY_INPUT));
  ASSERT_NE(mask, nullptr);
  const int64_t cores = 0x0000000F00000003LL;
  mask->setValue(cores);
  ASSERT_EQ(mask->getValue(5), cores);
  instance.model->passes.copyValuesToProcessing(*instance.model);
  EXPECT_EQ(instance.settings->PARAM_CPU_AFFINITY_INPUT, static_cast<uint64_t>(cores));
  mask->setValue(int64_t{1});
  instance.model->passes.copyValuesFromProcessing(*instance.model);
  EXPECT_EQ(mask->getValue(5), cores);
  destroyInstanceModel(instance);
}

// A factory default from the table is set after registration and leaves the
// live value (0 here: no processing object supplies it) as it was.
TEST(InstanceModel, FactoryDefaultsLeaveTheLiveValue) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  auto* phase = dynamic_cast<PBool*>(instance.model->getParam(PARAM_AllPhase_Enabled));
  ASSERT_NE(phase, nullptr);
  EXPECT_EQ(phase->getValue(3), 1);
  EXPECT_EQ(phase->getValue(5), 0);
  destroyInstanceModel(instance);
}

TEST(InstanceModel, ALaterInstanceIsNotTheMainOne) {
  InstanceModel first = createInstanceModel(nullptr, 0);
  InstanceModel second = createInstanceModel(nullptr, 1);
  EXPECT_FALSE(second.session->singleInstance);
  // The passes read the same edition and instance as the registration.
  EXPECT_TRUE(first.passes->reads.f.mainInstance);
  EXPECT_FALSE(second.passes->reads.f.mainInstance);
  EXPECT_LE(second.model->count(), first.model->count());
  destroyInstanceModel(second);
  destroyInstanceModel(first);
}

}  // namespace

}  // namespace quillon
