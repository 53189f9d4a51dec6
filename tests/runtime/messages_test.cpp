#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quillon {

namespace {

// Runs each test in a fresh folder, where the exceptions log is written, as
// a new run: whatever earlier tests of this process logged, the first entry
// here carries the run's separator.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    std::strcpy(folder_, "/tmp/ql_messages_XXXXXX");
    ASSERT_NE(mkdtemp(folder_), nullptr);
    ASSERT_EQ(chdir(folder_), 0);
    pendingMessage.state = 0;
    exceptionLogStarted = false;
  }
  void TearDown() override {
    std::remove("Quillon_Exceptions_Log.txt");
    EXPECT_EQ(chdir(previous_), 0);
    rmdir(folder_);
    pendingMessage.state = 0;
    pendingMessageSink = nullptr;
  }
  static std::string log() {
    std::ifstream in("Quillon_Exceptions_Log.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  char previous_[PATH_MAX];
  char folder_[64];
};

TEST_F(Messages, PostedTextIsCutTo1023CharactersAndCounted) {
  std::string longText(2000, 'a');
  int32_t before = pendingMessage.counter.load();
  postUserMessage(longText.c_str());
  EXPECT_EQ(std::strlen(pendingMessage.text), 1023u);
  EXPECT_EQ(pendingMessage.state.load(), kMessagePosted);
  EXPECT_EQ(pendingMessage.counter.load(), before + 1);
}

TEST_F(Messages, SupervisorShowsLogsAndClears) {
  postUserMessage("Sound card not detected");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(showPendingMessage(stderr));
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown, "Sound card not detected\n");
  EXPECT_EQ(pendingMessage.state.load(), 0);
  EXPECT_FALSE(showPendingMessage(stderr)) << "nothing pending any more";

  setPendingText("Drawing widgets to buffer\nSignal SIGSEGV");
  pendingMessage.restartHint = true;
  pendingMessage.state = kMessageCrash;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(showPendingMessage(stderr));
  testing::internal::GetCapturedStderr();
  std::string expected = std::string("---\nSound card not detected\n") + kCrashHeading +
                         "Drawing widgets to buffer\nSignal SIGSEGV" + kRestartHint + "\n";
  EXPECT_EQ(log(), expected);
}

TEST_F(Messages, SeparatorPrecedesOnlyTheFirstEntryOfARun) {
  // The separator comes once per run, also after an assertion opened the log.
  logMessageEntry("first", false, false);
  logMessageEntry("second", false, false);
  testing::internal::CaptureStderr();
  reportAssertion("third");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(log(), "---\nfirst\nsecond\nCorvane Quillon: ASSERT failed: third\n");
  // A file from an earlier run gets the next run's separator after its lines.
  exceptionLogStarted = false;
  logMessageEntry("next run", false, false);
  EXPECT_EQ(log(), "---\nfirst\nsecond\nCorvane Quillon: ASSERT failed: third\n---\nnext run\n");
}

TEST_F(Messages, AssertionIsPrintedLoggedOnceAndPosted) {
  testing::internal::CaptureStderr();
  reportAssertion("claim_ss: result != NULL");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Corvane Quillon: ASSERT failed: claim_ss: result != NULL\n");
  EXPECT_STREQ(pendingMessage.text, "claim_ss: result != NULL");
  EXPECT_EQ(pendingMessage.state.load(), kMessagePosted);
  testing::internal::CaptureStderr();
  showPendingMessage(stderr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(log(), "---\nCorvane Quillon: ASSERT failed: claim_ss: result != NULL\n");
}

TEST_F(Messages, ShownMessageReachesTheSink) {
  static std::string received;
  static int32_t receivedState = 0;
  pendingMessageSink = [](const char* text, int32_t state) {
    received = text;
    receivedState = state;
  };
  setPendingText("TILT: GOT NAN INPUT.");
  pendingMessage.state = kMessageGlitch;
  testing::internal::CaptureStderr();
  showPendingMessage(stderr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(received, "TILT: GOT NAN INPUT.");
  EXPECT_EQ(receivedState, kMessageGlitch);
}

// An audio thread rewrites the status text (a glitch report) while the
// supervisor copies it: every copy is one whole text, never the start of
// the long one under the short one or a mix of both.
TEST_F(Messages, AStatusRewrittenWhileItIsCopiedIsReadWhole) {
  const std::string texts[2] = {std::string(1000, 'L'), std::string(40, 's')};
  setPendingText(texts[0].c_str());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int32_t i = 0; i < 2000; ++i) {
      setPendingText(texts[i & 1].c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done = true;
  });
  int32_t copies = 0, mixed = 0;
  char copy[sizeof pendingMessage.text];
  while (!done) {
    copyPendingText(copy, sizeof copy);
    ++copies;
    mixed += copy != texts[0] && copy != texts[1];
  }
  writer.join();
  EXPECT_EQ(mixed, 0) << "of " << copies << " copies";
  // A copy into a smaller buffer is cut and terminated.
  char small[8];
  copyPendingText(small, sizeof small);
  EXPECT_EQ(std::string(small), std::string(7, 's'));
}

TEST(StrAppendBounded, NeverExceedsTheSize) {
  struct Case {
    const char* start;
    const char* add;
    size_t size;
    const char* result;
  };
  const Case cases[] = {
      {"ab", "cd", 10, "abcd"}, {"ab", "cdef", 5, "abcd"}, {"abcd", "ef", 5, "abcd"},
      {"", "xyz", 1, ""},       {"", "xyz", 4, "xyz"},     {"a", "", 4, "a"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    std::strcpy(buffer, c.start);
    str_append_bounded(buffer, c.add, c.size);
    EXPECT_STREQ(buffer, c.result) << c.start << "+" << c.add << "/" << c.size;
    EXPECT_EQ(buffer[15], '#') << "nothing written past the buffer";
  }
}

}  // namespace

}  // namespace quillon
