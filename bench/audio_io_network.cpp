// The AES67/Livewire packet paths per frame: L24 packing of a 48-frame
// stereo packet, and the receive path of one such packet (reorder stage,
// decoder into the receive buffer, the move into the input ring). Budget:
// 30 ns per frame each (0.15 % of one core at 48 kHz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio_io/aoip/rtp_packet.h"
#include "audio_io/devices/livewire_input_device.h"

namespace quillon {

namespace {

void BM_PackL24Stereo48(benchmark::State& state) {
  float left[48];
  float right[48];
  for (int i = 0; i < 48; ++i) {
    left[i] = 0.5f * std::sin(0.13f * static_cast<float>(i));
    right[i] = -0.25f * std::sin(0.11f * static_cast<float>(i));
  }
  const float* channels[2] = {left, right};
  uint8_t out[288];
  for (auto _ : state) {
    packL24(channels, 2, 48, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 48);
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 48,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PackL24Stereo48);

void BM_ReceiveStereo48(benchmark::State& state) {
  Aes67StreamAddress address;
  auto device = std::make_unique<SCLiveWireInputDevice>(address, 0.05);
  device->sampleRate = {48000, 48000};
  DeviceInputRing& ring = *device->inputRing;
  ring.size = 65536;
  for (int c = 0; c < 2; ++c) {
    ring.channelInUse[c] = {true, true};
    ring.channelUsers[c] = {1, 1};
  }
  ring.channels = {2, 2};
  maintainDeviceRings(device.get());
  uint8_t payload[288];
  float left[48];
  float right[48];
  for (int i = 0; i < 48; ++i) {
    left[i] = 0.5f * std::sin(0.13f * static_cast<float>(i));
    right[i] = -0.25f * std::sin(0.11f * static_cast<float>(i));
  }
  const float* channels[2] = {left, right};
  packL24(channels, 2, 48, payload);
  uint16_t sequence = 1000;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    device->reorderPacket(payload, 288, sequence, timestamp);
    ++sequence;
    timestamp += 48;
  }
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 48,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiveStereo48);

}  // namespace

}  // namespace quillon
