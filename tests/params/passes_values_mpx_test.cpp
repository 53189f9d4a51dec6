#include <memory>
#include <string>

#include "params/text_params.h"
#include "params/tree/param_ids.h"
#include "params/tree/tree_rows.h"
#include "passes_values_fixture.h"

namespace {

TEST(FecHint, Cases) {
  const struct {
    float delay;
    const char* seconds;
  } cases[] = {{1, "0.1"}, {100, "1.2"}, {200, "2.2"}, {1000, "10.7"}};
  for (const auto& c : cases) {
    char text[96];
    formatFecHint(c.delay, text, sizeof text);
    EXPECT_EQ(std::string(text),
              std::string("Minimum required decoder latency for error correction: ") + c.seconds + " seconds");
  }
}

class MpxHookTest : public ValuePassTest {
 protected:
  std::unique_ptr<PString> text(int32_t id) {
    return std::make_unique<PString>(nullptr, 8, 8, id, 95, "", "Key", nullptr, nullptr, "Text", "%s");
  }
};

// The key reaches the output once per change, and only the output.
TEST_F(MpxHookTest, ChangedKeyIsHandedOverOnce) {
  auto key = text(PARAM_TSLX_Key);
  const struct {
    const char* text;
    std::vector<std::string> handed;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", {"0123456789abcdef0123456789abcdef"}},
      {"0123456789abcdef0123456789abcdef", {}},
      // Only the first 32 characters make the key.
      {"0123456789abcdef0123456789abcdefXYZ", {}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    fake.keys.clear();
    key->setText(c.text);
    valueHook_mpxKey(*in.passes, *key);
    EXPECT_EQ(fake.keys, c.handed) << c.text;
  }
}

TEST_F(MpxHookTest, BitRateTexts) {
  auto average = text(NOSAVEPARAM_TSLX_STATS_AVG_BITRATE);
  auto total = text(NOSAVEPARAM_TSLX_STATS_TTL_BITRATE);
  valueHook_mpxBitRate(*in.passes, *average);
  EXPECT_STREQ(average->live, "Waiting for sufficient data");
  fake.ratesKnown = true;
  fake.rates[0] = 191499.0f;
  fake.rates[1] = 384500.0f;
  valueHook_mpxBitRate(*in.passes, *average);
  valueHook_mpxBitRate(*in.passes, *total);
  EXPECT_STREQ(average->live, "191 kbit/s");
  EXPECT_STREQ(total->live, "385 kbit/s");
}

}  // namespace
