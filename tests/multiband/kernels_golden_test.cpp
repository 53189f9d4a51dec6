// Pinned digests of every member's bits on one fixed run (kernels_digest.h):
// a change of any operation's order or rounding shows here, on every
// machine, since the same digests hold on x86-64 and on 32-bit ARM.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "kernels_digest.h"

namespace quillon {

namespace {

// One expected result and the key that finds its cell in the kernel grid. A nonzero number is the
// whole key, so `fast` is ignored there and its false says nothing about that member's own switch.
// Number 0 is shared by two rows, and only `fast` tells them apart.
struct Pinned {
  int32_t number;  // 0: the unnumbered cell with `fast` as below
  bool fast;
  uint64_t digest;
};

// Numbers 2 to 121 have one row each, followed by the two unnumbered cells. The order of the rows
// is free, because the test looks each cell up by its key and not by its position. Each digest
// belongs to the run it was taken from, so a change to that run's input or settings makes the
// digests stale even when no kernel has changed.
constexpr Pinned kPinned[] = {
    {2, false, 0x1fcb9f15aa961b56ull},   {3, false, 0xee9231c061a34701ull},
    {4, false, 0x2e6ca45c2cf2a3c8ull},   {5, false, 0xc4cb7ebbddac477eull},
    {6, false, 0x44c6d1db6e841ce5ull},   {7, false, 0xadb4e39871e5f228ull},
    {8, false, 0x60822e316db8713dull},   {9, false, 0xc4d24d40189584b5ull},
    {10, false, 0x116d02111241c16aull},  {11, false, 0x8df620c4f4e895b8ull},
    {12, false, 0xf8cab204d1443dbdull},  {13, false, 0xd5f940e313e27553ull},
    {14, false, 0x36a0f1da59d91534ull},  {15, false, 0x4af6c798e7bcacd0ull},
    {16, false, 0x7d0a4088d736dfadull},  {17, false, 0xf7f854cf32f7d8acull},
    {18, false, 0x5178f0a51f2a37bdull},  {19, false, 0x5cdf2808bd64424eull},
    {20, false, 0xc0b581add3e861e8ull},  {21, false, 0x77b99cb3bb660aa6ull},
    {22, false, 0xcd6f3b39fdd09e3bull},  {23, false, 0xedfa35ea27ccecfbull},
    {24, false, 0x7bc5ef0426daafc2ull},  {25, false, 0xd51c83e8d68c9ac5ull},
    {26, false, 0x3dac02882a07e9f5ull},  {27, false, 0x273944523a4ca96cull},
    {28, false, 0x47f4a3decae5b83aull},  {29, false, 0x3b798b15f1e78957ull},
    {30, false, 0x03a8bb8c739e4c24ull},  {31, false, 0xe573d77319c0c512ull},
    {32, false, 0x8a6ce48267c6153eull},  {33, false, 0xd095a27c2fcaa644ull},
    {34, false, 0xb5ac5c2cf91dd3a7ull},  {35, false, 0xfb0b4f5669374516ull},
    {36, false, 0xe3f20a842430c134ull},  {37, false, 0x7ae025ba788462f9ull},
    {38, false, 0xe962cebc5fd0514full},  {39, false, 0x7bbd3a540cfc676dull},
    {40, false, 0x5f7118bbe0fc7eadull},  {41, false, 0xef8b7a4368744988ull},
    {42, false, 0x140955681b813ec1ull},  {43, false, 0x537648796f522628ull},
    {44, false, 0x0bb81c6298d0028dull},  {45, false, 0x50c10e203ae7ddf0ull},
    {46, false, 0xdd8b853ed3b9e683ull},  {47, false, 0x77a4858776292314ull},
    {48, false, 0x5cec54a2432db39dull},  {49, false, 0x2b4f1ef1ae124d70ull},
    {50, false, 0x6feafccab800f837ull},  {51, false, 0xc11fc7bab74f61c2ull},
    {52, false, 0x6fd8518ab3d2811cull},  {53, false, 0x2462a9d779d6be6dull},
    {54, false, 0x49f77ef83febac31ull},  {55, false, 0xf5a341323c076451ull},
    {56, false, 0x29963e8678306bdbull},  {57, false, 0xcee433da877e0f37ull},
    {58, false, 0x064f212e3bef8cf8ull},  {59, false, 0xbbd0a7d71b8262a5ull},
    {60, false, 0x75a960cd5f0843f0ull},  {61, false, 0xa763ba9c7b702d11ull},
    {62, false, 0x18d457499c0f4a4bull},  {63, false, 0x133b28160088a23cull},
    {64, false, 0x22410667cb93f2c5ull},  {65, false, 0xe0a9be0ceb1e419aull},
    {66, false, 0xd58dc81b113f8313ull},  {67, false, 0x1913921388306252ull},
    {68, false, 0x445c083b9bb4d936ull},  {69, false, 0x19386e02c5a69ebaull},
    {70, false, 0xf7281639d86446d7ull},  {71, false, 0xb5c9a9d3e88e81a8ull},
    {72, false, 0x4c9fc6577373289bull},  {73, false, 0x3990371697f5753aull},
    {74, false, 0x1b7d079c204532a3ull},  {75, false, 0xfeb08b177a3fa226ull},
    {76, false, 0x35b3a118788f6f81ull},  {77, false, 0x74c6e3b6a80891a7ull},
    {78, false, 0xa620d3ea35277e76ull},  {79, false, 0x90faa4f727661df0ull},
    {80, false, 0x076d426758cdc2b0ull},  {81, false, 0xb33db2ad794be071ull},
    {82, false, 0x9e92a4708c4dc097ull},  {83, false, 0xed5ca4278bcd05fcull},
    {84, false, 0x3343f7f3b785ad93ull},  {85, false, 0xb8c984ef0e8d1be9ull},
    {86, false, 0x92c6bbdc05629c3aull},  {87, false, 0x0b0b44c845ffb994ull},
    {88, false, 0x0e3d000931c90f7aull},  {89, false, 0x937b22df917b5e29ull},
    {90, false, 0xa09f3118aab7d6a5ull},  {91, false, 0x3b3af3499286e7a3ull},
    {92, false, 0xe8841d08a47a099cull},  {93, false, 0xd2277bceda1f2a0bull},
    {94, false, 0x351f88852b0b6eedull},  {95, false, 0x85b2c530de83d452ull},
    {96, false, 0x0271f270d173fd20ull},  {97, false, 0xfba202f0dd250ac1ull},
    {98, false, 0xd0e28ef573356030ull},  {99, false, 0xb8a3737c53f79c7aull},
    {100, false, 0x8f3b032f3e771271ull}, {101, false, 0x76e0c7df8e567fc7ull},
    {102, false, 0x9876aefc06fb7fafull}, {103, false, 0x9a01628ede0d3983ull},
    {104, false, 0x680dcbb978d55f84ull}, {105, false, 0xc7a0aa70e12f54c6ull},
    {106, false, 0xf00a523e8a989f9aull}, {107, false, 0xcdb7a18837de9ee1ull},
    {108, false, 0xbd763557ebf4b8acull}, {109, false, 0xdb91542b6f973d8eull},
    {110, false, 0x6fca14748de54a79ull}, {111, false, 0xbc57745d08bf12cfull},
    {112, false, 0x3d82573c635d19e5ull}, {113, false, 0x466cc38f7b7c1841ull},
    {114, false, 0xc92fae6d15d6e020ull}, {115, false, 0x18f64e7be26ea1b5ull},
    {116, false, 0x1c410d2e1750dc38ull}, {117, false, 0xc493af62c2f1efbbull},
    {118, false, 0x3066e40662ba051full}, {119, false, 0x56c1e49942948f83ull},
    {120, false, 0xbc3d28f88c5d5427ull}, {121, false, 0x9a68a91170a5302aull},
    {0, true, 0xf5e9a9df3cab571aull},    {0, false, 0x702b88c1ed06094cull},
};

// The expander has a digest function of its own and is compared directly, with no search of the
// grid and no row in kPinned.
TEST(MultibandKernels, GoldenDigestOfTheExpander) {
  EXPECT_EQ(expanderDigest(), 0x7a3c8b49c0080105ull);
}

TEST(MultibandKernels, GoldenDigests) {
  // The loop is driven by the pinned rows and not by the grid, so a cell without a row is never
  // checked here. A member added to the grid needs a row as well.
  for (const Pinned& p : kPinned) {
    int32_t cell = -1;
    // -1 stands for "not found". The second loop condition ends the search at the first match, so
    // if two cells answered to one key, the earlier one would be used.
    for (int32_t c = 0; c < kKernelGridCells && cell < 0; ++c) {
      const KernelMember& m = kKernelGrid[static_cast<size_t>(c)];
      // For the row {0, true} a cell numbered 0 is passed over until one has its fast switch on.
      // For a row such as {2, false} the number alone decides, even if that member's fast switch
      // is on.
      if (m.number == p.number && (p.number != 0 || m.switches.fast == p.fast)) cell = c;
    }
    // This has to be an ASSERT: it leaves the test before a cell of -1 can reach kernelCellDigest
    // or multibandKernelName. It also ends the test for the remaining rows, whereas a wrong digest
    // below is reported and the loop goes on.
    ASSERT_GE(cell, 0) << p.number;
    // Sixteen hex digits and the closing null take 17 bytes, so 20 are enough.
    char got[20];
    // The width of 016 keeps leading zeros, so a digest that starts with 0, like that of member
    // 30, prints with the same digits as in the table. PRIx64 supplies the right length modifier
    // where uint64_t is a different basic type from one platform to another.
    std::snprintf(got, sizeof got, "%016" PRIx64, kernelCellDigest(cell));
    char want[20];
    std::snprintf(want, sizeof want, "%016" PRIx64, p.digest);
    // Comparing text makes a failure show both digests in the table's hex form, where plain
    // integers would be printed in decimal. STREQ compares the characters; EXPECT_EQ on two char
    // arrays would compare their addresses and fail on equal digests.
    EXPECT_STREQ(got, want) << multibandKernelName(cell);
  }
}

}  // namespace

}  // namespace quillon
