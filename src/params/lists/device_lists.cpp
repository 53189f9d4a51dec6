// The device choices' run-time lists: the sound cards, the network audio
// kinds and discovered streams, the FFmpeg device and the plug-in host, the
// network interfaces, and the linked-output choice that follows the
// linked-input choice.
#include "params/lists/device_lists.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "audio_io/device_links.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/model/runtime_choice_list.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

constexpr int32_t kLinkedListCapacity = 256;
constexpr int32_t kDeviceTextLength = 256;

struct NamedDevice {
  int32_t value;
  const char* label;
};

constexpr NamedDevice kAes67Inputs[] = {
    {kFirstAes67Input, "AES67 (AoIP)"},
    {kFirstAes67Input + 1, "Generic AES67 (set sample rate manually)"},
    {kFirstAes67Input + 2, "LiveWire+ AES67 (239.192.*.*)"},
    {kFirstAes67Input + 3, "Dante AES67 (239.69.*.*, set sample rate manually)"},
    {kFirstAes67Input + 4, "Ravenna AES67 (239.1.*.*, set sample rate manually)"}};

constexpr NamedDevice kAes67Outputs[] = {
    {kFirstAes67Output, "AES67 (AoIP - limited interop validation)"},
    {kFirstAes67Output + 1, "Generic AES67"},
    {kFirstAes67Output + 2, "LiveWire+ AES67 (239.192.*.*)"},
    {kFirstAes67Output + 3, "Dante AES67 (239.69.*.*)"},
    {kFirstAes67Output + 4, "Ravenna AES67 (239.1.*.*, set sample rate manually)"}};

constexpr const char* kFfmpegLabel = "Stream or file (via FFmpeg)";
constexpr const char* kPluginHostLabel = "Plug-in host";
constexpr const char* kNoCardsLabel = "No sound cards found";
constexpr const char* kNoLinkableOutputLabel = "No linkable sound card chosen";

// The linked output holds one of its stand-in options' texts, no output.
bool holdsNoOutput(const PEnum& output) {
  return output.rememberedKey[0] == '\0' || std::strcmp(output.rememberedKey, kNoCardsLabel) == 0 ||
         std::strcmp(output.rememberedKey, kNoLinkableOutputLabel) == 0;
}

// A fixed entry's key is its label, so a settings file finds it by text
// as it finds a card by its name.
void appendNamed(RuntimeChoiceList& list, const NamedDevice& d) {
  list.append(d.value, d.label, d.label);
}

void appendCard(RuntimeChoiceList& list, const SoundCardEntry& card) {
  list.append(card.number, card.name, card.label);
}

// "No sound cards found" (-1): the selection that opens nothing. A list
// that stays empty offers it, so the choice always has an option to show.
void appendNoCards(RuntimeChoiceList& list) {
  list.append(kSelectNone, kNoCardsLabel, kNoCardsLabel);
}

void closeList(RuntimeChoiceList& list) {
  if (list.count() == 0) appendNoCards(list);
}

// The text of a name before the device part: ALSA names carry
// "(hw:<card>,<device>)", which names the card; other names end their card
// part at " - " (" - Input", " - Output").
size_t cardPart(const char* name, const char*& start) {
  start = name;
  if (const char* hw = std::strstr(name, "(hw:")) {
    start = hw;
    const char* comma = std::strchr(hw, ',');
    return comma != nullptr ? static_cast<size_t>(comma - hw) : std::strlen(hw);
  }
  const char* dash = std::strstr(name, " - ");
  return dash != nullptr ? static_cast<size_t>(dash - name) : std::strlen(name);
}

// The card ids of the records: the number plus one, so 0 stays "empty".
uint32_t cardId(int32_t number) { return static_cast<uint32_t>(number) + 1u; }

// The choices each list serves.
struct BoundChoice {
  int32_t id;
  RuntimeChoiceList Model::*list;
};

constexpr BoundChoice kDeviceChoices[] = {
    {NOSAVEPARAM_INPUT1_Device, &Model::inputDevices},
    {NOSAVEPARAM_INPUT2_Device, &Model::inputDevices},
    {NOSAVEPARAM_NORMALOUTPUT_Device, &Model::outputDevices},
    {NOSAVEPARAM_DSO_Device, &Model::outputDevices},
    {NOSAVEPARAM_LQLLOUTPUT_Device, &Model::monitoringOutputs},
    {PARAM_LinkSC_Input1, &Model::soundCards},
    {PARAM_Input1_LiveWIre_NIC, &Model::networkInterfaces},
    {PARAM_Input2_LiveWIre_NIC, &Model::networkInterfaces},
    {PARAM_Output1_LiveWIre_NIC, &Model::networkInterfaces},
    {PARAM_FMOutput1_LiveWIre_NIC, &Model::networkInterfaces},
    {PARAM_Input1_LiveWire_LiveWireDevices, &Model::aes67Streams},
    {PARAM_Input2_LiveWire_LiveWireDevices, &Model::aes67Streams}};

// Whether an earlier entry of the discovered streams has this number: a
// stream both announcements name is offered once (the first list wins).
bool listedBefore(const DiscoveredInput* streams, int32_t index) {
  for (int32_t k = 0; k < index; ++k) {
    if (streams[k].number == streams[index].number) return true;
  }
  return false;
}

// The interfaces' options: "Any interface" (0) first, then each address as
// "<name> (<a.b.c.d>)". The key is the interface's name, so a stored choice
// follows the interface to a new address; a second address of the same
// interface is keyed by its shown text.
void fillInterfaces(RuntimeChoiceList& list, const NetworkInterfaceEntry* interfaces,
                    int32_t count) {
  list.clear();
  list.append(0, kAnyInterfaceLabel, kAnyInterfaceLabel);
  for (int32_t i = 0; i < count; ++i) {
    const NetworkInterfaceEntry& e = interfaces[i];
    if (e.address == 0) continue;
    char shown[kDeviceTextLength + 1];
    std::snprintf(shown, sizeof shown, "%s (%u.%u.%u.%u)", e.name, e.address >> 24,
                  (e.address >> 16) & 0xffu, (e.address >> 8) & 0xffu, e.address & 0xffu);
    bool named = false;
    for (int32_t k = 0; k < i && !named; ++k)
      named = interfaces[k].address != 0 && std::strcmp(interfaces[k].name, e.name) == 0;
    list.append(static_cast<int32_t>(e.address), named ? shown : e.name, shown);
  }
}

}  // namespace

void Model::fillTesselInterfaces(const NetworkInterfaceEntry* interfaces, int32_t count) {
  RuntimeChoiceList& list = tesselInterfaces;
  list.clear();
  list.append(0, kAutomaticInterfaceLabel, kAutomaticInterfaceLabel);
  int32_t value = 1;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = interfaces[i].name;
    if (name == nullptr || name[0] == '\0') continue;
    bool named = false;
    for (int32_t k = 0; k < i && !named; ++k) named = std::strcmp(interfaces[k].name, name) == 0;
    if (!named) list.append(value++, name, name);
  }
  // The rows keep a stored interface by its name (one not present stays
  // chosen, shown as not detected); a first start holds "Automatic".
  for (int32_t row = 0; row < 100; ++row) {
    auto* choice = dynamic_cast<PEnum*>(getParam(PARAM_TSLX_Interface_0 + row));
    if (choice == nullptr) continue;
    const bool stored = choice->rememberedKey[0] != '\0';
    if (choice->optionList != &list)
      choice->setOptionList(&list);
    else
      choice->setAllVariants();
    if (!stored && choice->live != 0) choice->setValue(0);
  }
}

namespace {

// The linked output's one option while the linked input names no card it
// could link to: no card at all, or a card without outputs of its own.
RuntimeChoiceList& noLinkedOutputList(bool cards) {
  static auto* none = [] {
    auto* l = new RuntimeChoiceList(1, kDeviceTextLength);
    appendNoCards(*l);
    return l;
  }();
  static auto* unlinkable = [] {
    auto* l = new RuntimeChoiceList(1, kDeviceTextLength);
    l->append(kSelectNone, kNoLinkableOutputLabel, kNoLinkableOutputLabel);
    return l;
  }();
  return cards ? *unlinkable : *none;
}

}  // namespace

RuntimeChoiceList& linkedOutputList(uint32_t id) {
  // Lists are never removed: a choice may point at one for the process.
  static std::mutex mutex;
  static auto* lists = new std::map<uint32_t, std::unique_ptr<RuntimeChoiceList>>();
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<RuntimeChoiceList>& list = (*lists)[id];
  if (!list) list = std::make_unique<RuntimeChoiceList>(kLinkedListCapacity, kDeviceTextLength);
  return *list;
}

bool samePhysicalCard(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  const char* startA = nullptr;
  const char* startB = nullptr;
  size_t lengthA = cardPart(a, startA);
  size_t lengthB = cardPart(b, startB);
  return lengthA != 0 && lengthA == lengthB && std::strncmp(startA, startB, lengthA) == 0;
}

void Model::buildDeviceLists(const SoundCardEntry* cards, int32_t count,
                             const DeviceListOptions& options) {
  inputDevices.clear();
  outputDevices.clear();
  monitoringOutputs.clear();
  soundCards.clear();
  for (int32_t i = 0; i < count; ++i) {
    const SoundCardEntry& card = cards[i];
    if (!card.valid) continue;
    if (card.inputs > 0) appendCard(inputDevices, card);
    if (card.outputs > 0) {
      appendCard(outputDevices, card);
      appendCard(monitoringOutputs, card);
    }
    char key[kDeviceTextLength + 1];
    char shown[kDeviceTextLength + 1];
    deviceEntryText(card.number, card.name, true, key, shown, sizeof key);
    soundCards.append(card.number, key, shown);
  }
  // A machine without a card of a direction offers "No sound cards found"
  // first, before the devices that are no card: a first start selects -1
  // (no device opened), which then shows what is true instead of a blank
  // choice. The linked input's list of cards does the same.
  if (inputDevices.count() == 0) appendNoCards(inputDevices);
  if (outputDevices.count() == 0) appendNoCards(outputDevices);
  closeList(soundCards);
  if (options.networkAudio) {
    for (const NamedDevice& d : kAes67Inputs) appendNamed(inputDevices, d);
    for (int32_t i = 0; i < options.discoveredCount; ++i) {
      const DiscoveredInput& d = options.discovered[i];
      // A stream number is two bytes of the group address.
      if (d.number < kFirstDiscoveredStream || d.number > 65535) continue;
      if (listedBefore(options.discovered, i)) continue;
      char key[kDeviceTextLength + 1];
      char shown[kDeviceTextLength + 1];
      deviceEntryText(d.number, d.name, d.present, key, shown, sizeof key);
      inputDevices.append(discoveredStreamSelection(d.number), key, shown);
    }
    for (const NamedDevice& d : kAes67Outputs) appendNamed(outputDevices, d);
  }
  if (options.pluginHost) {
    appendNamed(inputDevices, {kSelectPlugin, kPluginHostLabel});
    appendNamed(outputDevices, {kSelectPlugin, kPluginHostLabel});
  }
  appendNamed(inputDevices, {kSelectFfmpeg, kFfmpegLabel});
  appendNamed(outputDevices, {kSelectFfmpeg, kFfmpegLabel});
  closeList(inputDevices);
  closeList(outputDevices);
  closeList(monitoringOutputs);
  fillInterfaces(networkInterfaces, options.interfaces, options.interfaceCount);
  fillTesselInterfaces(options.interfaces, options.interfaceCount);
  // The inputs' AES67 device choices offer every discovered stream by its
  // number (the number their port takes).
  aes67Streams.clear();
  for (int32_t i = 0; options.networkAudio && i < options.discoveredCount; ++i) {
    const DiscoveredInput& d = options.discovered[i];
    if (d.number < 1 || d.number > 65535 || listedBefore(options.discovered, i)) continue;
    char key[kDeviceTextLength + 1];
    char shown[kDeviceTextLength + 1];
    deviceEntryText(d.number, d.name, d.present, key, shown, sizeof key);
    aes67Streams.append(d.number, key, shown);
  }

  // The link records and the per-card lists of linkable outputs: the
  // outputs of the same physical card as an input.
  for (SoundCardRecord& r : soundCardRecords) {
    r.id.store(0, std::memory_order_relaxed);
    r.flags.store(0, std::memory_order_relaxed);
  }
  for (int32_t i = 0; i < count; ++i) {
    const SoundCardEntry& in = cards[i];
    if (!in.valid || in.inputs <= 0 || in.number < 0 || in.number >= kSoundCardRecords) continue;
    RuntimeChoiceList& outputs = linkedOutputList(cardId(in.number));
    outputs.clear();
    for (int32_t k = 0; k < count; ++k) {
      const SoundCardEntry& out = cards[k];
      if (!out.valid || out.outputs <= 0 || !samePhysicalCard(in.name, out.name)) continue;
      outputs.append(out.number, out.name, out.label);
    }
    SoundCardRecord& record = soundCardRecords[in.number];
    record.id.store(cardId(in.number), std::memory_order_relaxed);
    record.flags.store(outputs.count() > 0 ? kSoundCardLinkable : 0u, std::memory_order_relaxed);
  }

  // The choices offer the new lists in every view; a choice whose card
  // moved finds it again by its stored text.
  // A choice that has never stored a text (it started from the I/O record
  // before any list existed) keeps its selection by number.
  bool foundAgain = false;
  for (const BoundChoice& c : kDeviceChoices) {
    auto* choice = dynamic_cast<PEnum*>(getParam(c.id));
    if (choice == nullptr) continue;
    const int32_t before = choice->live;
    // "No sound cards found" names no device: once the list offers cards
    // instead, the choice is as unset as on a first start, not a device
    // gone missing.
    RuntimeChoiceList& list = this->*c.list;
    const bool offersNone = list.count() > 0 && list.entry(0).value == kSelectNone;
    if (!offersNone && std::strcmp(choice->rememberedKey, kNoCardsLabel) == 0)
      choice->forgetRememberedKey();
    const bool stored = choice->rememberedKey[0] != '\0';
    const bool wasMissing = stored && choice->notInList != 0;
    if (choice->optionList != &list)
      choice->setOptionList(&list);
    else
      choice->setAllVariants();
    if (!stored && before != kNoOption && choice->live != before) choice->setValue(before);
    foundAgain = foundAgain || (wasMissing && choice->notInList == 0);
  }
  // A card chosen before it was there (its JACK server or the card came up
  // after the program) reaches the devices now, with no edit to carry it.
  if (foundAgain) copyValuesToProcessing();
  if (session != nullptr && session->singleInstance) updateChannelChoices(*this, 0);
}

void updateChannelChoices(Model& model, int32_t row) {
  if (row != 0) return;  // one link row exists
  auto* input = dynamic_cast<PEnum*>(model.getParam(PARAM_LinkSC_Input1));
  auto* output = dynamic_cast<PEnum*>(model.getParam(PARAM_LinkSC_Output1));
  if (input == nullptr || output == nullptr) return;
  int32_t number = input->live;
  deviceLinkTable.linkedInput.store(number, std::memory_order_relaxed);
  const SoundCardRecord* record =
      number >= 0 && number < kSoundCardRecords ? &soundCardRecords[number] : nullptr;
  const uint32_t id = record != nullptr ? record->id.load(std::memory_order_relaxed) : 0;
  if (id == 0 || (record->flags.load(std::memory_order_relaxed) & kSoundCardLinkable) == 0) {
    // No card to link to: a choice that never had a card's list says so
    // (it would show an empty list and no value), its value kept as it was.
    const bool cards =
        model.soundCards.count() > 0 && model.soundCards.entry(0).value != kSelectNone;
    RuntimeChoiceList& none = noLinkedOutputList(cards);
    if (output->optionList == nullptr || output->optionList == &noLinkedOutputList(!cards)) {
      output->setOptionList(&none);
      // A choice that never held an output shows the option; one that
      // keeps an output of a card gone keeps it (shown not detected).
      if (holdsNoOutput(*output)) {
        output->forgetRememberedKey();
        output->setValue(kSelectNone);
      }
    }
    return;
  }
  RuntimeChoiceList& list = linkedOutputList(id);
  // A stand-in text is no output to find again on the card's list.
  if (output->rememberedKey[0] != '\0' && holdsNoOutput(*output)) output->forgetRememberedKey();
  if (output->optionList != &list)
    output->setOptionList(&list);
  else
    output->setAllVariants();
  deviceLinkTable.linkedOutput.store(output->live, std::memory_order_relaxed);
}

void processingChannelName(int32_t channel, int32_t count, char* out, int32_t size) {
  if (size <= 0) return;
  auto n = static_cast<size_t>(size);
  if (count == 1 && channel == 0)
    std::snprintf(out, n, "Only processing channel");
  else if (count == 2 && channel == 0)
    std::snprintf(out, n, "Left processing channel");
  else if (count == 2 && channel == 1)
    std::snprintf(out, n, "Right processing channel");
  else
    std::snprintf(out, n, "Processing channel %d", channel + 1);
}

}  // namespace quillon
