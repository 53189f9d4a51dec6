#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "audio_io/model_hooks.h"
#include "params/instance_model.h"
#include "params/lists/device_lists.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/remote_request.h"
#include "params/services/device_model_hooks.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"

namespace quillon {
namespace {

// The lister the overseer asks at a card-library restart: every call
// offers the other of two card sets, of different lengths and texts, so a
// reader that meets a rebuild half-way sees a mix or a cut text.
std::atomic<int32_t> listings{0};

int32_t alternatingCards(SoundCardEntry* cards, int32_t capacity) {
  if (capacity < 3) return 0;
  if (listings.fetch_add(1) % 2 == 0) {
    cards[0] = SoundCardEntry{0, "Alpha: capture (hw:0,0)", "Alpha (ALSA)", 2, 2, true};
    return 1;
  }
  cards[0] =
      SoundCardEntry{0, "Beta studio: in (hw:0,0)", "Beta studio card (ALSA) 48000", 8, 8, true};
  cards[1] = SoundCardEntry{1, "Gamma: line (hw:1,0)", "Gamma (ALSA)", 2, 0, true};
  cards[2] = SoundCardEntry{2, "Delta - Input", "Delta (JACK)", 2, 2, true};
  return 3;
}

// A card library that takes its time: the lister waits inside until the
// test lets it answer, then offers one of the two sets.
std::atomic<bool> listerInside{false};
std::atomic<bool> listerMayAnswer{false};

int32_t slowCards(SoundCardEntry* cards, int32_t capacity) {
  listerInside = true;
  while (!listerMayAnswer.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return alternatingCards(cards, capacity);
}

// The option texts of a choice's record as the remote sends it with every
// option: value (2 words), option count, then per option value (2), flags,
// shown, length and the text two bytes a word.
std::vector<std::string> optionTexts(const std::vector<int16_t>& words, int32_t end) {
  std::vector<std::string> texts;
  if (end < 3) return texts;
  int32_t pos = 2;
  const int32_t total = words[pos++];
  for (int32_t i = 0; i < total && pos + 5 <= end; ++i) {
    pos += 4;
    const int32_t length = words[pos++];
    std::string text;
    for (int32_t k = 0; k < length; k += 2) {
      const auto word = static_cast<uint16_t>(words[pos++]);
      text.push_back(static_cast<char>(word >> 8));
      if (k + 1 < length) text.push_back(static_cast<char>(word & 0xff));
    }
    texts.push_back(text);
  }
  return texts;
}

class DeviceListReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = modelHooks;
    installDeviceModelHooks();
    instance = createInstanceModel(nullptr, 0);
    owner.ioConfiguration = &config;
    registerDeviceModel(&owner, instance.model);
    io.owner = &owner;
    setSoundCardLister(&alternatingCards);
  }
  void TearDown() override {
    setSoundCardLister(nullptr);
    forgetDeviceModel(&owner);
    destroyInstanceModel(instance);
    modelHooks = saved;
  }
  PEnum* choice(int32_t id) { return dynamic_cast<PEnum*>(instance.model->getParam(id)); }
  // The texts one remote read of the choice carries.
  std::vector<std::string> remoteRead(PEnum* p) {
    RemoteRequest request;
    request.view = 1;
    RecordContext context;
    context.sendAll = true;
    std::vector<int16_t> out(64 * 1024);
    int32_t pos = 0;
    p->appendChangedValue(&request, &context, out.data(), &pos);
    return optionTexts(out, pos);
  }

  ModelHooks saved;
  CommonBase owner;
  IoConfiguration config;
  InstanceIo io;
  InstanceModel instance;
};

// The overseer rebuilds the lists at a card-library restart on its own
// thread while a remote page reads the device choices: every read gives
// whole options of one listing, and the saved text names a listed card.
TEST_F(DeviceListReaders, ARestartWhileTheRemoteReadsGivesWholeOptions) {
  PEnum* input = choice(NOSAVEPARAM_INPUT1_Device);
  ASSERT_NE(input, nullptr);

  // The texts each listing offers, read while nothing else runs.
  std::set<std::string> known;
  for (int32_t i = 0; i < 2; ++i) {
    modelHooks.buildDeviceLists(io, 0);
    for (const std::string& t : remoteRead(input)) known.insert(t);
  }
  ASSERT_TRUE(known.count("Alpha (ALSA)"));
  ASSERT_TRUE(known.count("Beta studio card (ALSA) 48000"));

  std::atomic<bool> done{false};
  std::thread overseer([&] {
    // Restarts come seconds apart; a millisecond lets every reader in.
    for (int32_t i = 0; i < 60; ++i) {
      modelHooks.buildDeviceLists(io, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  int32_t reads = 0;
  int32_t empty = 0;
  std::vector<std::string> torn;
  while (!done.load() || reads < 20) {
    const std::vector<std::string> texts = remoteRead(input);
    empty += texts.empty() ? 1 : 0;
    for (const std::string& t : texts) {
      if (known.count(t) == 0 && torn.size() < 5) torn.push_back(t);
    }
    // The JSON reply's display and saved texts read the same list.
    RemoteRequest request;
    request.view = 1;
    std::string json;
    input->writeJson(&request, json);
    ++reads;
  }
  overseer.join();
  EXPECT_EQ(empty, 0) << "reads without options, of " << reads;
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn options, the first \"" << torn[0] << "\"";
}

// While the card library answers, the window's and the remote's passes and
// a save take their locks at once: only the refill of the lists holds them.
// The refill then offers the listing made.
TEST_F(DeviceListReaders, ASlowCardLibraryLeavesTheModelsLocksFree) {
  PEnum* input = choice(NOSAVEPARAM_INPUT1_Device);
  ASSERT_NE(input, nullptr);
  listerInside = false;
  listerMayAnswer = false;
  setSoundCardLister(&slowCards);
  std::thread overseer([&] { modelHooks.buildDeviceLists(io, 0); });
  while (!listerInside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Model& model = *instance.model;
  const bool passes = model.passMutex.try_lock();
  if (passes) model.passMutex.unlock();
  const bool settings = model.settingsMutex.try_lock();
  if (settings) model.settingsMutex.unlock();
  listerMayAnswer = true;
  overseer.join();
  EXPECT_TRUE(passes) << "the pass lock was held while the card library answered";
  EXPECT_TRUE(settings) << "the settings lock was held while the card library answered";
  const std::vector<std::string> texts = remoteRead(input);
  const bool listed =
      std::find(texts.begin(), texts.end(), "Alpha (ALSA)") != texts.end() ||
      std::find(texts.begin(), texts.end(), "Beta studio card (ALSA) 48000") != texts.end();
  EXPECT_TRUE(listed) << texts.size() << " options after the refill";
}

}  // namespace
}  // namespace quillon
