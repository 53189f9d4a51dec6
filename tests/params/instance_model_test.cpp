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
#include "params/tree/id_names.h"
#include "params/tree/instance_model.h"
#include "params/tree/param_ids.h"
#include "params/valued.h"
#include "settings/new_record_value.h"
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

// The factory-default presets are the items' factory values. Every item
// whose field a new processing record starts away from zero (the levels,
// limits, speeds and band frequencies of the dynamics stages, which the
// record's zero would leave below their ranges) starts there as well, so a
// stage switched on from the factory defaults runs on those values.
TEST(InstanceModel, FactoryValuesAreTheNewRecordsStartValues) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  Model& model = *instance.model;
  int32_t checked = 0;
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* item = model.at(i);
    const double start = newRecordValue(paramIdName(item->id));
    if (start == 0.0) continue;
    item->restoreVariant(-1, VARIANT_FACTORY_COPY, 0);
    double value;
    if (auto* real = dynamic_cast<ValuedParameter<float>*>(item)) {
      value = real->getValue(5);
    } else if (auto* whole = dynamic_cast<ValuedParameter<int32_t>*>(item)) {
      value = whole->getValue(5);
    } else if (auto* flag = dynamic_cast<ValuedParameter<uint8_t>*>(item)) {
      value = flag->getValue(5);
    } else {
      continue;
    }
    ++checked;
    EXPECT_EQ(value, static_cast<double>(static_cast<float>(start))) << paramIdName(item->id);
  }
  // Multiband 1's and the AGC's levels and bands at least.
  EXPECT_GT(checked, 100);
  destroyInstanceModel(instance);
}

// The dynamics stages' settings (multibands, natural dynamics, Auto EQ, the
// AGCs, the single-band compressors) start inside their ranges or at a
// value their item names ("off", "unlimited"): below its range a level,
// threshold or speed leaves the stage silent or stuck.
TEST(InstanceModel, DynamicsStagesStartInsideTheirRanges) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  Model& model = *instance.model;
  const std::string prefixes[] = {"PARAM_Multiband3_",      "PARAM_Multiband4",  "PARAM_Multiband5",
                                  "PARAM_NATURALDYNAMICS_", "PARAM_Expander_",   "PARAM_NCME_",
                                  "PARAM_MULTIBAND3_MIC_",  "PARAM_AGC2",        "PARAM_Dualband",
                                  "PARAM_Singleband1_",     "PARAM_Singleband2_"};
  int32_t checked = 0;
  for (int32_t i = 0; i < model.count(); ++i) {
    auto* item = dynamic_cast<PFloat*>(model.at(i));
    if (item == nullptr) continue;
    const std::string name = paramIdName(item->id);
    bool ours = false;
    for (const std::string& p : prefixes) ours = ours || name.rfind(p, 0) == 0;
    // The side-chain equalisers' points belong to their curves.
    if (!ours || name.find("_PEQ_") != std::string::npos) continue;
    item->restoreVariant(-1, VARIANT_FACTORY_COPY, 0);
    const float v = item->getValue(5);
    const bool named = (item->lowText != nullptr && v == item->lowSpecialValue) ||
                       (item->highText != nullptr && v == item->highSpecialValue);
    ++checked;
    EXPECT_TRUE(named || (v >= item->minimum && v <= item->maximum))
        << name << " starts at " << v << ", range " << item->minimum << " .. " << item->maximum;
  }
  EXPECT_GT(checked, 1000);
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
