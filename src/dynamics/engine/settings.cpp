/*
 * Holds the value and label tables for settings picked from a list, and the tests that tell
 * whether live settings differ from a saved copy. Each table is constant with static lifetime, and
 * its accessor pairs it with its length, so a caller has nothing to free. The tests compare the
 * leading bytes of a structure, and the settings update uses this kind of comparison to decide on
 * a recompute.
 */
#include "dynamics/settings.h"

#include <cstring>

namespace quillon {

namespace {

const SettingsChoice kLimiterTypes[] = {
    {0, "Normal (infinite ratio)", "Normal (infinite ratio)"},
    {1, "Legacy", "Legacy"},
    {2, "Follow RMS/Ratio of Compressor", "Follow RMS/Ratio of Compressor"},
    {3, "Traditional limiter", "Traditional limiter"},
};

// The first number is the setting's value, not its position: 4 is absent, so the last entry has
// index 4 but value 5.
const SettingsChoice kWindowShapes[] = {
    {0, "V shape", "V shape"},
    {1, "U shape", "U shape"},
    {2, "V for release only", "V shape for release, no window for attack"},
    {3, "U for release only", "U shape for release, no window for attack"},
    {5, "V for attack, U for release", "U shape for release, V shape for attack"},
};

const SettingsChoice kCompressorTypes[] = {
    {1, "Old", "Digital"},
    {2, "New", "Analog"},
    {3, "Dynamic", "Adaptive"},
};

// The settings update clears the bit worth 4 before it tests for 3, so 7 counts as adaptive just
// as 3 does, and 2 does not.
const SettingsChoice kCompressorTypesFull[] = {
    {2, "New", "Analog"},
    {3, "Dynamic", "Adaptive - but with adaptive part disabled for final stage"},
    {7, "Dynamic (Full)", "Adaptive (fully) - for parallel compression"},
};

const SettingsChoice kAgcTypes[] = {
    {1, "AGC 1", "Legacy AGC"},
    {2, "AGC 2", "Current AGC"},
    {3, "Adaptive", "Adaptive AGC"},
};

const SettingsChoice kDetectionTypes[] = {
    {0, "Peak", "Peak"},
    {9, "Symmetrical RMS", "Symmetric RMS"},
    {10, "Symmetrical peak", "Symmetric Peak"},
    {5, "RMS (real RMS)", "  RMS (deprecated)"},
    {6, "RMS (real RMS white noise compensated)",
     "  RMS (deprecated, +1.75 dB, white noise matches Averaging)"},
    {4, "RMS (improved)", "  Averaging (deprecated, compatibility)"},
    {1, "RMS", "  Averaging (deprecated, compatibility +2.3 dB)"},
};

const SettingsChoice kAdaptivePeakModes[] = {
    {0, "RMS", "RMS"},
    {1, "Peak", "Peak"},
};

// N is deduced from the array, so a new table entry is counted without further edits.
template <int N>
SettingsChoiceList listOf(const SettingsChoice (&items)[N]) {
  return SettingsChoiceList{items, N};
}

}  // namespace

SettingsChoiceList limiterTypeChoices() { return listOf(kLimiterTypes); }
SettingsChoiceList adaptiveWindowShapeChoices() { return listOf(kWindowShapes); }
SettingsChoiceList compressorTypeChoices() { return listOf(kCompressorTypes); }
SettingsChoiceList compressorTypeChoicesFull() { return listOf(kCompressorTypesFull); }
SettingsChoiceList agcTypeChoices() { return listOf(kAgcTypes); }
SettingsChoiceList detectionTypeChoices() { return listOf(kDetectionTypes); }
SettingsChoiceList adaptivePeakModeChoices() { return listOf(kAdaptivePeakModes); }

// Fields beyond the compared prefix can change unnoticed, so field order matters. Bytes are
// compared, not values: 0.0 and -0.0 count as a change.
bool dynamicsSettingsChanged(const DynamicsSettings& live, const DynamicsSettings& copy) {
  return std::memcmp(&live, &copy, kSettingsComparedBytes) != 0;
}

// The settings reach their band through a pointer, so comparing the outer structure cannot reveal
// an edit inside the band.
bool dynamicsBandSettingsChanged(const DynamicsBandSettings& live,
                                 const DynamicsBandSettings& copy) {
  return std::memcmp(&live, &copy, kBandSettingsComparedBytes) != 0;
}

}  // namespace quillon
