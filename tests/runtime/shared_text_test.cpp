#include "runtime/shared_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace quillon {
namespace {

// What a store leaves in a buffer of 8 bytes and what a load into a buffer
// of `size` bytes gives back: cut at the smaller room, always terminated,
// never beyond either buffer.
TEST(SharedText, StoreAndLoadStayInsideTheirBuffers) {
  const struct {
    const char* before;
    const char* text;
    size_t size;
    const char* stored;
    const char* loaded;
  } cases[] = {
      {"", "short", 16, "short", "short"},
      {"", "exactly", 16, "exactly", "exactly"},          // 7 characters: fills the room
      {"", "too long a text", 16, "too lon", "too lon"},  // cut at capacity - 1
      {"longer", "ab", 16, "ab", "ab"},                   // the old tail goes
      {"status", "", 16, "", ""},                         // an empty text clears
      {"", "exactly", 4, "exactly", "exa"},               // a smaller reader's room
      {"", "x", 1, "x", ""},                              // room for the terminator only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " <- \"" + c.text + "\"");
    char shared[8 + 4];
    std::memset(shared, '#', sizeof shared);  // the bytes past the buffer stay
    std::strcpy(shared, c.before);
    storeSharedText(shared, 8, c.text);
    EXPECT_STREQ(shared, c.stored);
    for (size_t i = 8; i < sizeof shared; ++i) EXPECT_EQ(shared[i], '#') << i;
    EXPECT_EQ(sharedTextSet(shared), c.stored[0] != 0);
    char out[16 + 4];
    std::memset(out, '#', sizeof out);
    const size_t length = loadSharedText(shared, 8, out, c.size);
    EXPECT_STREQ(out, c.loaded);
    EXPECT_EQ(length, std::strlen(c.loaded));
    for (size_t i = c.size; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << i;
  }
}

// A reader beside a writer that keeps changing the text always gets a
// terminated text of the buffer's room made of the written characters
// (under the thread sanitizer: without a report).
TEST(SharedText, ReaderBesideAWriterGetsWholeCharacters) {
  char shared[32] = {};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      storeSharedText(shared, sizeof shared,
                      i % 3 == 0   ? "Sound card not detected"
                      : i % 3 == 1 ? ""
                                   : "Stream restarted");
    }
    done.store(true);
  });
  int reads = 0;
  while (!done.load() || reads == 0) {
    char out[32];
    const size_t length = loadSharedText(shared, sizeof shared, out, sizeof out);
    ASSERT_LT(length, sizeof out);
    ASSERT_EQ(out[length], 0);
    for (size_t i = 0; i < length; ++i) {
      ASSERT_NE(std::strchr("Sound card not detected Stream restarted", out[i]), nullptr) << out;
    }
    ++reads;
  }
  writer.join();
}

}  // namespace
}  // namespace quillon
