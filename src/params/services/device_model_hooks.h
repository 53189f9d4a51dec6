#pragma once
#include <cstdint>

namespace quillon {

class CommonBase;
class Model;
struct DeviceConfig;
struct SoundCardEntry;

// The sound cards as the device layer lists them now, into `cards` (at most
// `capacity`); their texts stay valid until the next listing. Set by the
// program once the sound-card library is up; without it the device lists
// hold no card.
using SoundCardLister = int32_t (*)(SoundCardEntry* cards, int32_t capacity);
void setSoundCardLister(SoundCardLister lister);

// Fills the device layer's hook object (audio_io/model_hooks.h): the
// device lists, the low-latency switch, the groups' page names, the
// buffer-length items and the channel selectors' names reach each
// instance's model through it; and the processing side's sound-card buffer
// query. The device lists take PortAudio's cards unless a lister is set.
void installDeviceModelHooks();

// The model of a processing object, for the hooks (createInstanceModel
// registers each instance's model; destroyInstanceModel forgets it).
void registerDeviceModel(CommonBase* owner, Model* model);
void forgetDeviceModel(CommonBase* owner);

// Rebuilds a model's device lists from the sound-card lister.
void rebuildDeviceLists(Model& model);

// The names of a record's processing channels for its channel selectors,
// from the number of processing channels it offers.
void nameProcessingChannels(DeviceConfig& record);

}  // namespace quillon
