// What the RDS controller refuses: indexes out of their ranges, and copies
// past the caller's buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fm/rds/rds_control.h"

namespace quillon {
namespace {

TEST(RdsDecoder, ControlChecksIndexesAndBoundsCopies) {
  RdsControl rds;
  // Indexes outside their ranges read as nothing and change nothing.
  rds.setAf(25, 100);
  rds.setAf(-1, 100);
  EXPECT_EQ(rds.getAf(25), 0);
  EXPECT_EQ(rds.getAf(-1), 0);
  rds.setAfBSelected(2, 10, true);
  rds.setAfBSelected(0, 205, true);
  EXPECT_FALSE(rds.getAfBSelected(2, 10));
  EXPECT_FALSE(rds.getAfBSelected(0, 205));
  rds.setAfBSelected(1, 204, true);
  EXPECT_TRUE(rds.getAfBSelected(1, 204));
  rds.setPty(32);
  EXPECT_EQ(rds.getPty(), 0);
  rds.setSlowLabellingCode(5, 0x12);
  EXPECT_EQ(rds.getSlowLabellingCode(5), -1);
  EXPECT_EQ(rds.getGroupCount(16, 0), 0u);
  EXPECT_EQ(rds.getGroupCount(0, 2), 0u);
  EXPECT_FALSE(rds.getEonServiceEnabled(9));
  char small[4];
  EXPECT_EQ(rds.copyEonPs(9, small, sizeof small), 0);
  EXPECT_EQ(rds.copyAfBMultipleList(0, 3, small, sizeof small), 0);
  EXPECT_EQ(rds.copyAfBMultipleList(5, 0, small, sizeof small), 0);

  // Copies stop at the caller's buffer and at the setting's capacity.
  rds.setPs(std::string(9000, 'P').c_str());
  std::string big(9000, '\0');
  EXPECT_EQ(rds.copyPs(big.data(), static_cast<int32_t>(big.size())), 8192);
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(rds.copyPs(small, sizeof small), 3);
  EXPECT_STREQ(small, "PPP");
  rds.setGroupSequence(std::string(2000, '0').c_str());
  EXPECT_EQ(rds.copyGroupSequence(big.data(), 2000), 1023);
  rds.setLongPs(std::string(40, 'L').c_str());
  EXPECT_EQ(rds.copyLongPs(big.data(), 100), 32);
  RdsEonService e;
  e.ps = "TOO LONG A NAME";
  e.afList = std::string(4000, '9');
  rds.setEonService(8, e);
  EXPECT_EQ(rds.copyEonPs(8, big.data(), 100), 8);
  EXPECT_EQ(rds.copyEonAfList(8, big.data(), 5000), 3072);
}

TEST(RdsDecoder, RemoteChangesStayLiveAndRevert) {
  RdsControl rds;
  rds.setPs("STORED");
  rds.setTa(true, true);
  rds.setPi(0x1111, true);
  EXPECT_FALSE(rds.getTa());  // a remote TA is never saved
  EXPECT_EQ(rds.encoder->snapshot().pi, 0x1111);
  EXPECT_NE(rds.getPi(), 0x1111);
  rds.revertLive();
  EXPECT_FALSE(rds.encoder->snapshot().ta);
  EXPECT_EQ(rds.encoder->snapshot().pi, rds.getPi());
  EXPECT_EQ(rds.encoder->snapshot().ps, "STORED");
}

// RDS2: without a logo the three extra streams carry random bits (half of
// them ones, no long runs, each stream its own), and the status text says
// whether a logo is sent: a chosen logo file is not transferred.
TEST(RdsDecoder, Rds2StreamsCarryRandomBitsAndTheStatusSaysNoLogoIsSent) {
  RdsControl rds;
  rds.setRds2Status(255, "");
  EXPECT_NE(rds.rds2StatusText().find("No logo"), std::string::npos);
  rds.setRds2Status(1, "/tmp/station-logo.png");
  EXPECT_NE(rds.rds2StatusText().find("not sent"), std::string::npos);
  constexpr int32_t kBits = 20000;
  std::vector<int32_t> bits[3];
  for (int32_t i = 0; i < kBits; ++i)
    for (int32_t k = 0; k < 3; ++k) bits[k].push_back(rds.encoder->nextBit(k + 1));
  for (int32_t k = 0; k < 3; ++k) {
    int32_t ones = 0, run = 0, longest = 0;
    for (int32_t i = 0; i < kBits; ++i) {
      ones += bits[k][i];
      run = i > 0 && bits[k][i] == bits[k][i - 1] ? run + 1 : 1;
      longest = std::max(longest, run);
    }
    // 20,000 fair bits: ones within 4 standard deviations of 10,000, no
    // run much longer than log2(20,000) = 14.3.
    EXPECT_NEAR(ones, kBits / 2, 4 * 71) << k;
    EXPECT_LT(longest, 30) << k;
  }
  EXPECT_NE(bits[0], bits[1]);
  EXPECT_NE(bits[1], bits[2]);
}

}  // namespace
}  // namespace quillon
