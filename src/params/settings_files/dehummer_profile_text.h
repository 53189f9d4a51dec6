#pragma once

#include <cstdint>

namespace quillon {

class CommonBase;
class SettingsMap;
struct DehummerProfiles;

// The learned noise profiles of the dehummers in a settings text: per path
// (normal, low latency) a section "PNR <path>" with the geometry the main
// dehummer's profile was learned at and, per channel, a section "PNR <path>
// channel <c>" with the minimum, average and deviation of every bin; the
// microphone dehummer's profiles likewise in "PNR MIC <path>" sections,
// written when it holds one.

// Refreshes the side record from the paths' dehummers that hold a profile
// and answers whether any profile is there to save.
bool collectDehummerProfiles(CommonBase& processing);

// Writes the side record's profiles (when one is present).
void writeDehummerProfileText(const DehummerProfiles& profiles, SettingsMap& map);

// Reads the profiles of a settings text into the side record; the paths'
// dehummers take them at their next block. Geometry and bin counts are held
// to what the profile can store. A text without microphone sections leaves
// the microphone profiles as they are.
void readDehummerProfileText(const SettingsMap& map, DehummerProfiles& profiles);

}  // namespace quillon
