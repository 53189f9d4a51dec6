// Members of families B to E as instances of the one template: which full
// keys share an instance and which do not.
#include <gtest/gtest.h>

#include <set>

#include "dynamics/kernels_be/kernel_members_be.h"

namespace {

KernelKey keyOf(KernelFamily f, int tuple)
{
    KernelKey k{};
    k.family = f;
    k.releaseClass = tuple >> kBitCount >= 5 ? kReleaseL : kReleaseU;
    k.group = DetectionGroup((tuple >> kBitCount) % 5);
    k.symmetric = k.group == kGroupS;
    unsigned bits = unsigned(tuple) & ((1u << kBitCount) - 1);
    k.unitScale = bits >> kBitU & 1;
    k.shaping = bits >> kBitS & 1;
    k.directForm = bits >> kBitD & 1;
    k.limitFirst = bits >> kBitL & 1;
    k.rmsWindow = bits >> kBitR & 1;
    k.windowInside = bits >> kBitW & 1;
    return k;
}

TEST(KernelBEMembers, EachFamilyHasOneInstancePerDistinctComputation)
{
    struct Row {
        KernelFamily family;
        size_t instances;
    };
    // Per class: P 8, R 8 (s, d, l); Q 8 (D, E) or 16 with u (B, C); W and S
    // 16 (s, d, l, r), with the smoothing leaves 20, and S of B and C twice
    // that for u.
    for (Row row : {Row{kFamilyB, 184}, Row{kFamilyC, 184}, Row{kFamilyD, 112}, Row{kFamilyE, 112}}) {
        std::set<DynamicsKernel> distinct;
        for (int t = 0; t < kKernelBETuples; ++t) {
            DynamicsKernel k = kernelMemberBE(keyOf(row.family, t));
            ASSERT_NE(k, nullptr);
            distinct.insert(k);
        }
        EXPECT_EQ(distinct.size(), row.instances) << int(row.family);
    }
}

TEST(KernelBEMembers, FamiliesNeverShareAnInstance)
{
    std::set<DynamicsKernel> seen[4];
    for (int f = 0; f < 4; ++f)
        for (int t = 0; t < kKernelBETuples; ++t)
            seen[f].insert(kernelMemberBE(keyOf(KernelFamily(f), t)));
    for (int f = 0; f < 4; ++f)
        for (int g = f + 1; g < 4; ++g)
            for (DynamicsKernel k : seen[f])
                EXPECT_EQ(seen[g].count(k), 0u) << f << " " << g;
}

// Flipping a bit changes the instance exactly where the family reads it.
TEST(KernelBEMembers, BitsAreReadWhereTheLawUsesThem)
{
    struct Row {
        const char* what;
        KernelFamily family;
        DetectionGroup group;
        int bit;
        bool otherBitsSet;  // l = 1 and the rest set, else all clear
        bool read;
    };
    const Row rows[] = {
        {"scale of group Q, family B", kFamilyB, kGroupQ, kBitU, false, true},
        {"scale of group S, family C", kFamilyC, kGroupS, kBitU, false, true},
        {"scale of group Q, family D", kFamilyD, kGroupQ, kBitU, false, false},
        {"scale of group P, family B", kFamilyB, kGroupP, kBitU, false, false},
        {"direction guard of group W", kFamilyE, kGroupW, kBitR, false, true},
        {"direction guard of group P", kFamilyE, kGroupP, kBitR, false, false},
        {"smoothing leaf of group W, family B", kFamilyB, kGroupW, kBitW, false, true},
        {"smoothing leaf with limit first", kFamilyB, kGroupW, kBitW, true, false},
        {"smoothing leaf of family D", kFamilyD, kGroupW, kBitW, false, false},
        {"shaping in a smoothing leaf", kFamilyC, kGroupS, kBitS, false, true},
        {"gate of group R", kFamilyB, kGroupR, kBitD, false, true},
        {"limit of group Q", kFamilyD, kGroupQ, kBitL, false, true},
    };
    for (const Row& row : rows) {
        for (bool limited : {false, true}) {
            unsigned base = row.otherBitsSet ? (1u << kBitL) : 0u;
            int t0 = kernelBETupleIndex(limited, row.group, base & ~(1u << row.bit));
            int t1 = kernelBETupleIndex(limited, row.group, base | (1u << row.bit));
            bool differs = kernelMemberBE(keyOf(row.family, t0)) != kernelMemberBE(keyOf(row.family, t1));
            EXPECT_EQ(differs, row.read) << row.what;
        }
    }
    // In a smoothing leaf the shaping bit is not read.
    int t0 = kernelBETupleIndex(false, kGroupS, 1u << kBitW);
    int t1 = kernelBETupleIndex(false, kGroupS, 1u << kBitW | 1u << kBitS);
    EXPECT_EQ(kernelMemberBE(keyOf(kFamilyC, t0)), kernelMemberBE(keyOf(kFamilyC, t1)));
}

// Group S without the symmetric switch is group W.
TEST(KernelBEMembers, TypeNineWithoutSymmetryRunsThePowerMembers)
{
    for (int f = 0; f < 4; ++f) {
        KernelKey s{};
        s.family = KernelFamily(f);
        s.group = kGroupS;
        s.symmetric = 0;
        s.shaping = 1;
        s.rmsWindow = 1;
        KernelKey w = s;
        w.group = kGroupW;
        EXPECT_EQ(kernelMemberBE(s), kernelMemberBE(w));
        s.symmetric = 1;
        EXPECT_NE(kernelMemberBE(s), kernelMemberBE(w));
    }
}

}  // namespace
