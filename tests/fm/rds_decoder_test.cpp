// The RDS signal, decoded by the test's own receiver (rds_test_decoder.*).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fm/rds/rds_coding.h"
#include "fm/rds/rds_control.h"
#include "fm/rds/rds_encoder.h"
#include "fm/rds/rds_modulator.h"
#include "fm_helpers.h"
#include "rds_test_decoder.h"

namespace quillon {
namespace {

using rds_test::ProgrammeData;
using rds_test::ReceivedGroup;

// A clock that follows the generated samples: 2026-12-18 10:59:58.5 UTC at
// sample 0, local offset +1 h.
struct SampleClock {
  const int64_t* samples;
  double rate;
  static bool now(void* context, int64_t* utc, int32_t* offset) {
    const auto* c = static_cast<const SampleClock*>(context);
    const double seconds = 1797591598.5 + static_cast<double>(*c->samples) / c->rate;
    *utc = static_cast<int64_t>(std::floor(seconds));
    *offset = 2;
    return true;
  }
};

// Settings every test of this file transmits.
void configure(RdsControl& rds) {
  rds.setPi(0xD3A5);
  rds.setPs("NEWS 24");
  rds.setRt("Quillon test RadioText");
  rds.setPty(10);
  rds.setTp(true);
  rds.setTa(true);
  rds.setMusic(false);
  rds.setDiDynamicPty(true);
  rds.setDiCompressed(false);
  rds.setDiArtificialHead(true);
  rds.setPtynEnabled(true);
  rds.setPtyn("Jazzy");
  rds.setAf(0, 16);   // 89.1 MHz
  rds.setAf(1, 152);  // 102.7 MHz
  rds.setAf(2, 200);  // 107.5 MHz
  rds.setPin((18 << 11) | (11 << 6) | 30);
  rds.setSlowLabellingCode(0, 0xE0);
  rds.setGroupSequenceEnabled(true);
  rds.setGroupSequence("0A 2A 0A 10A 0A 0B 1A 0A 2A");
}

// The group codes (type * 2 + version) the sequence above gives.
const std::vector<int> kSequence = {0, 4, 0, 20, 0, 1, 2, 0, 4};

void expectProgramme(const ProgrammeData& p) {
  EXPECT_EQ(p.pi, 0xD3A5);
  EXPECT_EQ(p.ps, "NEWS 24 ");
  EXPECT_EQ(p.rt.substr(0, 23), std::string("Quillon test RadioText\r"));
  EXPECT_EQ(p.pty, 10);
  EXPECT_TRUE(p.tp);
  EXPECT_TRUE(p.ta);
  EXPECT_FALSE(p.music);
  EXPECT_EQ(p.di, 0b1011);  // dynamic PTY, artificial head, stereo
  EXPECT_EQ(p.ptyn, "Jazzy   ");
  EXPECT_EQ(p.afCount, 3);
  EXPECT_EQ(p.af, (std::vector<int>{16, 152, 200}));
  EXPECT_EQ(p.pin, (18 << 11) | (11 << 6) | 30);
  EXPECT_EQ(p.slowLabelling[0], 0xE0);
}

// The received order follows the sequence, with the clock-time group
// slipped in once at the minute.
void expectSequence(const std::vector<int>& got) {
  ASSERT_GT(got.size(), 30u);
  // Some starting position of the cycle must fit every group.
  bool fits = false;
  for (size_t start = 0; start < kSequence.size() && !fits; ++start) {
    size_t pos = start;
    int clock = 0;
    fits = true;
    for (size_t i = 0; i < got.size() && fits; ++i) {
      if (got[i] == 8) {
        ++clock;
        continue;
      }
      fits = got[i] == kSequence[pos++ % kSequence.size()];
    }
    fits = fits && clock <= 1;
  }
  EXPECT_TRUE(fits);
}

TEST(RdsDecoder, CheckwordsAndOffsetsMatchTheStandardsSyndromes) {
  // Every 16-bit word with every offset gives its offset's syndrome.
  const uint16_t want[5] = {0x3D8, 0x3D4, 0x25C, 0x3CC, 0x258};
  for (uint32_t info = 0; info < 65536; info += 97) {
    for (int o = 0; o < 5; ++o) {
      ASSERT_EQ(
          rds_test::syndrome(rdsBlock(static_cast<uint16_t>(info), static_cast<RdsOffset>(o))),
          want[o]);
    }
  }
  // A single flipped bit is always seen.
  const uint32_t block = rdsBlock(0x1234, kOffsetB);
  for (int bit = 0; bit < 26; ++bit) EXPECT_NE(rds_test::syndrome(block ^ (1u << bit)), 0x3D4);
}

// 200 groups straight from the encoder's bit stream.
TEST(RdsDecoder, EncoderBitsDecodeToTheSettings) {
  RdsControl rds;
  int64_t samples = 0;
  SampleClock clock{&samples, 1187.5 / 16.0 * 16.0};
  rds.encoder->setClock({&SampleClock::now, &clock});
  configure(rds);
  rds.revertLive();
  std::vector<int> bits;
  for (int i = 0; i < 200 * 104; ++i) {
    if (i % 104 == 0) rds.encoder->buildAhead(4);
    bits.push_back(rds.encoder->nextBit(0));
    samples = i;  // one "sample" per bit: 1,187.5 per second
  }
  int errors = 0;
  const std::vector<ReceivedGroup> groups = rds_test::findGroups(bits, &errors);
  ASSERT_EQ(groups.size(), 200u);
  EXPECT_EQ(errors, 0);
  const ProgrammeData p = rds_test::interpret(groups);
  expectProgramme(p);
  expectSequence(p.sequence);
  for (int code = 0; code < 32; ++code)
    EXPECT_EQ(static_cast<long>(rds.getGroupCount(code / 2, code % 2)), p.counts[code]) << code;
  // Clock time: 11:00 UTC on MJD 61392 (2026-12-18), offset +1 h.
  EXPECT_EQ(p.counts[8], 1);
  EXPECT_EQ(p.mjd, 61392);
  EXPECT_EQ(p.hour, 11);
  EXPECT_EQ(p.minute, 0);
  EXPECT_EQ(p.offsetHalfHours, 2);
  rds.encoder->resetGroupCounters();
  for (int code = 0; code < 32; ++code) EXPECT_EQ(rds.getGroupCount(code / 2, code % 2), 0u);
}

// The 57 kHz subcarrier of the live carriers at 192 kHz, in a composite with
// programme audio, pilot and stereo subcarrier.
TEST(RdsDecoder, CompositeSubcarrierDecodesToTheSettings) {
  const double rate = 192000.0;
  RdsControl rds;
  int64_t samples = 0;
  SampleClock clock{&samples, rate};
  rds.encoder->setClock({&SampleClock::now, &clock});
  configure(rds);
  rds.revertLive();
  RdsModulator& m = rds.modulator;
  initCarrierClock(m.clock, static_cast<float>(rate));
  const int64_t total = static_cast<int64_t>(rate * 17.8);  // 200 groups and a little
  std::vector<float> mpx(static_cast<size_t>(total));
  for (int64_t k = 0; k < total; ++k) {
    if (k % 4096 == 0) rds.encoder->buildAhead(8);
    samples = k;
    CarrierSample s;
    stepLiveCarrier(m, true, &s);
    const double t = static_cast<double>(k) / rate;
    const double left = 0.3 * std::sin(2 * kPi * 1000.0 * t);
    const double right = 0.3 * std::sin(2 * kPi * 3100.0 * t);
    mpx[static_cast<size_t>(k)] =
        static_cast<float>(0.45 * (left + right) + 0.45 * (left - right) * s.subSin +
                           0.09 * s.pilot + 0.04 * s.rds * s.envelope[0]);
  }
  const rds_test::Demodulated d = rds_test::demodulate(mpx, rate);
  EXPECT_NEAR(d.pilotAmplitude, 0.09, 0.001);
  // The data carrier sits on three times the pilot's phase, without drift.
  EXPECT_NEAR(d.carrierAngle[0], 0.0, 1.0);
  EXPECT_NEAR(d.carrierAngle[1] - d.carrierAngle[0], 0.0, 0.1);
  int errors = 0;
  const std::vector<ReceivedGroup> groups = rds_test::findGroups(d.bits, &errors);
  ASSERT_GE(groups.size(), 200u);
  EXPECT_EQ(errors, 0);
  const ProgrammeData p = rds_test::interpret(groups);
  expectProgramme(p);
  expectSequence(p.sequence);
  long decoded = 0, sent = 0;
  for (int code = 0; code < 32; ++code) {
    decoded += p.counts[code];
    sent += static_cast<long>(rds.getGroupCount(code / 2, code % 2));
    // The first and the last group may be cut off.
    EXPECT_LE(p.counts[code], static_cast<long>(rds.getGroupCount(code / 2, code % 2)));
  }
  EXPECT_LE(sent - decoded, 2);
  EXPECT_EQ(rds.encoder->underruns.load(), 0u);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(RdsDecoder, GroupSequenceTexts) {
  struct Case {
    const char* text;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"0A 2A 0A 14B", {0, 4, 0, 29}},
      {"0 4 0 29", {0, 4, 0, 29}},
      {"0a,2b;15A", {0, 5, 30}},
      {"16A 99 X 1A", {2}},  // types above 15 and codes above 31 are skipped
      {"", {}},
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    const int n = parseGroupSequence(c.text, out, 16);
    EXPECT_EQ(std::vector<int>(out, out + n), c.codes) << c.text;
  }
}

}  // namespace
}  // namespace quillon
