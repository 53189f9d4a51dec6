/*
 * Drives the aligned allocator, the FFT work buffer, the scratch pool and the single large float
 * buffer through normal use and through failures that must be reported. Failures are observed in
 * two places: text captured from stderr, and the process-wide pendingMessage, whose counter is
 * compared with its value at the start of a test. Each capture is read back before the next one
 * starts, because GoogleTest allows only one stderr capture at a time. Pool tests get a fresh pool
 * each, so expected buffer indexes can be counted from 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/scratch.h"
#include "runtime/messages.h"

namespace quillon {

namespace {

TEST(AlignedAlloc, BlocksAreAlignedAndKeepTheRawPointer) {
  for (size_t size : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}, size_t{65568}}) {
    auto* block = static_cast<unsigned char*>(alignedAlloc(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size;
    // The pointer-sized word just before the block holds the address the allocator really
    // returned. It must lie below the block by at most 64 bytes, so alignment never costs more
    // than that.
    auto* raw = static_cast<unsigned char*>(reinterpret_cast<void**>(block)[-1]);
    EXPECT_LT(raw, block);
    EXPECT_LE(block - raw, 64);
    block[size - 1] = 1;  // the whole request is usable (ASan checks)
    alignedFree(block);
  }
  alignedFree(nullptr);
}

// Zeroed blocks are zero even where the allocator hands back memory a
// block before it had written: small sizes come from reused heap memory,
// the large ones from fresh pages.
TEST(AlignedAlloc, ZeroedBlocksAreZeroAlignedAndFreedLikeTheOthers) {
  for (size_t size : {size_t{1}, size_t{100}, size_t{4096}, size_t{200000}, size_t{8 << 20}}) {
    // Round 0 takes the plain zeroed form and round 1 the OrDie form. Each follows the release of
    // a block of the same size filled with 0xA5, so reused memory that was not cleared would show
    // up in the count of zero bytes.
    for (int round = 0; round < 2; ++round) {
      auto* dirty = static_cast<unsigned char*>(alignedAlloc(size));
      ASSERT_NE(dirty, nullptr);
      std::fill(dirty, dirty + size, 0xA5);
      alignedFree(dirty);
      auto* block = static_cast<unsigned char*>(round == 0 ? alignedZeroedAlloc(size)
                                                           : alignedZeroedAllocOrDie(size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size;
      EXPECT_EQ(std::count(block, block + size, 0), static_cast<std::ptrdiff_t>(size)) << size;
      alignedFree(block);
    }
  }
  testing::internal::CaptureStderr();
  // A size this close to SIZE_MAX wraps when padding is added: with 72 extra bytes the sum would
  // be 55. The result has to be null, not a tiny block.
  EXPECT_EQ(alignedZeroedAlloc(SIZE_MAX - 16), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Memory allocation of size"),
            std::string::npos);
}

TEST(AlignedAlloc, FailureReportsTheSizeAndGivesNull) {
  testing::internal::CaptureStderr();
  void* block = alignedAlloc(SIZE_MAX - 16);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(block, nullptr);
  EXPECT_NE(err.find("Memory allocation of size"), std::string::npos);
  EXPECT_NE(err.find("failed.\n"), std::string::npos);
}

TEST(AlignedAlloc, WorkBufferOnlyOnceTheSetupsExist) {
  // The setups are shared by the whole process, so the state before creation can be checked only
  // if they do not exist yet.
  if (!fftSetupsCreated()) {
    EXPECT_EQ(fftWorkSize(), 0u);
    EXPECT_EQ(allocWorkBuffer(), nullptr);
  }
  createFftSetups();
  EXPECT_EQ(fftWorkSize(), 524288u);
  float* work = allocWorkBuffer();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(work) % 64, 0u);
  // The work size is in bytes: 524288 / 4 gives 131072 floats, so this writes the last one, index
  // 131071.
  work[524288 / 4 - 1] = 0.0f;
  alignedFree(work);
  releaseFftSetups();
}

struct PoolTest : testing::Test {
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  // The counter is never reset between tests, so its starting value is kept and messages() returns
  // only what was added since.
  int32_t messagesBefore = pendingMessage.counter.load();
  int32_t messages() const { return pendingMessage.counter.load() - messagesBefore; }
};

// The floats are set when a buffer is first claimed (the pages of buffers
// never claimed stay out of memory): every one then reads -1.0, and what a
// block wrote stays for the next claim of that buffer, as when the whole
// pool was filled at construction.
TEST_F(PoolTest, StartsEmptyAndEachBufferReadsMinusOneWhenFirstClaimed) {
  std::vector<float*> claimed;
  for (int32_t k = 0; k < kScratchCount; ++k) claimed.push_back(claim_ss(pool.get()));
  for (float* b : claimed) {
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(std::all_of(b, b + kScratchFloats, [](float x) { return x == -1.0f; }));
  }
  claimed[93][8767] = 5.0f;
  release_ss(pool.get(), &claimed[93]);
  // Emptying also forgets the release order. If buffer 93 were still on the stack, the first claim
  // below would return it and the last would return another buffer.
  emptyScratchPool(pool.get());
  float* again = nullptr;
  for (int32_t k = 0; k < kScratchCount; ++k) again = claim_ss(pool.get());
  EXPECT_EQ(again, pool->buffers[93]);
  EXPECT_EQ(again[8767], 5.0f);
  EXPECT_EQ(again[8766], -1.0f);
  EXPECT_EQ(messages(), 0);
}

TEST_F(PoolTest, StartsEmpty) {
  EXPECT_EQ(pool->freedIndexes[0], -1);
  // -1 means that no released buffer is waiting to be reused.
  EXPECT_EQ(pool->ss_last_freed_index, -1);
  EXPECT_EQ(pool->max_ss, 94);
  EXPECT_EQ(pool->lastWord, 999999999);
}

TEST_F(PoolTest, ClaimsLowestFreeThenMostRecentlyReleased) {
  float* a = claim_ss(pool.get());
  float* b = claim_ss(pool.get());
  float* c = claim_ss(pool.get());
  EXPECT_EQ(a, pool->buffers[0]);
  EXPECT_EQ(b, pool->buffers[1]);
  EXPECT_EQ(c, pool->buffers[2]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 64, 0u);
  // release_ss sets the caller's pointer to null, so the address is copied first for the later
  // comparison.
  float* keepB = b;
  release_ss(pool.get(), &a);
  release_ss(pool.get(), &b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(claim_ss(pool.get()), keepB);  // last released first
  EXPECT_EQ(claim_ss(pool.get()), pool->buffers[0]);
  EXPECT_EQ(claim_ss(pool.get()), pool->buffers[3]);  // stack empty: lowest free
  EXPECT_EQ(messages(), 0);
}

// A long run of claims, releases and emptyings against a model of the
// rule written out plainly: the most recently released buffer first, else
// the lowest free one found by looking at every buffer.
TEST_F(PoolTest, LongRunOfClaimsAndReleasesFollowsTheRule) {
  std::vector<bool> inUse(kScratchCount, false);
  std::vector<int32_t> stack;
  std::vector<float*> held;
  // The fixed seed makes every run take the same steps, so a failing step number can be
  // reproduced.
  uint32_t seed = 12345u;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of this kind of generator repeat after short periods, so the lowest 8 are
    // dropped before the remainder is taken.
    return (seed >> 8) % range;
  };
  for (int32_t step = 0; step < 20000; ++step) {
    // Of 100 values, 0 empties the pool, 1 to 54 claim and the rest release. A claim drawn while
    // every buffer is held becomes a release, so exhaustion is never reached here.
    const uint32_t action = next(100);
    if (action == 0) {
      emptyScratchPool(pool.get());
      std::fill(inUse.begin(), inUse.end(), false);
      stack.clear();
      held.clear();
    } else if (action < 55 && held.size() < kScratchCount) {
      int32_t expected = -1;
      if (!stack.empty()) {
        expected = stack.back();
        stack.pop_back();
      } else {
        for (int32_t k = 0; k < kScratchCount && expected < 0; ++k)
          if (!inUse[k]) expected = k;
      }
      ASSERT_GE(expected, 0);
      inUse[expected] = true;
      float* got = claim_ss(pool.get());
      ASSERT_EQ(got, pool->buffers[expected]) << "step " << step;
      held.push_back(got);
    } else if (!held.empty()) {
      const size_t which = next(static_cast<uint32_t>(held.size()));
      float* buffer = held[which];
      held.erase(held.begin() + static_cast<ptrdiff_t>(which));
      // The buffers lie back to back, so the distance in floats divided by the buffer length gives
      // the index: 3 * kScratchFloats gives 3.
      const int32_t index = static_cast<int32_t>((buffer - pool->buffers[0]) / kScratchFloats);
      inUse[index] = false;
      stack.push_back(index);
      release_ss(pool.get(), &buffer);
    }
  }
  EXPECT_EQ(messages(), 0);
}

TEST_F(PoolTest, ExhaustionReportsAndGivesNull) {
  for (int i = 0; i < kScratchCount; ++i) ASSERT_NE(claim_ss(pool.get()), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(claim_ss(pool.get()), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Corvane Quillon: ASSERT failed: claim_ss: result != NULL\n");
  EXPECT_EQ(messages(), 1);
  EXPECT_STREQ(pendingMessage.text, "claim_ss: result != NULL");
  ScratchClaim empty(pool.get());  // the holder sees null and skips its work
  EXPECT_FALSE(empty);
}

// Only buffer 0 is claimed. The first case points 3 floats into buffer 5, which is not the start
// of any buffer; the second is the start of buffer 7, which is valid but not in use. Each must
// fail its own check and leave the release stack empty.
TEST_F(PoolTest, BadReleasesAreReportedAndChangeNothing) {
  struct Case {
    const char* text;
    int offset;  // into buffer 5; -1: a buffer not in use
  };
  const Case cases[] = {
      {"release_ss: index >= 0 && ss[index] == s", 3},
      {"release_ss: ss_inuse[index]", -1},
  };
  float* held = claim_ss(pool.get());
  for (const Case& c : cases) {
    float* s = c.offset < 0 ? pool->buffers[7] : pool->buffers[5] + c.offset;
    testing::internal::CaptureStderr();
    release_ss(pool.get(), &s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.text), std::string::npos) << c.text;
    EXPECT_STREQ(pendingMessage.text, c.text);
    EXPECT_EQ(pool->ss_last_freed_index, -1);
  }
  float* outside = nullptr;
  testing::internal::CaptureStderr();
  release_ss(pool.get(), &outside);
  testing::internal::GetCapturedStderr();
  // A double release must not let two claims share a buffer.
  float* copy = held;
  // This release nulls held, while copy still has the address for the second attempt.
  release_ss(pool.get(), &held);
  testing::internal::CaptureStderr();
  release_ss(pool.get(), &copy);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(pool->ss_last_freed_index, 0);
  // With buffer 0 on the stack once, one claim takes it and the other the lowest free buffer, 1. A
  // second entry would have given both claims buffer 0.
  EXPECT_NE(claim_ss(pool.get()), claim_ss(pool.get()));
}

TEST_F(PoolTest, ScopedClaimReleasesOnExit) {
  {
    ScratchClaim claim(pool.get());
    ASSERT_TRUE(claim);
    EXPECT_EQ(pool->ss_inuse[0], 1);
  }
  EXPECT_EQ(pool->ss_inuse[0], 0);
  EXPECT_EQ(pool->ss_last_freed_index, 0);
}

TEST(BigFloat, ClaimAndReleaseChecks) {
  auto buffer = std::make_unique<BigFloatBuffer>();
  EXPECT_EQ(buffer->data[kBigFloatCount - 1], 0.0f);
  EXPECT_EQ(buffer->inUse.load(), 0);
  float* area = claimbigf(buffer.get());
  EXPECT_EQ(area, buffer->data);
  EXPECT_EQ(buffer->inUse.load(), 1);
  struct Case {
    bool corrupt;
    bool claimed;
    const char* text;
  };
  // The order matters, as each case starts from the state the previous one left. The refused
  // second claim keeps the buffer in use; the release with a damaged check word reports it but
  // still gives the buffer up; so the last release finds it not in use.
  const Case cases[] = {
      {false, true, "claimbigf: in use!"},
      {true, true, "releasebigf: Data corrupted (0x4321)"},
      {false, false, "releasebigf: not in use!"},
  };
  for (const Case& c : cases) {
    if (c.corrupt) buffer->check = 0;
    testing::internal::CaptureStderr();
    if (c.claimed && !c.corrupt)
      claimbigf(buffer.get());
    else
      releasebigf(buffer.get());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.text), std::string::npos) << c.text;
    // Restoring the check word keeps the damage from one case out of the next one's report.
    buffer->check = kBigCheckWord;
  }
  EXPECT_EQ(buffer->inUse.load(), 0);
}

}  // namespace

}  // namespace quillon
