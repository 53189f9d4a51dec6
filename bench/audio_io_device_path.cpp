// The device path of one stereo frame without clock following, as the
// sound-card loop and a collect thread run it: the input chunk from a device
// ring into the instance's input ring, the delivery of a processed block into
// an output target's ring, and both ends together with a device's input
// delivery and block read. Budget: 50 ns per stereo frame. And the
// streaming worker's interleave of one block (1024 to 4096 frames, the
// streaming device's block sizes) from the output rings, before the encoder
// takes it. Budget: 20 ns per stereo frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_targets.h"
#include "audio_io/output_delivery.h"
#include "audio_io/streaming/streaming_output_device.h"
#include "runtime/instance.h"

namespace quillon {

namespace {

constexpr int32_t kStride = 25088;  // a collect thread's channel row

// Feeds a running device's two output channels from `output` (0.1 s
// buffer), as the overseer binds them.
void bindStereoOutput(SCDevice* device, OutputTarget& output, int32_t block) {
  DeviceOutputRing& out = *device->outputRing;
  out.deliveryFlag = 0;  // the bench plays the device: nothing to wait for
  for (int32_t c = 0; c < 2; ++c) {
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
  device->largestBlockSeen = block;
  maintainDeviceRings(device);
  output.ok = true;
  output.current().data = true;
  output.current().active = true;
}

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
    for (int32_t c = 0; c < 2; ++c) {
      in.channelInUse[c] = {true, true};
      in.channelUsers[c] = {1, 1};
    }
    bindStereoOutput(device, output, 256);
    in.addReader(&input);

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

// The streaming worker's read of one block: every channel's block from its
// output ring, interleaved, and the ring told it was taken. The ring is
// filled once; each round steps its read position back by the block.
class StreamingReader : public SCStreamingOutputDevice {
 public:
  StreamingReader() : SCStreamingOutputDevice(StreamSettings{}, 2) {}
  using SCStreamingOutputDevice::readBlock;
};

void BM_StreamingInterleave(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  std::unique_ptr<InstanceIo> io = std::make_unique<InstanceIo>();
  buildIoGroups(*io);
  OutputTarget& output = *io->outputGroup(kNormalOutput)->target(0);
  auto device = std::make_unique<StreamingReader>();
  bindStereoOutput(device.get(), output, frames);
  output.gains[0] = output.gains[1] = 1.0f;
  io->state = kIoRunning;
  std::vector<float> block(2 * kStride, 8192.0f);  // a quarter of full scale
  obtainAudioBuffer(*io->outputGroup(kNormalOutput), 2, block.data(), kStride, frames, 0);
  std::vector<float> interleaved(2 * static_cast<size_t>(frames));
  OutputBuffer& b = output.current();
  auto readOneBlock = [&] {
    const int32_t back = b.writeIndex.load() - frames;
    b.readIndex = back < 0 ? back + b.length : back;
    device->readBlock(interleaved.data(), frames);
    signalBlockReady(device->outputRing, frames);
  };
  readOneBlock();
  if (interleaved[2] != 0.25f || interleaved.back() != 0.25f) {
    state.SkipWithError("the block read found no samples");
  }
  for (auto _ : state) {
    readOneBlock();
    benchmark::DoNotOptimize(interleaved.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  output.device = nullptr;
  device.reset();
  destroyIoGroups(*io);
}
BENCHMARK(BM_StreamingInterleave)->Arg(1024)->Arg(2048)->Arg(4096);

}  // namespace

}  // namespace quillon
