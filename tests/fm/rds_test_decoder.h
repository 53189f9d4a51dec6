#pragma once

// A receiver-side RDS decoder for the tests, written from the RDS standard
// alone: it shares no code with the encoder under test.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::rds_test {

struct ReceivedGroup {
  uint16_t block[4];
  bool cPrime;  // block 3 carried offset C'
  bool ok;      // every block's syndrome matched its offset
};

// What the demodulator measured on a composite signal.
struct Demodulated {
  std::vector<int> bits;      // data bits after the differential decoding
  double pilotAmplitude = 0;  // of the 19 kHz pilot
  double pilotHz = 0;         // from the pilot phase's slope
  // Angle of the 57 kHz data carrier against three times the pilot phase,
  // degrees, over the first and the second half of the signal.
  double carrierAngle[2] = {0, 0};
  double symbolLevel = 0;  // mean |symbol| (the carrier's amplitude x envelope)
};

// Demodulates the RDS subcarrier of a composite signal at `rate`: the
// pilot's phase gives the coherent 57 kHz reference (three times it), a
// matched filter per bit undoes the biphase shape, the bit timing is
// searched, and the differential coding is undone.
Demodulated demodulate(const std::vector<float>& mpx, double rate);

// Finds the block synchronisation by syndromes and cuts the bits into
// groups. `checkErrors` counts blocks whose syndrome matches no expected
// offset once synchronised.
std::vector<ReceivedGroup> findGroups(const std::vector<int>& bits, int* checkErrors);

// The syndrome of a 26-bit block under the standard's parity-check matrix.
uint16_t syndrome(uint32_t block);

// The programme data as a receiver assembles it.
struct ProgrammeData {
  int pi = -1;
  int pty = -1;
  bool tp = false, ta = false, music = false;
  int di = 0;  // d3 dynamic PTY, d2 compressed, d1 artificial head, d0 stereo
  std::string ps = std::string(8, '?');
  std::string rt = std::string(64, '?');
  int rtFlag = -1;
  std::string ptyn = std::string(8, '?');
  std::vector<int> af;  // codes received in 0A groups (method A list order)
  int afCount = -1;     // from the 224 + n code
  int mjd = -1, hour = -1, minute = -1, offsetHalfHours = 0;
  int pin = -1;
  int slowLabelling[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<int> sequence;  // group codes (type * 2 + version) in order
  long counts[32] = {};
};

ProgrammeData interpret(const std::vector<ReceivedGroup>& groups);

}  // namespace quillon::rds_test
