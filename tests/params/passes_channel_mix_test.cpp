#include <gtest/gtest.h>

#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// One adaptive multiband compressor's channel mix: its type and band-count
// fields and the first band's mix item.
struct MixCase {
  const char* name;
  int32_t ProcessingSettings::*type;
  int32_t ProcessingSettings::*bands;
  int32_t firstMix;
};

const MixCase kMixCases[] = {
    {"multiband 1", &ProcessingSettings::PARAM_Multiband34_Type12,
     &ProcessingSettings::PARAM_Multiband3_Bands,
     PARAM_Multiband4A_ADAPTIVE_matrix_reducestereo_channelmix_band0},
    {"multiband 2", &ProcessingSettings::PARAM_Multiband55_Type12,
     &ProcessingSettings::PARAM_Multiband5_Bands,
     PARAM_Multiband5A_ADAPTIVE_matrix_reducestereo_channelmix_band0},
};

// A fresh instance holds every band's channel mix at its "off" end, where the
// value passes leave it: no mix counts as edited, so with deprecated settings
// hidden the adaptive compressors offer none, until one band's mix is set.
TEST(ChannelMix, StartsOffAndCountsAsUneditedUntilSet) {
  for (const MixCase& c : kMixCases) {
    Instance in(TreeFlags{});
    (*in.settings).*c.type = 3;
    (*in.settings).*c.bands = 3;
    in.model->copyValuesFromProcessing();
    dynamic_cast<PBool*>(in.model->getParam(PARAM_Force_show_deprecated_settings))->setValue(0);
    in.model->copyValuesToProcessing();
    in.model->copyValuesToProcessing();  // the deprecated flag as the previous pass stored it
    in.model->copyValuesFromProcessing();
    for (int32_t b = 0; b < 9; ++b) {
      auto* mix = dynamic_cast<PFloat*>(in.model->getParam(c.firstMix + b));
      ASSERT_NE(mix, nullptr) << c.name;
      EXPECT_EQ(mix->getValue(5), 0.125f) << c.name << " band " << b;
      EXPECT_TRUE(mix->conditionBlocks()) << c.name << " band " << b;
      EXPECT_FALSE(mix->available) << c.name << " band " << b;
    }
    dynamic_cast<PFloat*>(in.model->getParam(c.firstMix + 1))->setValue(0.5f);
    in.model->copyValuesToProcessing();
    for (int32_t b = 0; b < 9; ++b) {
      EXPECT_EQ(in.model->getParam(c.firstMix + b)->available, b < 3) << c.name << " band " << b;
    }
  }
}

}  // namespace

}  // namespace quillon
