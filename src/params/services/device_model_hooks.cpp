#include "params/services/device_model_hooks.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "audio_io/aoip/discovery.h"
#include "audio_io/aoip/network_interfaces.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/sound_card_list.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/model_hooks.h"
#include "params/displays/meters.h"
#include "params/displays/status.h"
#include "params/lists/device_lists.h"
#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/services/device_services.h"
#include "params/services/io_device_layer.h"
#include "params/tree/param_ids.h"
#include "processing/display/meter_tick.h"
#include "runtime/common_base.h"
#include "runtime/process_flags.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

std::atomic<SoundCardLister> cardLister{nullptr};

// The settings and pass locks' wait of a device list rebuild: as long as a
// save or a load may hold them.
constexpr int32_t kDeviceListLockWaitMs = 10000;

// The models of the running instances, by processing object. Registered
// and forgotten on the start-up and end threads, read by the device
// threads: a mutex of its own, held only for the look-up.
std::mutex registryMutex;
std::vector<std::pair<CommonBase*, Model*>>& registry() {
  static auto* models = new std::vector<std::pair<CommonBase*, Model*>>();
  return *models;
}

Model* modelOf(const CommonBase* owner) {
  if (owner == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(registryMutex);
  for (const auto& entry : registry()) {
    if (entry.first == owner) return entry.second;
  }
  return nullptr;
}

// The buffer-length item of a record (the outputs with a buffer): HD, FM
// and low-latency outputs.
int32_t bufferItemOf(const DeviceConfig& record) {
  switch (record.recordIndex) {
    case kIoHdOutput:
      return PARAM_NORMALOUTPUT_BufferSize;
    case kIoFmOutput:
      return PARAM_DSO_BufferSize;
    case kIoLqllOutput:
      return PARAM_LQLL_BufferSize;
    default:
      return 0;
  }
}

PFloat* bufferItem(const DeviceConfig& record) {
  Model* model = modelOf(record.instance);
  int32_t id = bufferItemOf(record);
  return model != nullptr && id != 0 ? dynamic_cast<PFloat*>(model->getParam(id)) : nullptr;
}

// The page that names a group in the settings tree.
int32_t groupPage(bool input, int32_t index) {
  if (input) return index == 0 ? ID_SUBLEVEL_SOUNDCARDS_INPUT : 0;
  constexpr int32_t kPages[] = {ID_SUBLEVEL_SOUNDCARDS_NORMAL, ID_SUBLEVEL_SOUNDCARDS_FM,
                                ID_SUBLEVEL_SOUNDCARDS_LQLL};
  return index >= 0 && index < 3 ? kPages[index] : 0;
}

void hookBuildDeviceLists(InstanceIo& io, int32_t) {
  if (Model* model = modelOf(io.owner)) rebuildDeviceLists(*model);
}

bool hookLowLatencyEnabled(InstanceIo& io) {
  Model* model = modelOf(io.owner);
  auto* on = model != nullptr ? dynamic_cast<PBool*>(model->getParam(PARAM_LQLL_Enabled)) : nullptr;
  return on != nullptr && on->getValue(5) != 0;
}

// The item is switched off through the model, so the next pass hands the
// change to the device layer and every view shows it.
void hookSwitchOffLowLatency(InstanceIo& io) {
  Model* model = modelOf(io.owner);
  if (model == nullptr || !lockPasses(*model)) return;
  if (auto* on = dynamic_cast<PBool*>(model->getParam(PARAM_LQLL_Enabled))) on->setValue(0);
  model->passMutex.unlock();
}

// Both input meters take the state; each view learns of a change.
void hookInputMeterState(InstanceIo& io, bool backupEngaged) {
  Model* model = modelOf(io.owner);
  if (model == nullptr) return;
  for (int32_t id : {OUTPUT_LEVEL_INPUT, OUTPUT_LEVEL_INPUT2}) {
    auto* meter = dynamic_cast<PDisplayTwo*>(model->getParam(id));
    if (meter == nullptr || meter->backupEngaged.load() == backupEngaged) continue;
    meter->backupEngaged.store(backupEngaged);
    meter->markValueChangedAll();
  }
}

const char* hookGroupName(const InstanceIo& io, bool input, int32_t index) {
  Model* model = modelOf(io.owner);
  int32_t page = groupPage(input, index);
  Parameter* p = model != nullptr && page != 0 ? model->getParam(page) : nullptr;
  return p != nullptr ? p->name() : nullptr;
}

// The buffer items change under the model's pass lock, as a pass would
// change them; without the lock within its second the item stays as it is.
// The lower limit, set again by every configuration step, only tries the
// lock: the step holds the device mutex, which a pass may be waiting for.
void hookSetBufferLowerLimit(DeviceConfig& record, float seconds) {
  Model* model = modelOf(record.instance);
  PFloat* item = bufferItem(record);
  if (item == nullptr || item->minimum == std::clamp(seconds, 0.0f, item->maximum) ||
      !model->passMutex.try_lock())
    return;
  item->setMinimum(std::clamp(seconds, 0.0f, item->maximum));
  model->passMutex.unlock();
}

float hookStoreBufferSeconds(DeviceConfig& record, float seconds) {
  Model* model = modelOf(record.instance);
  PFloat* item = bufferItem(record);
  if (item == nullptr || !lockPasses(*model)) return seconds;
  float taken = std::clamp(seconds, item->minimum, item->maximum);
  item->setValue(taken);
  model->passMutex.unlock();
  return taken;
}

// The buffer display of each record.
int32_t bufferInfoOf(int32_t recordIndex) {
  switch (recordIndex) {
    case kIoInput1:
      return PARAM_InputGranularity_1;
    case kIoInput2:
      return PARAM_InputGranularity_2;
    case kIoHdOutput:
      return PARAM_AsioBufferInfoNormal;
    case kIoFmOutput:
      return PARAM_AsioBufferInfoFM;
    case kIoLqllOutput:
      return PARAM_AsioBufferInfoLQLL;
    default:
      return 0;
  }
}

// An opened device shows its figures on its records' buffer displays at
// once (the value passes keep them current afterwards).
void hookDeviceOpened(DeviceConfig& record, int32_t rate, int32_t block, int32_t processing,
                      float seconds) {
  Model* model = modelOf(record.instance);
  int32_t id = bufferInfoOf(record.recordIndex);
  if (model == nullptr || id == 0) return;
  auto* info = dynamic_cast<PAsioBufferInfo*>(model->getParam(id));
  if (info == nullptr || !lockPasses(*model)) return;
  info->setBufferInfo(rate, block, processing, seconds);
  model->passMutex.unlock();
}

// Called on device and configuration threads: the choices are marked by
// the next pass (markPendingChannelChoices), not here.
void hookChannelChoicesChanged(DeviceConfig& record) {
  Model* model = modelOf(record.instance);
  if (model == nullptr || record.recordIndex < 0 || record.recordIndex >= 32) return;
  model->channelChoicesPending.fetch_or(1u << record.recordIndex, std::memory_order_acq_rel);
}

namespace {

void queryBufferLocked(InstanceIo& io, int32_t outputRouting, int32_t trace, float* fill,
                       int32_t* code) {
  if (trace == kTraceScInput || trace == kTraceScInput2) {
    getOutputTargetBuffer(io, outputRouting, trace == kTraceScInput ? 2 : 3, fill, code);
    return;
  }
  constexpr int32_t kGroups[] = {kNormalOutput, kFmOutput, kLqllOutput};
  int32_t k = trace - kTraceScNormal;
  OutputGroup* group = k >= 0 && k < 3 ? io.outputGroup(kGroups[k]) : nullptr;
  OutputTarget* target = group != nullptr ? group->target(0) : nullptr;
  // Streams 1..8 are the normal output's targets 1..8.
  const int32_t stream = trace - kTraceStreamOutput0;
  if (stream >= 0 && stream < 8) target = io.outputGroup(kNormalOutput)->target(stream + 1);
  if (target == nullptr || !target->inUse() || target->device == nullptr) return;
  *code = 0;
  target->fillReport(fill, code);
}

}  // namespace

// The sound-card buffer meters: the inputs through the device layer's
// buffer query, the outputs' first targets and the streams through their
// fill report.
bool queryBuffer(const CommonBase& owner, int32_t trace, float* fill, int32_t* code) {
  InstanceIo* io = owner.instanceIo;
  if (io == nullptr) return true;
  // Targets and devices are bound, rebound and deleted under the device
  // mutex. The meter tick runs on the audio path and must not wait for it:
  // a meter that finds the mutex held keeps its reading.
  pthread_mutex_t* mutex = &deviceManagerInstance().deviceMutex;
  if (!mutex_try_lock(mutex)) return false;
  queryBufferLocked(*io, owner.outputRouting, trace, fill, code);
  pthread_mutex_unlock(mutex);
  return true;
}

// The cards PortAudio lists now, each described again; none while the
// library is not initialised (its count is then negative). The texts stay
// in the process-wide sound-card list.
int32_t listPortAudioCards(SoundCardEntry* cards, int32_t capacity) {
  const int32_t count = std::clamp(Pa_GetDeviceCount(), 0, std::min(capacity, kSoundCardListSize));
  for (int32_t i = 0; i < count; ++i) {
    enumerateSoundCards(i, nullptr);
    const SoundCardInfo& card = soundCardList[i];
    cards[i] = SoundCardEntry{
        i, card.deviceName, card.label, card.maxInputChannels, card.maxOutputChannels, card.valid};
  }
  return count;
}

}  // namespace

void setSoundCardLister(SoundCardLister lister) { cardLister.store(lister); }

void installDeviceModelHooks() {
  if (cardLister.load() == nullptr) setSoundCardLister(&listPortAudioCards);
  modelHooks.buildDeviceLists = &hookBuildDeviceLists;
  modelHooks.lowLatencyEnabled = &hookLowLatencyEnabled;
  modelHooks.switchOffLowLatency = &hookSwitchOffLowLatency;
  modelHooks.groupName = &hookGroupName;
  modelHooks.inputMeterState = &hookInputMeterState;
  modelHooks.setBufferLowerLimit = &hookSetBufferLowerLimit;
  modelHooks.storeBufferSeconds = &hookStoreBufferSeconds;
  modelHooks.deviceNames = &nameProcessingChannels;
  modelHooks.channelChoicesChanged = &hookChannelChoicesChanged;
  modelHooks.deviceOpened = &hookDeviceOpened;
  soundCardBufferQuery = &queryBuffer;
}

void registerDeviceModel(CommonBase* owner, Model* model) {
  if (owner == nullptr) return;
  std::lock_guard<std::mutex> lock(registryMutex);
  for (auto& entry : registry()) {
    if (entry.first == owner) {
      entry.second = model;
      return;
    }
  }
  registry().emplace_back(owner, model);
}

void forgetDeviceModel(CommonBase* owner) {
  std::lock_guard<std::mutex> lock(registryMutex);
  auto& models = registry();
  models.erase(std::remove_if(models.begin(), models.end(),
                              [owner](const auto& entry) { return entry.first == owner; }),
               models.end());
}

void rebuildDeviceLists(Model& model) {
  constexpr int32_t kCards = 1024;
  // What the machine offers now, in one listing: the cards, the streams
  // discovery knows and the IPv4 interfaces. A card library can take
  // seconds to answer, so the listing runs under no lock of the model's
  // (the passes, the window, the remote and the saves would wait for them
  // all that time and then go on without them, into the refill). One
  // listing or refill at a time: the storage is shared, and a refill reads
  // the whole set of the listing last made.
  static std::mutex listing;
  static auto* cards = new SoundCardEntry[kCards];
  static int32_t count = 0;
  static DeviceListOptions options;
  static Discovery::DiscoveredStream found[Discovery::kMaxStreams];
  static DiscoveredInput discovered[2 * Discovery::kMaxStreams];
  static char names[2 * Discovery::kMaxStreams][sizeof found[0].name];
  static Ipv4Interface machine[kMaxInterfaces];
  static NetworkInterfaceEntry interfaces[kMaxInterfaces];
  {
    std::lock_guard<std::mutex> lock(listing);
    SoundCardLister lister = cardLister.load();
    count = lister != nullptr ? std::clamp(lister(cards, kCards), 0, kCards) : 0;
    options = DeviceListOptions{};
    options.networkAudio = vrnEdition == 0;
    // The streams discovery knows now (none while it does not run): the
    // Livewire advertisements', then the SAP announcements'.
    int32_t n = 0;
    if (options.networkAudio && Discovery::aes67ReceiveThread().running()) {
      for (int32_t selector : {1, 3}) {
        const int32_t listed =
            Discovery::aes67ReceiveThread().listDiscoveredStreams(found, selector);
        for (int32_t i = 0; i < listed; ++i, ++n) {
          std::memcpy(names[n], found[i].name, sizeof names[n]);
          discovered[n] = DiscoveredInput{found[i].streamNumber, names[n], found[i].stale == 0};
        }
      }
    }
    options.discovered = discovered;
    options.discoveredCount = n;
    // The machine's IPv4 interfaces for the NIC choices.
    options.interfaceCount = listIpv4Interfaces(machine, kMaxInterfaces);
    for (int32_t i = 0; i < options.interfaceCount; ++i)
      interfaces[i] = NetworkInterfaceEntry{machine[i].address, machine[i].name};
    options.interfaces = interfaces;
  }
  // The lists are cleared and refilled in place while the auto-save and the
  // loads read the device choices' texts under the settings lock, and the
  // passes, the window and the remote read them and set the choices under
  // the pass lock: the refill holds both. Order: the settings lock, the
  // pass lock, then the listing's (a load takes the pass lock inside the
  // settings lock too). A lock not had in time (a load stuck longer than a
  // save ever takes) does not keep the new cards from the choices.
  const bool settingsHeld = lockWithin(model.settingsMutex, kDeviceListLockWaitMs);
  if (!settingsHeld) std::fprintf(stderr, "Device lists rebuilt without the settings lock.\n");
  const bool passesHeld = lockWithin(model.passMutex, kDeviceListLockWaitMs);
  if (!passesHeld) std::fprintf(stderr, "Device lists rebuilt without the pass lock.\n");
  struct Release {
    Model& model;
    bool settings;
    bool passes;
    ~Release() {
      if (passes) model.passMutex.unlock();
      if (settings) model.settingsMutex.unlock();
    }
  } release{model, settingsHeld, passesHeld};
  std::lock_guard<std::mutex> lock(listing);
  model.buildDeviceLists(cards, count, options);
}

void nameProcessingChannels(DeviceConfig& record) {
  ChannelChoiceList<3>& list = record.processingChannels;
  // Entry 0 is "(Unused)"; the others name the processing channels.
  int32_t channels = std::max(list.count - 1, 0);
  for (int32_t k = 0; k < channels; ++k) {
    processingChannelName(k, channels, list.entries[k + 1].label,
                          static_cast<int32_t>(sizeof list.entries[k + 1].label));
  }
}

}  // namespace quillon
