// The device side of the audio path per stereo frame: a device callback
// delivering input into its ring, and a delivery thread taking one block per
// output channel with the readiness test and signalling it.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_targets.h"

namespace quillon {

namespace {

struct Setup {
  SCDeviceManager manager;
  std::unique_ptr<InstanceIo> io = std::make_unique<InstanceIo>();
  SCPluginDevice* device;

  Setup() {
    buildIoGroups(*io);
    device = new SCPluginDevice(io.get());
    device->manager = &manager;
    manager.addDevice(device);
    device->connectHost(2, 2);
    device->sampleRate = {48000, 48000};
    device->openAllChannels = {true, true};
    DeviceInputRing& in = *device->inputRing;
    in.size = SCPluginDevice::kInputRingSize;
    in.channels = {2, 2};
    DeviceOutputRing& out = *device->outputRing;
    OutputTarget& target = *io->outputGroup(kNormalOutput)->target(0);
    for (int32_t c = 0; c < 2; ++c) {
      in.channelInUse[c] = {true, true};
      in.channelUsers[c] = {1, 1};
      out.channelInUse[c] = {true, true};
      out.channelSource[c] = {nullptr, &target};
      target.selections[c] = {c, c};
    }
    target.device = device;
    target.sampleRate = {48000, 48000};
    target.bufferSeconds.requested = 0.1f;
    target.rebuildPending = true;
    device->state = kDeviceRunning;
    device->largestBlockSeen = 256;
    maintainDeviceRings(device);
    InputTarget& reader = *io->inputGroup(kRegularInput)->target(0);
    in.addReader(&reader);
    target.ok = true;
    target.current().data = true;
    target.current().active = true;
  }
  ~Setup() { destroyIoGroups(*io); }
};

void BM_DeliverInputFrames(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  Setup setup;
  std::vector<float> input(2 * frames, 0.25f);
  for (auto _ : state) {
    deliverInputFrames(setup.device, input.data(), 2, frames);
    sem_trywait(&setup.manager.audioEvent);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_DeliverInputFrames)->Arg(256)->Arg(2048);

void BM_OutputBlockRead(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  Setup setup;
  std::vector<float> block(2 * frames);
  for (auto _ : state) {
    readOutputBlock(setup.device, 0, block.data(), 2, frames);
    readOutputBlock(setup.device, 1, block.data() + 1, 2, frames);
    signalBlockReady(setup.device->outputRing, frames);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_OutputBlockRead)->Arg(256)->Arg(2048);

}  // namespace

}  // namespace quillon
