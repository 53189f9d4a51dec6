#include <cstdio>
#include <cstring>

#include "audio_io/aoip/discovery.h"
#include "audio_io/device_factory.h"
#include "audio_io/devices/livewire_input_device.h"
#include "audio_io/devices/livewire_output_device.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "runtime/common_base.h"

namespace quillon {

namespace {

// The device lists offer each direction's AES67 modes from the first
// selection of its range on: the plain entry, then generic, Livewire,
// 239.69.x.y and 239.1.*.* (schemes 0 to 3). The plain entry keeps the
// record's own scheme. An input selection past the modes names a Livewire
// stream the network announced, by its number (selection + 299999).
// -1 outside the direction's range.
int32_t modeOffsetOf(const DeviceConfig& settings) {
  const int32_t first = settings.isInput ? -300000 : -400000;
  const int32_t offset = settings.deviceSelection.applied - first;
  return offset >= 0 && offset < 100000 ? offset : -1;
}

int32_t schemeOf(const DeviceConfig& settings) {
  const int32_t offset = modeOffsetOf(settings);
  if (settings.isInput && offset >= 5) return 1;
  return offset >= 1 && offset <= 4 ? offset - 1 : settings.aes67Scheme;
}

Aes67StreamAddress streamAddressOf(const DeviceConfig& settings) {
  Aes67StreamAddress a;
  a.localAddress = settings.aes67Interface;
  a.scheme = schemeOf(settings);
  a.groupByte = settings.aes67GroupByte;
  // The pages' "Channel" of the record, or the discovered stream's number.
  const int32_t offset = modeOffsetOf(settings);
  const bool discovered = settings.isInput && offset >= 5;
  a.streamNumber = static_cast<uint16_t>(discovered ? offset - 1 : settings.networkPort.requested);
  // A stream only an SAP announcement names is received on the group the
  // announcement gives.
  if (discovered) a.announcedGroup = Discovery::aes67ReceiveThread().announcedGroupOf(offset - 1);
  std::memcpy(a.groupText, settings.aes67GroupText, kGroupTextBytes);
  a.groupText[kGroupTextBytes - 1] = 0;
  return a;
}

int32_t packetFramesOf(const DeviceConfig& settings) {
  return settings.aes67FramesPerPacket > kMaxFramesPerPacket ? kMaxFramesPerPacket
                                                             : settings.aes67FramesPerPacket;
}

// The FM output record carries one channel while the FM path builds the
// composite; without it the FM path delivers the processed stereo programme,
// which needs both channels. The other records carry two.
int32_t outputChannelsOf(const DeviceConfig& settings) {
  return ioTargetKind(settings.recordIndex) == 1 && settings.fmComposite ? 1 : 2;
}

bool matchesInput(SCDevice& device, const IoTarget&, const DeviceConfig& settings) {
  if (device.kind != kNetworkInputDevice) return false;
  const auto& input = static_cast<SCLiveWireInputDevice&>(device);
  return sameStreamAddress(input.address, streamAddressOf(settings)) &&
         input.lateAllowance == settings.aes67LateAllowance;
}

SCDevice* createInput(const IoTarget&, const DeviceConfig& settings) {
  return new SCLiveWireInputDevice(streamAddressOf(settings), settings.aes67LateAllowance);
}

// The session name the SDP text gives the stream.
const char* sessionNameOf(const DeviceConfig& settings) {
  return settings.aes67Name[0] != 0 ? settings.aes67Name : "Quillon";
}

bool matchesOutput(SCDevice& device, const IoTarget&, const DeviceConfig& settings) {
  if (device.kind != kNetworkOutputDevice) return false;
  const auto& output = static_cast<SCLiveWireOutputDevice&>(device);
  return sameStreamAddress(output.address, streamAddressOf(settings)) &&
         std::strncmp(output.streamName, sessionNameOf(settings), sizeof output.streamName) == 0 &&
         output.framesPerPacket == packetFramesOf(settings) &&
         output.outputRing->deviceChannelCount == outputChannelsOf(settings);
}

SCDevice* createOutput(const IoTarget&, const DeviceConfig& settings) {
  auto* device = new SCLiveWireOutputDevice(streamAddressOf(settings), packetFramesOf(settings),
                                            outputChannelsOf(settings));
  // The SDP text of the FM, monitoring and HD outputs follows the running stream.
  const int32_t record = settings.recordIndex;
  device->sdpKind = record == 0 ? kSdpFm : record == 1 ? kSdpMonitoring : record == 4 ? kSdpHd : -1;
  device->sdpInstance = settings.instance;
  std::snprintf(device->streamName, sizeof device->streamName, "%s", sessionNameOf(settings));
  return device;
}

}  // namespace

void registerNetworkDevices() {
  DeviceMaker input;
  input.matches = matchesInput;
  input.create = createInput;
  registerDeviceMaker(kNetworkInputDevice, input);
  DeviceMaker output;
  output.matches = matchesOutput;
  output.create = createOutput;
  registerDeviceMaker(kNetworkOutputDevice, output);
}

}  // namespace quillon
