#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "params/displays/peq_param.h"
#include "params/displays/status.h"
#include "params/model/choice_item.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/tree_rows.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

// Switches that pass A holds at a constant, whatever they were set to.
TEST_F(ValuePassTest, ProcessingSwitchConstants) {
  const struct {
    int32_t id;
    int32_t value;
  } cases[] = {
      {PARAM_StereoEnabled, 1},
      {PARAM_NCME_HIDEMEDIAN, 0},
      {PARAM_DualbandDiff, 0},
      {PARAM_pnr_hear_MIC, 0},
  };
  for (const auto& c : cases) item<PBool>(c.id)->setValue(1 - c.value);
  passA();
  for (const auto& c : cases) EXPECT_EQ(item<PBool>(c.id)->getValue(5), c.value) << c.id;
}

// Both value passes give the band counts their change warnings back,
// whatever else set them.
TEST_F(ValuePassTest, BandCountsWarnBeforeAChange) {
  const struct {
    int32_t bands, warning;
  } cases[] = {
      {PARAM_NCME_Bands, PARAM_WARNING_NCMEBANDS},
      {PARAM_NATURALDYNAMICS_Bands, PARAM_WARNING_NDBANDS},
      {PARAM_MULTIBAND3_MIC_Bands, PARAM_WARNING_MB3MICBANDS},
  };
  for (bool a : {false, true}) {
    for (const auto& c : cases) item<PEnum>(c.bands)->setWarningId(0);
    if (a)
      passA();
    else
      passB();
    for (const auto& c : cases)
      EXPECT_EQ(item<PEnum>(c.bands)->warningId, c.warning) << c.bands << (a ? " A" : " B");
  }
}

class ProcessingValues : public ValuePassTest {
 protected:
  bool available(int32_t id) {
    Parameter* p = in.model->getParam(id);
    EXPECT_NE(p, nullptr) << paramIdName(id);
    return p != nullptr && p->available;
  }
  float displayScale(int32_t id) { return item<PFloat>(id)->displayScale; }
};

// Per-band items of the Auto EQ (set through pass A) and of the zidavez
// orirorur (through pass B) exist for the bands in use; the first band has
// no left edge and the last one in use no right edge.
TEST_F(ProcessingValues, BandCounts) {
  const struct {
    int32_t bands;
    bool pass;  // true: A
    int32_t freq, left, right, wide, graph;
  } pages[] = {
      {0, true, PARAM_NCME_Freq_band0, PARAM_NCME_steepness_left_band0,
       PARAM_NCME_steepness_right_band0, PARAM_NCME_itu1770_bass_band0, ID_NCME_GRAPH},
      // (The zidavez left edges are registered under other ids for now.)
      {0, false, PARAM_NATURALDYNAMICS_Freq_band0, 0, PARAM_NATURALDYNAMICS_steepness_right_band0,
       PARAM_NATURALDYNAMICS_PEAK_bass_pow_band0, ID_NATURALDYNAMICS_GRAPH},
  };
  for (const auto& page : pages) {
    for (int32_t bands : {1, 4, 9}) {
      if (page.pass) {
        in.settings->PARAM_NCME_Bands = bands;
        passA();
      } else {
        item<PEnum>(PARAM_NATURALDYNAMICS_Bands)->setValue(bands);
        passB();
      }
      std::string name = std::to_string(bands) + (page.pass ? " Auto EQ" : " zidavez");
      for (int32_t k = 0; k < 9; ++k) {
        EXPECT_EQ(available(page.freq + k), k < bands) << name << " band " << k;
        EXPECT_EQ(available(page.wide + k), k < bands) << name << " band " << k;
        if (k >= 1 && page.left != 0) {
          EXPECT_EQ(available(page.left + k), k < bands) << name << " left " << k;
        }
        if (k <= 7) {
          EXPECT_EQ(available(page.right + k), k < bands - 1) << name << " right " << k;
        }
      }
      EXPECT_EQ(available(page.graph), bands > 1) << name;
    }
  }
}

// Pass A shows a flat-top value wherever flat tops are on; pass B only for
// the bands in use.
TEST_F(ProcessingValues, FlatTopValuesByPass) {
  in.settings->PARAM_NCME_Bands = 3;
  in.settings->PARAM_NCME_wavessquared = 1;
  passA();
  EXPECT_TRUE(available(PARAM_NCME_wavessquaredvalue_band0 + 5));
  EXPECT_FALSE(available(PARAM_NCME_flat_frequency_response_new));
  passB();
  EXPECT_FALSE(available(PARAM_NCME_wavessquaredvalue_band0 + 5));
  EXPECT_TRUE(available(PARAM_NCME_wavessquaredvalue_band0 + 2));
}

TEST_F(ProcessingValues, BandLabelsShowWholeHertz) {
  const struct {
    float hz;
    const char* text;
  } cases[] = {{149.5f, "150 Hz"}, {2500.0f, "2500 Hz"}, {31.25f, "31 Hz"}};
  for (const auto& c : cases) {
    in.settings->PARAM_NCME_Freq_band0 = c.hz;
    in.settings->PARAM_NATURALDYNAMICS_Freq_band8 = c.hz;
    passA();
    EXPECT_STREQ(item<PDisplayText>(PARAM_NCME_Label_band0)->live, c.text);
    EXPECT_STREQ(item<PDisplayText>(PARAM_NATURALDYNAMICS_Label_band8)->live, c.text);
  }
}

// An Auto EQ band's output level shows in its band's own step, in the value
// passes and the visibility pass alike.
TEST_F(ProcessingValues, AutoEqOutputLevelsShowInTheirBandsStep) {
  in.settings->ncmeOutputStep[0] = 0.5f;
  in.settings->ncmeOutputStep[8] = 4.0f;
  passA();
  EXPECT_FLOAT_EQ(displayScale(PARAM_NCME_amplification_out_band0), 0.5f);
  EXPECT_FLOAT_EQ(displayScale(PARAM_NCME_amplification_out_band4), 1.0f);
  EXPECT_FLOAT_EQ(displayScale(PARAM_NCME_amplification_out_band8), 4.0f);
  in.settings->ncmeOutputStep[8] = 2.0f;
  passB();
  EXPECT_FLOAT_EQ(displayScale(PARAM_NCME_amplification_out_band8), 2.0f);
  // The visibility pass shows the same step.
  in.settings->ncmeOutputStep[8] = 3.0f;
  in.model->updateVisibility();
  EXPECT_FLOAT_EQ(displayScale(PARAM_NCME_amplification_out_band8), 3.0f);
}

TEST_F(ProcessingValues, DeprecatedSettingsCountOnlyWhileShown) {
  for (uint8_t shown : {0, 1}) {
    in.settings->PARAM_Force_show_deprecated_settings = shown;
    passA();
    for (int32_t id : {PARAM_PhaseRotator_EARLY, PARAM_EQ_PEQ_legacy, PARAM_NCME_no_symmetry,
                       PARAM_NATURALDYNAMICS_compensate_for_band_distance, PARAM_LLB_no_symmetry}) {
      EXPECT_EQ(in.model->getParam(id)->hasCondition, shown == 0) << id;
      EXPECT_FALSE(in.model->getParam(id)->conditionMet) << id;
    }
  }
}

TEST_F(ProcessingValues, HighpassSideChainOffsets) {
  const struct {
    int32_t mode, sideChains;
    bool passA, passB;
  } cases[] = {{0, 1, true, true}, {2, 1, false, true}, {1, 0, false, false}};
  for (const auto& c : cases) {
    in.settings->PARAM_HighpassFilterPhaseLinearMode = c.mode;
    in.settings->PARAM_highpass_in_side_chains = static_cast<uint8_t>(c.sideChains);
    passA();
    EXPECT_EQ(available(PARAM_highpass_sidechain_offset), c.passA) << c.mode;
    EXPECT_EQ(available(PARAM_highpass_in_side_chains), c.mode != 2) << c.mode;
    passB();
    EXPECT_EQ(available(PARAM_highpass_sidechain_offset_bigstep), c.passB) << c.mode;
  }
}

// The transmitter that limits the low-pass names itself below it.
TEST_F(ProcessingValues, TransmitterText) {
  for (int32_t id : {PARAM_FM_Enabled, PARAM_FM_LowpassFilterFrequency_Enabled}) {
    ASSERT_NE(in.model->getParam(id), nullptr) << id;
    in.model->getParam(id)->setEnabled(true);
  }
  in.settings->PARAM_FM_Enabled = 1;
  in.settings->PARAM_FM_LowpassFilterFrequency_Enabled = 1;
  in.settings->PARAM_FM_LowpassFilterFrequency = 15000;
  passA();
  passA();  // the transmitter settings are registered after the text
  auto* text = item<PDisplayText>(ID_Lowpass_Overridden_By_FM);
  EXPECT_STREQ(text->live, "FM transmitter is removing audio above 15000 Hz");
  const struct {
    int32_t kind;
    const char* text;
  } cases[] = {{1, "AM transmitter is removing audio above 4500 Hz"},
               {0, "Error: the lowpass frequency comes from an unknown transmitter"}};
  auto* display = item<PBandpassMini>(ID_BANDPASSMINI_HPF);
  for (const auto& c : cases) {
    display->setFilters(80, 15000, 4500);
    display->setTransmitterLimit(1, c.kind);
    valueHook_transmitterText(*in.passes, *text);
    EXPECT_STREQ(text->live, c.text);
  }
}

TEST_F(ProcessingValues, SpeedLimitsShowPerAttackAndReleaseTime) {
  const struct {
    float attack, release;
    float attackScale, releaseScale;
  } cases[] = {{0.001f, 0.36f, 2500000.0f, 3500.0f},
               {0.0f, 0.0f, 2500000.0f, 700000.0f},
               {1.5f, 6.3f, 5000.0f, 200.0f}};
  for (const auto& c : cases) {
    item<PFloat>(PARAM_Llb_downspeed)->setValue(c.attack);
    item<PFloat>(PARAM_Llb_upspeed)->setValue(c.release);
    passB();
    EXPECT_FLOAT_EQ(displayScale(PARAM_Llb_attackSpeedThreshold), c.attackScale) << c.attack;
    EXPECT_FLOAT_EQ(displayScale(PARAM_Llb_releaseSpeedThreshold), c.releaseScale) << c.release;
  }
}

// The gate is in use while either level is above its "off" end; the gate
// speed follows the RMS detection when the maximum gate speed is on.
TEST_F(ProcessingValues, LowLevelBoostGate) {
  const struct {
    float freeze, slowdown;
    int32_t rms, maxSpeed;
    bool maxSpeedAvailable, speedAvailable;
  } cases[] = {
      {0, 0, 5, 0, false, false},  // both off
      {1, 2, 5, 1, true, false},   // the speed follows the detection
      {1, 2, 5, 0, true, true},
      {0, 2, 0, 1, false, true},  // no RMS block: the speed is set by hand
  };
  for (const auto& c : cases) {
    item<PFloat>(PARAM_Llb_gate_threshold_hard)->setValue(c.freeze);
    item<PFloat>(PARAM_Llb_gate)->setValue(c.slowdown);
    item<PInt>(PARAM_Llb_rms_size)->setValue(c.rms);
    item<PBool>(PARAM_Llb_max_gate_speed)->setValue(c.maxSpeed);
    passB();
    EXPECT_EQ(available(PARAM_Llb_max_gate_speed), c.maxSpeedAvailable) << c.freeze << " " << c.rms;
    EXPECT_EQ(available(PARAM_Llb_gate_speed), c.speedAvailable) << c.freeze << " " << c.rms;
  }
}

// Both passes raise the slowdown gate to the freeze level; pass B stores
// the raised value.
TEST_F(ProcessingValues, SlowdownGateNeverBelowFreeze) {
  item<PFloat>(PARAM_Llb_gate_threshold_hard)->setValue(4);
  item<PFloat>(PARAM_Llb_gate)->setValue(1);
  passB();
  EXPECT_EQ(in.settings->PARAM_Llb_gate, 4.0f);
  EXPECT_EQ(item<PFloat>(PARAM_Llb_gate)->getValue(5), 4.0f);
  in.settings->PARAM_Llb_gate = 2;
  passA();
  EXPECT_EQ(item<PFloat>(PARAM_Llb_gate)->getValue(5), 4.0f);
}

// The drawn curve is editable only while the parametric settings are not
// used, and is recomputed once per change of any parametric setting.
TEST_F(ProcessingValues, EqualizerCurve) {
  auto* curve = item<PPeq>(PARAM_equalizer_peq);
  auto* use = item<PEnum>(PARAM_EQ_PEQ_on);
  use->setValue(1);
  passB();
  EXPECT_FALSE(curve->remoteEditable);
  EXPECT_TRUE(available(ID_EQ_PEQ));
  // Disabled, it counts as off, while the group still follows its value.
  use->setEnabled(false);
  passB();
  EXPECT_TRUE(curve->remoteEditable);
  EXPECT_TRUE(available(ID_EQ_PEQ));
  use->setEnabled(true);
  passB();
  passB();
  curve->takeViewChanged(0);
  passB();
  EXPECT_FALSE(curve->takeViewChanged(0));
  item<PFloat>(PARAM_EQ_PEQ_Q_0 + 3)->setValue(2.5f);
  passB();
  EXPECT_TRUE(curve->takeViewChanged(0));
}

// Random values in range for every bound item of the processing pages
// from the phase effects to the single-band compressor: pass B stores them
// and pass A brings them back, whatever the items held in between.
class ProcessingRoundTrip : public ProcessingValues {
 protected:
  // Sets a random value in the item's range; false for an item without one.
  bool randomize(Parameter& p) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float u = unit(random);
    if (auto* f = dynamic_cast<PFloat*>(&p)) {
      f->setValue(f->minimum + u * (f->maximum - f->minimum));
    } else if (auto* n = dynamic_cast<PInt*>(&p)) {
      n->setValue(n->minimum +
                  static_cast<int64_t>(u * static_cast<float>(n->maximum - n->minimum)));
    } else if (auto* e = dynamic_cast<PEnum*>(&p); e != nullptr && e->optionList != nullptr) {
      int32_t options = e->optionList->count();
      if (options == 0) return false;
      e->setValue(
          e->optionList->item(static_cast<int32_t>(u * static_cast<float>(options - 1) + 0.5f))
              .value);
    } else if (auto* b = dynamic_cast<PBool*>(&p)) {
      b->setValue(u < 0.5f ? 0 : 1);
    } else {
      return false;
    }
    return true;
  }
  double live(Parameter& p) {
    if (auto* f = dynamic_cast<PFloat*>(&p)) return f->getValue(5);
    if (auto* n = dynamic_cast<PInt*>(&p)) return static_cast<double>(n->getValue(5));
    if (auto* e = dynamic_cast<PEnum*>(&p)) return e->getValue(5);
    if (auto* b = dynamic_cast<PBool*>(&p)) return b->getValue(5);
    return 0;
  }

  std::mt19937 random{1234};
};

TEST_F(ProcessingRoundTrip, PassAReadsBackWhatPassBStored) {
  Model& m = *in.model;
  std::vector<int32_t> bound;
  bool inside = false;
  for (int32_t i = 0; i < m.count(); ++i) {
    int32_t id = m.at(i)->id;
    if (id == ID_OPEN_PHASE_EFFECTS) inside = true;
    if (id == ID_SUBLEVEL_MULTIBAND3) break;
    if (inside && in.passes->bindings[i].kind != FieldKind::None && randomize(*m.at(i)))
      bound.push_back(i);
  }
  ASSERT_GT(bound.size(), 800u);
  passB();
  std::vector<double> stored;
  for (int32_t i : bound) stored.push_back(live(*m.at(i)));
  for (int32_t i : bound) randomize(*m.at(i));
  passA();
  for (size_t k = 0; k < bound.size(); ++k) {
    EXPECT_EQ(live(*m.at(bound[k])), stored[k]) << paramIdName(m.at(bound[k])->id);
  }
}

}  // namespace

}  // namespace quillon
