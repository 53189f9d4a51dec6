// The MPX-over-IP encoder's work per 408-sample block (10.625 ms of audio):
// the block pass of the double and both single-precision codecs (two main
// channels in parallel, then the side signal) and of the older codec (all
// three on one thread), the block coders of versions 0, 3 and 4, a packet with its redundancy
// group (k = 8, m = 2) and the protection of one packet. Budget on x86-64:
// 0.5 ms per main channel and block, 0.2 ms for coders, packets and
// protection, so that a 1 GHz 32-bit ARM core (5 to 10 times slower) needs
// 4 to 8 ms of the block's 10.625. Time is per block (or per packet).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mpx_ip/codec/encoder.h"
#include "mpx_ip/codec/legacy_encoder.h"
#include "mpx_ip/coding/huffman_coder.h"
#include "mpx_ip/coding/legacy_huffman_coder.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/packet_builder.h"
#include "mpx_ip/transport/stream_protector.h"

namespace quillon {

namespace {

constexpr int32_t kSamples = 408;

void fillPlanes(std::vector<float>& planes, int64_t block) {
  for (int32_t i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(block * kSamples + i) / 38400.0;
    planes[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * t) +
                                   0.1 * std::sin(2 * M_PI * 7300.0 * t));
    planes[kPlaneStride + i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 700.0 * t));
    planes[2 * kPlaneStride + i] = static_cast<float>(0.05 * std::sin(2 * M_PI * 2000.0 * t));
  }
}

template <class E>
void BM_EncodeBlock(benchmark::State& state) {
  TesselConfig config;
  config.logger.enabled = false;
  config.workerPriorityCode = 0;
  auto encoder = std::make_unique<E>(&config);
  std::vector<uint8_t> block(64);
  encoder->resetState(block.data(), CodecReset{});
  std::vector<float> planes(3 * kPlaneStride);
  std::vector<int32_t> codes(3 * kPlaneStride);
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fillPlanes(planes, n++);
    state.ResumeTiming();
    float energy;
    int32_t count;
    benchmark::DoNotOptimize(
        encoder->encodeBlock(planes.data(), codes.data(), kSamples, &energy, &count));
  }
  state.counters["ns_per_sample_channel"] = benchmark::Counter(
      2 * kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["budget_ns_per_block"] = 500000.0;
}
BENCHMARK_TEMPLATE(BM_EncodeBlock, Encoder<double, 0>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_EncodeBlock, Encoder<float, 4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_EncodeBlock, Encoder<float, 5>)->UseRealTime();
// Version 0: all three signals one after the other on one thread.
BENCHMARK_TEMPLATE(BM_EncodeBlock, LegacyEncoder)->UseRealTime();

// Versions 3 (histogram) and 4 (cheapest of the predefined tables).
void BM_HuffmanCoder(benchmark::State& state) {
  TesselConfig config;
  config.logger.enabled = false;
  HuffmanCoder coder(&config);
  coder.setEscapeWidth(7);
  std::mt19937 random(1);
  std::geometric_distribution<int> magnitude(0.3);
  std::vector<int32_t> codes(2 * kSamples);
  for (int32_t& c : codes) c = (random() & 1 ? 1 : -1) * std::min(magnitude(random), 127);
  std::vector<uint8_t> out(32768);
  const auto version = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        coder.encode(codes.data(), 2 * kSamples, out.data(), 32768, 320, version));
  }
}
BENCHMARK(BM_HuffmanCoder)->Arg(3)->Arg(4);

// Version 0's coder (histogram of 16 magnitudes, escapes beyond 16).
void BM_LegacyHuffmanCoder(benchmark::State& state) {
  TesselConfig config;
  config.logger.enabled = false;
  LegacyHuffmanCoder coder(&config);
  coder.configure(320, 8);
  std::mt19937 random(1);
  std::geometric_distribution<int> magnitude(0.3);
  std::vector<int32_t> codes(2 * kSamples);
  for (int32_t& c : codes) c = (random() & 1 ? 1 : -1) * std::min(magnitude(random), 127);
  std::vector<uint8_t> out(32768);
  for (auto _ : state) {
    benchmark::DoNotOptimize(coder.encode(codes.data(), 2 * kSamples, out.data(), 32768));
  }
}
BENCHMARK(BM_LegacyHuffmanCoder);

void BM_SendBlockWithRedundancy(benchmark::State& state) {
  TesselConfig config;
  config.logger.enabled = false;
  config.redundancyGroupPackets = 8;
  config.redundancyPackets = 2;
  config.streamVersion = 2;
  int64_t packets = 0;
  PacketSink sink{
      [](void* c, const uint8_t*, uint32_t, int64_t, int32_t) { ++*static_cast<int64_t*>(c); },
      &packets};
  PacketBuilder builder(config, sink);
  std::vector<uint8_t> payload(430);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  StreamBlock b;
  b.payload = payload.data();
  b.length = static_cast<int32_t>(payload.size());
  b.version = 2;
  b.sampleCount = 2040;
  for (auto _ : state) benchmark::DoNotOptimize(builder.sendBlock(b));
}
BENCHMARK(BM_SendBlockWithRedundancy);

void BM_Protect(benchmark::State& state) {
  TesselConfig config;
  config.logger.enabled = false;
  config.protectionEnabled = true;
  std::snprintf(config.newKeyText, sizeof config.newKeyText, "%s",
                "000102030405060708090a0b0c0d0e0f");
  StreamEncryptor protector(config);
  std::vector<uint8_t> packet(2100);
  for (auto _ : state) {
    packet[0] = 2;
    benchmark::DoNotOptimize(protector.protect(packet.data(), 460));
  }
}
BENCHMARK(BM_Protect);

}  // namespace

}  // namespace quillon
