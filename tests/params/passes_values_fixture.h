/*
 * Gives each test a fresh instance whose outside calls land in a recording fake, with both passes
 * already run once. A test changes items through item() or fields in in.settings, then runs
 * passB() to carry items into the settings or passA() for the reverse. It then checks the items,
 * the settings or what the fake recorded.
 */
#pragma once
// An instance with the whole tree registered and fake outside services for
// the value passes A and B.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dehummers.h"
#include "params/instance_model.h"
#include "params/model/model.h"
#include "params/passes/pass_driver.h"
#include "params/tree/value_services.h"
#include "settings/processing_settings.h"

namespace quillon {

struct FakeValueServices : ValueServices {
  const char* uptimeText() override { return "day 3, 04:05:06"; }
  void requestTranslation(const char* language) override { translations.push_back(language); }
  void applyCpuPreset() override { ++presets; }
  void applyCpuPreference(bool changed) override { preferences.push_back(changed); }
  PtpClockReading ptpClock() override { return clock; }
  bool hasMpxOutput() override { return true; }
  void randomizeStreamIds() override { ++randomized; }
  void setProtectionKey(const char* key) override { keys.push_back(key); }
  // Writes both outputs even when it returns false; by default that is -1 for each.
  bool bitRates(float& average, float& total) override {
    average = rates[0];
    total = rates[1];
    return ratesKnown;
  }

  std::vector<std::string> translations;
  int presets = 0;
  std::vector<bool> preferences;
  PtpClockReading clock;
  int randomized = 0;
  std::vector<std::string> keys;
  float rates[2] = {-1.0f, -1.0f};
  bool ratesKnown = false;
};

class ValuePassTest : public testing::Test {
 protected:
  void SetUp() override {
    in = createInstanceModel(nullptr, 0);
    in.passes->valueServices = &fake;
    // Settle what registration left marked, as the start-up's first passes do.
    passB();
    passA();
    // Drops the calls recorded while settling; assigning in place keeps the address valueServices
    // holds.
    fake = FakeValueServices{};
  }
  void TearDown() override { destroyInstanceModel(in); }

  template <typename T>
  T* item(int32_t id) {
    // A type mismatch gives null, and the non-fatal check below still lets it reach the caller.
    auto* p = dynamic_cast<T*>(in.model->getParam(id));
    EXPECT_NE(p, nullptr) << "item " << id;
    return p;
  }
  void passA() { in.model->copyValuesFromProcessing(); }
  void passB() { in.model->copyValuesToProcessing(); }

  InstanceModel in;
  FakeValueServices fake;
};

}  // namespace quillon
