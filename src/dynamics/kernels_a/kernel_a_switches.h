// The switches of the family-A gain computer. A tier fixes the steps that a
// dispatch node chooses; the keys fix the window shape, progressive release
// and the level rise. Every member is kernelA<tier, keys>.
#pragma once

#include <cstdint>

namespace quillon {

enum class PeakCount : uint8_t { none, simple, peak };
enum class AttackForm : uint8_t { node, agc };

// How the quotients by the adaptive gain G are formed: true divisions, or
// products with one reciprocal 1/G in the release arm only, or in both arms
// (the peak-form count reads the peak detector through 1/G as well).
enum class GainInverse : uint8_t { divide, release, both };

struct TierA {
  bool peakDetector;     // p = detector2 in the attack target and the window cut
  bool headroomTracker;  // level headroom tracked (else read as 1.0; the gate
                         // depth is then a per-call constant: products with its
                         // reciprocal, and the fast level's step fused)
  bool peakCeiling;      // soft ceiling of the target from the peak follower
  PeakCount count;       // peak-limit multiplier and count
  AttackForm form;       // node: s^2 a0/4 attack terms; agc: linear terms
  GainInverse inverse = GainInverse::divide;
  bool roundedWindowStep = false;  // the window step rounds its product also
                                   // with both windows U (else fused there)
  bool progressiveFirst = false;   // progressive release as the first factor of
                                   // the gain's release drive (else the last)
};

// Window shape of the attack direction: 1 = U, 0 = V, -1 = no window.
struct KeysA {
  int8_t attackShape;
  bool releaseU;
  bool progressive;
  bool rise;
};

// The tiers of the dispatch tree (root tables, nodes 1 to 9).
inline constexpr TierA tierRootOn{false, true, false, PeakCount::simple, AttackForm::agc};
inline constexpr TierA tierRootOff{false, true, false, PeakCount::none, AttackForm::agc};
inline constexpr TierA tierN1Off{false, true, false, PeakCount::none, AttackForm::node};
inline constexpr TierA tierN1On{
    false, true, false, PeakCount::simple, AttackForm::node, GainInverse::release};
inline constexpr TierA tierN6{
    false, true, false, PeakCount::peak, AttackForm::node, GainInverse::both, true, true};
inline constexpr TierA tierN2{true, true, true, PeakCount::none, AttackForm::node};
inline constexpr TierA tierN7{true, true, true, PeakCount::simple, AttackForm::node};
inline constexpr TierA tierN3{true, true, false, PeakCount::none, AttackForm::node};
inline constexpr TierA tierN8{true, true, false, PeakCount::simple, AttackForm::node};
inline constexpr TierA tierN4{true, false, true, PeakCount::none, AttackForm::node};
inline constexpr TierA tierN9{
    true, false, true, PeakCount::simple, AttackForm::node, GainInverse::release};
inline constexpr TierA tierN5Peak{
    false, false, false, PeakCount::peak, AttackForm::node, GainInverse::both};
inline constexpr TierA tierN5Simple{
    false, false, false, PeakCount::simple, AttackForm::node, GainInverse::release};
inline constexpr TierA tierN5Off{false, false, false, PeakCount::none, AttackForm::node};

// Key slots of a table, in the order the dispatch tests them: attack shape
// 1, 0, other; then release U, progressive release and rise, set before
// clear. slot = 8 * shapeIndex + 4 * !u + 2 * !p + !r.
inline constexpr int keySlotCount = 24;

constexpr KeysA keysOfSlot(int slot) {
  const int8_t shapes[3] = {1, 0, -1};
  return KeysA{shapes[slot / 8], (slot & 4) == 0, (slot & 2) == 0, (slot & 1) == 0};
}

constexpr int slotOfKeys(int32_t shapeSign, bool releaseU, bool progressive, bool rise) {
  const int shape = shapeSign == 1 ? 0 : shapeSign == 0 ? 1 : 2;
  return 8 * shape + 4 * !releaseU + 2 * !progressive + !rise;
}

}  // namespace quillon
