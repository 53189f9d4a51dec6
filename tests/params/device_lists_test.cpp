#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_io/device_links.h"
#include "params/instance_model.h"
#include "params/lists/device_lists.h"
#include "params/model/model.h"
#include "params/model/runtime_choice_list.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

std::vector<int32_t> valuesOf(RuntimeChoiceList& list) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < list.count(); ++i) values.push_back(list.entry(i).value);
  return values;
}

// Two cards of one physical card (capture and playback on hw:0, HDMI on
// hw:0 too), a USB card with outputs only, and an entry that failed.
const SoundCardEntry kCards[] = {
    {0, "HDA Intel PCH: ALC892 Analog (hw:0,0)", "HDA Intel PCH: ALC892 Analog (ALSA)", 2, 2, true},
    {1, "USB Audio CODEC: Audio (hw:1,0)", "USB Audio CODEC: Audio (ALSA)", 0, 2, true},
    {2, "Error!", "Error!", 2, 2, false},
    {3, "HDA Intel PCH: HDMI 0 (hw:0,3)", "HDA Intel PCH: HDMI 0 (ALSA)", 0, 8, true}};

class DeviceLists : public ::testing::Test {
 protected:
  void SetUp() override { instance = createInstanceModel(nullptr, 0); }
  void TearDown() override { destroyInstanceModel(instance); }
  Model& model() { return *instance.model; }
  PEnum* choice(int32_t id) { return dynamic_cast<PEnum*>(model().getParam(id)); }

  InstanceModel instance;
};

// Cards with inputs feed the input list, cards with outputs the output and
// monitoring lists; the network audio kinds and the FFmpeg device follow
// the cards, and a card that failed to list is left out.
TEST_F(DeviceLists, OfferTheCardsThenTheDevicesThatAreNoCards) {
  model().buildDeviceLists(kCards, 4, DeviceListOptions{});
  EXPECT_EQ(valuesOf(model().inputDevices),
            (std::vector<int32_t>{0, -300000, -299999, -299998, -299997, -299996, -800000}));
  EXPECT_EQ(valuesOf(model().outputDevices),
            (std::vector<int32_t>{0, 1, 3, -400000, -399999, -399998, -399997, -399996, -800000}));
  EXPECT_EQ(valuesOf(model().monitoringOutputs), (std::vector<int32_t>{0, 1, 3}));
  RuntimeChoiceEntry& ffmpeg = model().inputDevices.entry(model().inputDevices.count() - 1);
  EXPECT_STREQ(ffmpeg.shownText(), "Stream or file (via FFmpeg)");
  EXPECT_STREQ(model().inputDevices.entry(0).key(), kCards[0].name);
  EXPECT_STREQ(model().inputDevices.entry(0).shownText(), kCards[0].label);
  EXPECT_STREQ(model().outputDevices.entry(3).shownText(),
               "AES67 (AoIP - limited interop validation)");
  // The linked input offers every card by "<number>: <name>".
  EXPECT_EQ(valuesOf(model().soundCards), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(std::string(model().soundCards.entry(1).key()), std::string("1: ") + kCards[1].name);
}

// The streams discovery found (Livewire, then SAP) follow the AES67 modes
// in the input lists, each at -299999 + its number, named "<number> <name>"
// and marked when no longer announced; numbers the modes take are left out,
// and a number both announcements name is offered once, as the first.
TEST_F(DeviceLists, InputsOfferTheDiscoveredStreams) {
  const DiscoveredInput found[] = {{12, "Studio A", true},
                                   {3, "Clash", true},
                                   {4000, "Old", false},
                                   {12, "Studio A by SAP", true}};
  DeviceListOptions options;
  options.discovered = found;
  options.discoveredCount = 4;
  model().buildDeviceLists(kCards, 4, options);
  EXPECT_EQ(valuesOf(model().inputDevices),
            (std::vector<int32_t>{0, -300000, -299999, -299998, -299997, -299996, -299987, -295999,
                                  -800000}));
  EXPECT_STREQ(model().inputDevices.entry(6).shownText(), "12 Studio A");
  EXPECT_STREQ(model().inputDevices.entry(7).shownText(), "4000 Old (offline?)");
  EXPECT_STREQ(model().inputDevices.entry(7).key(), "4000: Old");
  // The inputs' AES67 device choices offer every stream by its number, the
  // number their port item takes.
  EXPECT_EQ(valuesOf(model().aes67Streams), (std::vector<int32_t>{12, 3, 4000}));
  EXPECT_STREQ(model().aes67Streams.entry(1).key(), "3: Clash");
  for (int32_t id :
       {PARAM_Input1_LiveWire_LiveWireDevices, PARAM_Input2_LiveWire_LiveWireDevices}) {
    ASSERT_NE(choice(id), nullptr) << id;
    EXPECT_EQ(choice(id)->optionList, &model().aes67Streams) << id;
  }
  // The outputs offer no received streams.
  EXPECT_EQ(valuesOf(model().outputDevices),
            (std::vector<int32_t>{0, 1, 3, -400000, -399999, -399998, -399997, -399996, -800000}));
}

// The NIC choices offer "Any interface" (0) and each IPv4 address of the
// machine by its value in host byte order; the key is the interface's name
// (a second address of one interface is keyed by its shown text).
TEST_F(DeviceLists, NicChoicesOfferTheMachinesAddresses) {
  const NetworkInterfaceEntry interfaces[] = {
      {0xc0a8010au, "eth0"}, {0x0a000001u, "eth0"}, {0x7f000001u, "lo"}};
  DeviceListOptions options;
  options.interfaces = interfaces;
  options.interfaceCount = 3;
  model().buildDeviceLists(kCards, 4, options);
  RuntimeChoiceList& list = model().networkInterfaces;
  EXPECT_EQ(valuesOf(list),
            (std::vector<int32_t>{0, static_cast<int32_t>(0xc0a8010au), 0x0a000001, 0x7f000001}));
  const struct {
    int32_t index;
    const char* key;
    const char* shown;
  } texts[] = {{0, "Any interface", "Any interface"},
               {1, "eth0", "eth0 (192.168.1.10)"},
               {2, "eth0 (10.0.0.1)", "eth0 (10.0.0.1)"},
               {3, "lo", "lo (127.0.0.1)"}};
  for (const auto& t : texts) {
    EXPECT_STREQ(list.entry(t.index).key(), t.key) << t.index;
    EXPECT_STREQ(list.entry(t.index).shownText(), t.shown) << t.index;
  }
  for (int32_t id : {PARAM_Input1_LiveWIre_NIC, PARAM_Input2_LiveWIre_NIC,
                     PARAM_Output1_LiveWIre_NIC, PARAM_FMOutput1_LiveWIre_NIC}) {
    ASSERT_NE(choice(id), nullptr) << id;
    EXPECT_EQ(choice(id)->optionList, &list) << id;
  }
  // A stored choice follows its interface to a new address.
  ASSERT_TRUE(choice(PARAM_Output1_LiveWIre_NIC)->setValue(0x7f000001));
  const NetworkInterfaceEntry moved[] = {{0x7f000002u, "lo"}};
  options.interfaces = moved;
  options.interfaceCount = 1;
  model().buildDeviceLists(kCards, 4, options);
  EXPECT_EQ(choice(PARAM_Output1_LiveWIre_NIC)->live, 0x7f000002);
}

// Without network audio (a VRN edition) and inside a plug-in host; and with
// no card at all, every list offers "No sound cards found" (-1) first.
TEST_F(DeviceLists, FollowTheEditionAndTheHost) {
  model().buildDeviceLists(kCards, 4, DeviceListOptions{false, true});
  EXPECT_EQ(valuesOf(model().inputDevices), (std::vector<int32_t>{0, -700000, -800000}));
  EXPECT_EQ(valuesOf(model().outputDevices), (std::vector<int32_t>{0, 1, 3, -700000, -800000}));

  model().buildDeviceLists(nullptr, 0, DeviceListOptions{false, false});
  EXPECT_EQ(valuesOf(model().inputDevices), (std::vector<int32_t>{-1, -800000}));
  EXPECT_EQ(valuesOf(model().monitoringOutputs), (std::vector<int32_t>{-1}));
  EXPECT_STREQ(model().monitoringOutputs.entry(0).shownText(), "No sound cards found");
  model().buildDeviceLists(nullptr, 0, DeviceListOptions{});
  EXPECT_EQ(valuesOf(model().inputDevices),
            (std::vector<int32_t>{-1, -300000, -299999, -299998, -299997, -299996, -800000}));
  EXPECT_EQ(valuesOf(model().outputDevices),
            (std::vector<int32_t>{-1, -400000, -399999, -399998, -399997, -399996, -800000}));
  EXPECT_EQ(valuesOf(model().soundCards), (std::vector<int32_t>{-1}));
  EXPECT_STREQ(model().outputDevices.entry(0).shownText(), "No sound cards found");
}

// A choice that showed "No sound cards found" names no device: when a card
// comes, it is as unset as on a first start (no value, nothing to find
// again), while a named card that is missing keeps its name.
TEST_F(DeviceLists, NoCardsFoundIsNoDeviceNameOnceCardsCome) {
  model().buildDeviceLists(nullptr, 0, DeviceListOptions{});
  PEnum* input = choice(NOSAVEPARAM_INPUT1_Device);
  PEnum* output = choice(NOSAVEPARAM_NORMALOUTPUT_Device);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  input->setFromText("No sound cards found");
  ASSERT_EQ(input->live, -1);
  EXPECT_STREQ(input->formatValue(0, input->live), "No sound cards found");
  output->setFromText("Gone Card (hw:5,0)");
  model().buildDeviceLists(kCards, 4, DeviceListOptions{});
  EXPECT_STREQ(input->rememberedKey, "");
  EXPECT_STREQ(input->formatValue(0, input->live), "(No value selected)");
  EXPECT_STREQ(output->rememberedKey, "Gone Card (hw:5,0)");
  EXPECT_STREQ(output->formatValue(0, output->live), "Gone Card (hw:5,0) (not detected)");
}

// Every device choice offers its list, and keeps its selection when the
// cards are listed again.
TEST_F(DeviceLists, DeviceChoicesOfferTheirLists) {
  model().buildDeviceLists(kCards, 4, DeviceListOptions{});
  const struct {
    int32_t id;
    RuntimeChoiceList* list;
  } choices[] = {{NOSAVEPARAM_INPUT1_Device, &model().inputDevices},
                 {NOSAVEPARAM_INPUT2_Device, &model().inputDevices},
                 {NOSAVEPARAM_NORMALOUTPUT_Device, &model().outputDevices},
                 {NOSAVEPARAM_DSO_Device, &model().outputDevices},
                 {NOSAVEPARAM_LQLLOUTPUT_Device, &model().monitoringOutputs}};
  for (const auto& c : choices) {
    ASSERT_NE(choice(c.id), nullptr) << c.id;
    EXPECT_EQ(choice(c.id)->optionList, c.list) << c.id;
  }
  ASSERT_TRUE(choice(NOSAVEPARAM_INPUT1_Device)->setValue(-800000));
  model().buildDeviceLists(kCards, 4, DeviceListOptions{});
  EXPECT_EQ(choice(NOSAVEPARAM_INPUT1_Device)->live, -800000);
}

// A card whose input shares its physical card with outputs can be linked
// to those outputs; a card without inputs has no record.
TEST_F(DeviceLists, RecordTheCardsOutputsCanBeLinkedTo) {
  model().buildDeviceLists(kCards, 4, DeviceListOptions{});
  EXPECT_NE(soundCardRecords[0].id.load(), 0u);
  EXPECT_EQ(soundCardRecords[0].flags.load() & kSoundCardLinkable, kSoundCardLinkable);
  EXPECT_EQ(soundCardRecords[1].id.load(), 0u);
  EXPECT_EQ(soundCardRecords[2].id.load(), 0u);
  EXPECT_EQ(valuesOf(linkedOutputList(soundCardRecords[0].id.load())),
            (std::vector<int32_t>{0, 3}));
}

// The linked-output choice follows the linked input onto the card's list;
// a selection that is no card with linkable outputs leaves it alone.
TEST_F(DeviceLists, LinkedOutputFollowsTheLinkedInput) {
  model().buildDeviceLists(kCards, 4, DeviceListOptions{});
  PEnum* input = choice(PARAM_LinkSC_Input1);
  PEnum* output = choice(PARAM_LinkSC_Output1);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  input->setValue(0);
  updateChannelChoices(model(), 0);
  RuntimeChoiceList* card0 = &linkedOutputList(soundCardRecords[0].id.load());
  EXPECT_EQ(output->optionList, card0);

  for (int32_t selection : {-800000, 1, 2, 300}) {
    input->live = selection;
    updateChannelChoices(model(), 0);
    EXPECT_EQ(output->optionList, card0) << selection;
  }
}

// Without a card it could link to, the linked output offers one option
// saying why (no card, or none with outputs of its own) instead of an empty
// list, and its value names that option; a card found later gives it the
// card's list.
TEST_F(DeviceLists, LinkedOutputWithoutACardToLinkToSaysWhy) {
  PEnum* input = choice(PARAM_LinkSC_Input1);
  PEnum* output = choice(PARAM_LinkSC_Output1);
  ASSERT_NE(output, nullptr);
  model().buildDeviceLists(nullptr, 0, DeviceListOptions{});
  updateChannelChoices(model(), 0);
  ASSERT_NE(output->optionList, nullptr);
  EXPECT_EQ(output->optionList->count(), 1);
  EXPECT_STREQ(output->liveValueText(), "No sound cards found");
  // A card with an input and no output of its own to link.
  const SoundCardEntry inputOnly[] = {{0, "Mic (hw:2,0)", "Mic", 2, 0, true}};
  model().buildDeviceLists(inputOnly, 1, DeviceListOptions{});
  input->setValue(0);
  updateChannelChoices(model(), 0);
  ASSERT_NE(output->optionList, nullptr);
  EXPECT_STREQ(output->liveValueText(), "No linkable sound card chosen");
  model().buildDeviceLists(kCards, 4, DeviceListOptions{});
  input->setValue(0);
  updateChannelChoices(model(), 0);
  EXPECT_EQ(output->optionList, &linkedOutputList(soundCardRecords[0].id.load()));
}

TEST(DeviceCards, SamePhysicalCard) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "HDA Intel PCH: HDMI 0 (hw:0,3)", true},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "USB Audio CODEC: Audio (hw:1,0)", false},
      {"Card (hw:1,0)", "Card (hw:10,0)", false},
      {"Speakers - Output", "Speakers - Input", true},
      {"Speakers - Output", "Headset - Input", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(samePhysicalCard(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(DeviceCards, ProcessingChannelNames) {
  const struct {
    int32_t channel, count;
    const char* name;
  } cases[] = {{0, 1, "Only processing channel"},
               {0, 2, "Left processing channel"},
               {1, 2, "Right processing channel"},
               {2, 4, "Processing channel 3"}};
  for (const auto& c : cases) {
    char text[64];
    processingChannelName(c.channel, c.count, text, sizeof text);
    EXPECT_STREQ(text, c.name);
  }
}

}  // namespace

}  // namespace quillon
