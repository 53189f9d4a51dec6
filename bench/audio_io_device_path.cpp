// The device path of one stereo frame without clock following, as the
// sound-card loop and a collect thread run it: the input chunk from a device
// ring into the instance's input ring, the delivery of a processed block into
// an output target's ring, and both ends together with a device's input
// delivery and block read. Budget: 50 ns per stereo frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_targets.h"
#include "audio_io/output_delivery.h"
#include "runtime/instance.h"

namespace quillon {

namespace {

constexpr int32_t kStride = 25088;  // a collect thread's channel row

// One instance reading a plug-in device's two input channels into the
// regular input and writing the Normal output's two channels back to it.
struct Path {
  SCDeviceManager& manager = deviceManagerInstance();
  std::unique_ptr<InstanceIo> io = std::make_unique<InstanceIo>();
  InstanceRuntime rt;
  SCPluginDevice* device;
  InputTarget& input;
  OutputTarget& output;
  std::vector<float> block = std::vector<float>(2 * kStride, 1000.0f);

  Path()
      : device(new SCPluginDevice(nullptr)),
        input((buildIoGroups(*io), *io->inputGroup(kRegularInput)->target(0))),
        output(*io->outputGroup(kNormalOutput)->target(0)) {
    device->manager = &manager;
    manager.addDevice(device);
    device->connectHost(2, 2);
    device->sampleRate = {48000, 48000};
    device->openAllChannels = {true, true};
    DeviceInputRing& in = *device->inputRing;
    in.size = SCPluginDevice::kInputRingSize;
    in.channels = {2, 2};
    DeviceOutputRing& out = *device->outputRing;
    out.deliveryFlag = 0;  // the bench plays the device: nothing to wait for
    for (int32_t c = 0; c < 2; ++c) {
      in.channelInUse[c] = {true, true};
      in.channelUsers[c] = {1, 1};
      out.channelInUse[c] = {true, true};
      out.channelSource[c] = {nullptr, &output};
      output.selections[c] = {c, c};
    }
    output.device = device;
    output.enabled = {true, true};
    output.sampleRate = {48000, 48000};
    output.bufferSeconds.requested = 0.1f;
    output.rebuildPending = true;
    output.fadeGain = 1.0f;
    device->state = kDeviceRunning;
    device->largestBlockSeen = 256;
    maintainDeviceRings(device);
    in.addReader(&input);
    output.ok = true;
    output.current().data = true;
    output.current().active = true;

    input.device = device;
    input.enabled = {true, true};
    input.ok = true;
    input.left = {0, 0};
    input.right = {1, 1};
    input.readPos = 0;
    input.resync = false;
    input.sampleRate = {48000, 48000};

    rt.ring = new RingSlot[kInputRingSlots]();
    for (sem_t& s : rt.semaphores) sem_init(&s, 0, 0);
    io->runtime = &rt;
    io->state = kIoRunning;
  }
  ~Path() {
    for (sem_t& s : rt.semaphores) sem_destroy(&s);
    manager.devices[manager.slotOf(device)] = nullptr;
    delete device;
    destroyIoGroups(*io);
  }

  // The chunk of n frames the loop takes; the block workers keep up.
  void chunk(int32_t n) {
    rt.normalReadIndex = rt.writeIndex.load();
    rt.lqllReadIndex = rt.writeIndex.load();
    input.framesToTake = n;
    manager.readInputChunk(*io, false, n);
    input.readPos = (input.readPos.load() + n) % device->inputRing->size;
    for (int32_t s : {kNormalData, kLqllData}) sem_trywait(&rt.semaphores[s]);
  }
  // A processed block of n frames; the device keeps the ring at its fill.
  void deliver(int32_t n) {
    OutputBuffer& b = output.current();
    b.readIndex = b.writeIndex.load();
    obtainAudioBuffer(*io->outputGroup(kNormalOutput), 2, block.data(), kStride, n, 0);
  }
};

void BM_ReadInputChunk(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  Path path;
  for (auto _ : state) path.chunk(frames);
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ReadInputChunk)->Arg(256)->Arg(2048);

void BM_ObtainAudioBuffer(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  Path path;
  for (auto _ : state) path.deliver(frames);
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ObtainAudioBuffer)->Arg(256)->Arg(2048);

// Both ends of the device path for one block: the device's input delivery,
// the input chunk, the output delivery and the device's block read.
void BM_DevicePath(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  Path path;
  std::vector<float> input(2 * frames, 0.25f);
  std::vector<float> out(2 * frames);
  for (auto _ : state) {
    deliverInputFrames(path.device, input.data(), 2, frames);
    sem_trywait(&path.manager.audioEvent);
    path.chunk(frames);
    OutputBuffer& b = path.output.current();
    b.readIndex = b.writeIndex.load();
    obtainAudioBuffer(*path.io->outputGroup(kNormalOutput), 2, path.block.data(), kStride, frames,
                      0);
    b.readIndex = b.writeIndex.load() - frames < 0 ? b.writeIndex.load() - frames + b.length
                                                   : b.writeIndex.load() - frames;
    readOutputBlock(path.device, 0, out.data(), 2, frames);
    readOutputBlock(path.device, 1, out.data() + 1, 2, frames);
    signalBlockReady(path.device->outputRing, frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_DevicePath)->Arg(256)->Arg(2048);

}  // namespace

}  // namespace quillon
