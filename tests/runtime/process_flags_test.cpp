/*
 * Checks how marker files and one option become process-wide edition flags. One test hands marker
 * values straight to applyEditionFlags and reads the globals, and another checks what
 * findEditionMarkers reports for a temporary folder, without applying it.
 */
#include "runtime/process_flags.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillon {

namespace {

struct FlagCase {
  EditionMarkers markers;
  bool yrkOption;
  uint8_t yrk, vrn, standard, lowLatency;
  int32_t accounts;
};

TEST(EditionFlags, MarkersAndOptionGiveFlags) {
  // The option gives the same flags as the first marker and combines with the second: the last row
  // has both yrk and vrn set, with 10 accounts.
  const FlagCase cases[] = {
      {{}, false, 0, 0, 1, 1, 1},
      {{}, true, 1, 0, 0, 0, 10},
      {{true, false, false, false}, false, 1, 0, 0, 0, 10},
      {{false, true, false, false}, false, 0, 1, 0, 0, 1},
      {{false, false, true, false}, false, 0, 1, 0, 0, 1},
      {{false, false, false, true}, false, 0, 0, 1, 0, 1},
      {{false, true, false, false}, true, 1, 1, 0, 0, 10},
  };
  for (const FlagCase& c : cases) {
    applyEditionFlags(c.markers, c.yrkOption);
    EXPECT_EQ(yrkMode, c.yrk);
    EXPECT_EQ(vrnEdition, c.vrn);
    EXPECT_EQ(standardEdition, c.standard);
    EXPECT_EQ(lowLatencyEnabled, c.lowLatency);
    EXPECT_EQ(accountCount, c.accounts);
  }
  // The flags outlive this test, so the result for no markers and no option is put back.
  applyEditionFlags({}, false);
}

TEST(EditionFlags, MarkerFilesAreFound) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/ql_markers_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  EditionMarkers none = findEditionMarkers(folder);
  EXPECT_FALSE(none.yrk || none.vrn2 || none.vrn4 || none.noLowLatency);
  for (const char* name : {".ql.vrn4", ".ql.no_low_latency"}) {
    std::FILE* f = std::fopen((std::string(folder) + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EditionMarkers some = findEditionMarkers(folder);
  EXPECT_FALSE(some.yrk);
  EXPECT_FALSE(some.vrn2);
  EXPECT_TRUE(some.vrn4);
  EXPECT_TRUE(some.noLowLatency);
  // rmdir removes only an empty folder, so the files go first.
  for (const char* name : {".ql.vrn4", ".ql.no_low_latency"})
    std::remove((std::string(folder) + "/" + name).c_str());
  rmdir(folder);
}

TEST(EditionFlags, SwitchesStartOn) {
  EXPECT_EQ(vectorCopyEnabled.load(), 1);
  EXPECT_EQ(neonEnabled.load(), 1);
}

}  // namespace

}  // namespace quillon
