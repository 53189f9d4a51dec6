#pragma once

#include <cstdint>

namespace quillon {

class CommonBase;
class SettingsMap;
struct DehummerProfiles;

// The learned noise profiles of the main dehummers in a settings text:
// per path (normal, low latency) a section "PNR <path>" with the geometry
// the profile was learned at and, per channel, a section "PNR <path>
// channel <c>" with the minimum, average and deviation of every bin.

// Refreshes the side record from the paths' dehummers that hold a profile
// and answers whether any profile is there to save.
bool collectDehummerProfiles(CommonBase& processing);

// Writes the side record's profiles (when one is present).
void writeDehummerProfileText(const DehummerProfiles& profiles, SettingsMap& map);

// Reads the profiles of a settings text into the side record; the paths'
// dehummers take them at their next block. Geometry and bin counts are held
// to what the profile can store.
void readDehummerProfileText(const SettingsMap& map, DehummerProfiles& profiles);

}  // namespace quillon
