#pragma once
#include <cstdint>

#include "audio_io/io_configuration.h"

namespace quillon {

class Model;
class RuntimeChoiceList;

// The network audio kinds the device lists offer, five each, upwards from
// these selections (the other selections that are no sound card are the
// device layer's DeviceSelection).
constexpr int32_t kFirstAes67Input = -300000;
constexpr int32_t kFirstAes67Output = -400000;

// A sound card as the device lists show it: its number in the sound-card
// list, its name with the host API (the text a settings file stores, which
// finds the card again when the numbers change), the label shown (host API
// and rates), its channels and whether it can be used at all.
struct SoundCardEntry {
  int32_t number = 0;
  const char* name = "";
  const char* label = "";
  int32_t inputs = 0;
  int32_t outputs = 0;
  bool valid = false;
};

// A Livewire stream the network announces: its number, name and whether
// it is still announced.
struct DiscoveredInput {
  int32_t number = 0;
  const char* name = "";
  bool present = true;
};

// The input selection of a discovered stream: the stream number counted
// from -299999 (the numbers below 4 are taken by the AES67 modes).
constexpr int32_t kFirstDiscoveredStream = 4;
inline int32_t discoveredStreamSelection(int32_t number) { return number - 299999; }

// An IPv4 interface of the machine: its address (host byte order) and its
// name ("eth0").
struct NetworkInterfaceEntry {
  uint32_t address = 0;
  const char* name = "";
};

// The interface choices' first option: no interface chosen, the system's
// routing picks one (the records' default).
constexpr const char* kAnyInterfaceLabel = "Any interface";
// The MPX-over-IP destinations' first interface option: the transport
// takes no interface name, the system's routing picks one.
constexpr const char* kAutomaticInterfaceLabel = "Automatic";

// What else the device lists offer besides the cards.
struct DeviceListOptions {
  bool networkAudio = true;  // the AES67 entries (not in a VRN edition)
  bool pluginHost = false;   // the instance runs inside a plug-in host
  // The discovered streams the input lists offer after the AES67 modes
  // (and the inputs' AES67 device choices by number).
  const DiscoveredInput* discovered = nullptr;
  int32_t discoveredCount = 0;
  // The machine's IPv4 interfaces, the options of the AES67 NIC choices.
  const NetworkInterfaceEntry* interfaces = nullptr;
  int32_t interfaceCount = 0;
};

// The run-time list of the outputs that can be linked to the input of the
// card with `id`: created empty on first use, kept for the process.
RuntimeChoiceList& linkedOutputList(uint32_t id);

// Whether two sound cards of the list are the same physical card: the
// names agree up to the device part ("card: device (hw:c,d)" names compare
// their card number, other names their text before " - ").
bool samePhysicalCard(const char* a, const char* b);

// Re-points the linked-output choice of link row `row` at the outputs of
// the card its linked-input choice selects; nothing for a selection that
// names no card with linkable outputs.
void updateChannelChoices(Model& model, int32_t row);

// The name of processing channel `channel` (0-based) of `count` for the
// channel selectors: "Only processing channel" for one channel, "Left" and
// "Right processing channel" for two, "Processing channel N" beyond.
void processingChannelName(int32_t channel, int32_t count, char* out, int32_t size);

}  // namespace quillon
