#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings_text.h"

namespace quillon {

namespace {

// A fresh folder per test, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ql_settings_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

SettingsMap parseText(const std::string& text, bool builtInForm = false) {
  SettingsMap map;
  parseSettingsBuffer(text, builtInForm, map);
  return map;
}

// The map as one comparable text, independent of the writer under test.
std::string dump(const SettingsMap& map) {
  std::string out;
  for (const auto& [section, keys] : map.sections) {
    out += "<" + section + ">";
    for (const auto& [key, value] : keys) out += "{" + key + "|" + value + "}";
  }
  return out;
}

}  // namespace

// ---- the read form ----

// Each row: a file text and the map it must give, written as dump() does.
TEST(RoundTrip, ReadFormEdgeCases) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"text after the closing bracket, a second equals sign in the value",
       "[Main] trailing\nk=a=b\n", "<Main>{k|a=b}"},
      {"blanks around the equals sign belong to key and value", "[S]\n k = v \n", "<S>{ k | v }"},
      {"CR LF ends", "[S]\r\na=1\r\nb=2\r\n", "<S>{a|1}{b|2}"},
      {"a run of trailing CR and LF is dropped, an inner CR stays", "[S]\na=x\ry\r\r\n",
       "<S>{a|x\ry}"},
      {"a repeated key keeps the last value", "[S]\na=1\na=2\n", "<S>{a|2}"},
      {"keys out of byte order, one repeated after a later one", "[S]\nb=2\na=1\nc=3\nab=5\na=4\n",
       "<S>{a|4}{ab|5}{b|2}{c|3}"},
      {"a repeated header continues its section", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n",
       "<A>{x|1}{z|3}<B>{y|2}"},
      {"a broken header drops the keys under it", "[A]\nx=1\n[B\ny=2\n[C]\nz=3\n",
       "<A>{x|1}<C>{z|3}"},
      {"lines before the first header and without equals sign are ignored",
       "a=1\n[S]\nnothing\n\nb=\n=c\n", "<S>{|c}{b|}"},
      {"a header with an empty name takes no keys", "[]\na=1\n[S]\nb=2\n", "<S>{b|2}"},
      {"no line end at the end of the text", "[S]\na=1", "<S>{a|1}"},
      {"CR alone does not end a line in a file", "[S]\ra=1\rb=2\n", "<S>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump(parseText(c.text)), c.expected) << c.what;
  }
}

// In built-in form CR and LF both end a line, so CR-only texts read fully.
TEST(RoundTrip, BuiltInFormCutsAtCrAndLf) {
  EXPECT_EQ(dump(parseText("[S]\ra=1\r\r\nb=2\r\n", true)), "<S>{a|1}{b|2}");
}

// A key line of 40,000 bytes is read as its first 32,767 bytes; the rest is
// a line of its own (ignored without an equals sign, a key with one).
TEST(BadInput, LongLineIsCutAtTheLineLimit) {
  std::string value(39998, 'v');
  SettingsMap map = parseText("[S]\nk=" + value + "\n");
  ASSERT_NE(map.findKey("S", "k"), nullptr);
  EXPECT_EQ(map.findKey("S", "k")->size(), 32765u);
  EXPECT_EQ(map.findSection("S")->size(), 1u);

  std::string rest(32767 - 2, 'a');
  map = parseText("[S]\nk=" + rest + "x=y\n");
  EXPECT_EQ(map.findKey("S", "k")->size(), 32765u);
  EXPECT_STREQ(map.get("S", "x", "-"), "y");
}

// Writing orders sections byte-wise: upper case before lower case, a prefix
// before the longer name; keys likewise.
TEST(RoundTrip, WriterOrdersByBytes) {
  SettingsMap map;
  map.put("b", "k", "3");
  map.put("a", "k", "2");
  map.put("B", "k", "1");
  map.put("Multiband Compressor 3", "x", "5");
  map.put("Multiband Compressor", "x", "4");
  map.put("a", "\xE4", "hi");  // a byte above 127 sorts after ASCII
  map.put("a", "Z", "lo");
  std::string text;
  writeIniText(map, text);
  EXPECT_EQ(text,
            "[B]\nk=1\n[Multiband Compressor]\nx=4\n[Multiband Compressor 3]\nx=5\n"
            "[a]\nZ=lo\nk=2\n\xE4=hi\n[b]\nk=3\n");
  SettingsMap none;
  writeIniText(none, text);
  EXPECT_EQ(text, "");
}

TEST(RoundTrip, MapGetAndSet) {
  SettingsMap map;
  map.set("S", "k", "v", true);
  EXPECT_FALSE(map.hasSection("S"));  // never creates a section
  map.emplaceSection("S");
  map.set("S", "k", "v", false);
  EXPECT_STREQ(map.get("S", "k", "none"), "none");
  map.set("S", "k", "v", true);
  map.set("S", "k", "w", false);
  EXPECT_STREQ(map.get("S", "k", "none"), "w");
  EXPECT_STREQ(map.get("T", "k", "none"), "none");
}

// Written and read again, any map of line-safe names and values is the same.
TEST(RoundTrip, WrittenMapReadsBackTheSame) {
  std::mt19937 random(7);
  auto text = [&](int maxLength, bool key) {
    std::string s;
    int n = static_cast<int>(random() % (maxLength + 1));
    for (int i = 0; i < n; ++i) {
      char c;
      do c = static_cast<char>(random() % 256);
      while (c == '\n' || c == '\r' || (key && c == '=') || c == ']' || c == '\0');
      s += c;
    }
    return s;
  };
  for (int round = 0; round < 50; ++round) {
    SettingsMap map;
    int sections = 1 + static_cast<int>(random() % 6);
    for (int s = 0; s < sections; ++s) {
      std::string name = "S" + text(12, true);
      for (int k = 0; k < 8; ++k) {
        std::string key = text(10, true);
        if (!key.empty() && key[0] == '[') key[0] = 'k';
        map.put(name, key, text(40, false));
      }
    }
    std::string written;
    writeIniText(map, written);
    EXPECT_EQ(dump(parseText(written)), dump(map)) << "round " << round;
  }
}

// Escaping then unescaping gives back any bytes; the escaped text has no LF.
TEST(RoundTrip, EscapesRoundTripAnyBytes) {
  std::string tricky = std::string("\n\\", 2);
  std::string escaped = tricky;
  escapeSettingsText(escaped);
  EXPECT_EQ(escaped, "\\n\\\\");
  unescapeSettingsText(escaped);
  EXPECT_EQ(escaped, tricky);

  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    int n = static_cast<int>(random() % 24);
    for (int i = 0; i < n; ++i) {
      // Mostly the bytes that matter, sometimes any byte.
      static const char kHot[] = {'\\', 'n', '\n', '\r', 'x'};
      s += random() % 4 ? kHot[random() % 5] : static_cast<char>(random() % 256);
    }
    std::string e = s;
    escapeSettingsText(e);
    EXPECT_EQ(e.find('\n'), std::string::npos);
    unescapeSettingsText(e);
    ASSERT_EQ(e, s) << "round " << round;
  }
}

// A backslash that starts no pair stays, also at the end of the text.
TEST(RoundTrip, UnescapeKeepsLoneBackslashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\\tb", "a\\tb"}, {"end\\", "end\\"}, {"\\\\n", "\\n"}, {"\\n\\n", "\n\n"}};
  for (const auto& [in, out] : cases) {
    std::string s = in;
    unescapeSettingsText(s);
    EXPECT_EQ(s, out) << in;
  }
}

// ---- files and built-in texts ----

TEST(BadInput, FileFallsBackToItsBackup) {
  TempFolder folder;
  std::string path = folder.file("a.qls");
  SettingsMap map;
  map.put("Keep", "x", "1");
  EXPECT_FALSE(parseSettingsFile(path.c_str(), map));
  EXPECT_STREQ(map.get("Keep", "x", "-"), "1");  // a failed parse leaves the map
  EXPECT_FALSE(parseSettingsText(false, "", map, false, nullptr));
  writeFile(path + ".bak", "[S]\nk=old\n");
  ASSERT_TRUE(parseSettingsFile(path.c_str(), map));
  EXPECT_STREQ(map.get("S", "k", "-"), "old");
  EXPECT_STREQ(map.get("Keep", "x", "-"), "1");  // adds, does not clear
  writeFile(path, "[S]\nk=new\n");
  ASSERT_TRUE(parseSettingsFile(path.c_str(), map));
  EXPECT_STREQ(map.get("S", "k", "-"), "new");
}

// Reading a file tells a missing one (a first start) from one that is
// there and cannot be read; the ".bak" stands in only for a missing path.
TEST(BadInput, ReadTellsMissingFromUnreadable) {
  TempFolder folder;
  const std::string path = folder.file("a.rc");
  SettingsFileRead read = readSettingsFile(path.c_str());
  EXPECT_EQ(read.result, SettingsReadResult::Missing);

  // A directory at the path is unreadable, also with a ".bak" beside it.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  writeFile(path + ".bak", "[S]\nk=old\n");
  read = readSettingsFile(path.c_str());
  EXPECT_EQ(read.result, SettingsReadResult::Unreadable);
  EXPECT_EQ(read.readPath, path);
  EXPECT_EQ(read.reason, std::strerror(EISDIR));
  rmdir(path.c_str());
  read = readSettingsFile(path.c_str());
  EXPECT_EQ(read.result, SettingsReadResult::Read);
  EXPECT_EQ(read.readPath, path + ".bak");
  EXPECT_EQ(read.text, "[S]\nk=old\n");

  // A link loop.
  const std::string loop = folder.file("loop.rc");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  read = readSettingsFile(loop.c_str());
  EXPECT_EQ(read.result, SettingsReadResult::Unreadable);
  EXPECT_EQ(read.reason, std::strerror(ELOOP));
}

// The size limit holds at the limit's byte: one more is refused with the
// limit in the reason, whatever the parse would make of it.
TEST(BadInput, FilesOverTheLimitAreRefused) {
  TempFolder folder;
  const std::string path = folder.file("big.rc");
  for (size_t size : {kSettingsFileLimit, kSettingsFileLimit + 1}) {
    // Sparse: the test writes 1 byte, the reader sees `size`.
    writeFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    std::string text, reason;
    int error = readSettingsBytes(path.c_str(), text, reason);
    SettingsMap map;
    if (size <= 16u * 1024 * 1024) {
      EXPECT_EQ(error, 0) << size;
      EXPECT_EQ(text.size(), size);
      EXPECT_TRUE(parseSettingsFile(path.c_str(), map));
    } else {
      EXPECT_EQ(error, EFBIG) << size;
      EXPECT_EQ(reason, "larger than the limit of 16 MiB (16777217 bytes)");
      EXPECT_TRUE(text.empty());
      EXPECT_EQ(readSettingsFile(path.c_str()).result, SettingsReadResult::Unreadable);
      EXPECT_FALSE(parseSettingsFile(path.c_str(), map));
    }
  }
}

// Each kind of damage counted at its line, the lines a lost header hides
// counted to it; a clean text (CR LF, blank lines, a long value cut at the
// line limit into a further key line) has none. The parse is the same with
// the count as without.
TEST(BadInput, ProblemCounterNamesEachDamageByLine) {
  const std::string longKey = "k=" + std::string(kSettingsLineLimit, 'v') + "=w\n";
  struct Case {
    std::string text;
    int64_t count, settings;
    std::string described;
  } cases[] = {
      {"[S]\r\na=1\r\n\r\n  \t\n[T]\nb=2\n", 0, 2, ""},
      {"[S]\n" + longKey, 0, 2, ""},
      {"", 0, 0, ""},
      {"[S]\na=1\nb=2", 1, 2, "line 3: last line without a line end (the file was cut)"},
      {"[S]\na=1\n[T\nb=2\n\nc=3\nnoise\n[U]\nd=4\n", 1, 2,
       "line 3: header without ']', 3 lines skipped"},
      {"[S]\n[]\nb=2\n[T]\n", 1, 0, "line 2: header without a name, 1 line skipped"},
      {"[S]\na=1\njust words\n", 1, 1, "line 3: line without '='"},
      {"k=1\n[S]\n", 1, 0, "line 1: setting before the first section"},
      {std::string("[S]\na=\0\n", 8), 1, 1, "line 2: NUL bytes"},
      // Names are text: control bytes in a header or key make no setting
      // (a tab is text).
      {"[S\x01]\na=1\nb=2\n", 1, 0, "line 1: header with control bytes"},
      {"[S]\n\x1b[1m=1\nb=2\n", 1, 1, "line 2: key with control bytes"},
      {"[S]\nx\x7f=1\n", 1, 0, "line 2: key with control bytes"},
      {"[S\tT]\nkey\twith tab=1\n", 0, 1, ""},
      {std::string("[S]\na\0b=1\n", 10), 2, 0, "line 2: NUL bytes; line 2: key with control bytes"},
      {"[S]\nx\ny\nz\n[T\nq\nw\nv\nu", 5, 0,
       "line 2: line without '='; line 3: line without '='; line 4: line without '='; "
       "line 5: header without ']', 4 lines skipped; "
       "line 9: last line without a line end (the file was cut)"},
  };
  for (const Case& c : cases) {
    SettingsProblems problems;
    SettingsMap counted;
    parseSettingsBuffer(c.text, false, counted, &problems);
    EXPECT_EQ(problems.count, c.count) << c.text;
    EXPECT_EQ(problems.settings, c.settings) << c.text;
    EXPECT_EQ(problems.describe(), c.described) << c.text;
    EXPECT_EQ(dump(counted), dump(parseText(c.text))) << c.text;
  }
}

TEST(BadInput, BuiltInLookupIsExactAndStaysInsideItsText) {
  // Two texts back to back: the first must not run into the second.
  static const char kTexts[] =
      "[Preset info]\r\nName=One\r\n[S]\r\na=1\r\n"
      "[T]\r\nb=2\r\n";
  static const char* const kNames[] = {"00100_One.qls", "R00200_Two.qls"};
  static const int32_t kOffsets[] = {0, 35, 0};
  static const int32_t kLengths[] = {35, 12, 0};
  BuiltInPresets table{2, kNames, kTexts, kOffsets, kLengths};
  ASSERT_EQ(table.textAt(0).substr(30), "a=1\r\n");
  // Indexes outside the table are no text, even where the arrays go on.
  BuiltInPresets first{1, kNames, kTexts, kOffsets, kLengths};
  EXPECT_TRUE(first.textAt(1).empty());
  EXPECT_TRUE(first.textAt(-1).empty());

  SettingsMap map;
  ASSERT_TRUE(parseSettingsText(true, "00100_One.qls", map, false, &table));
  EXPECT_EQ(dump(map), "<Preset info>{Name|One}<S>{a|1}");
  SettingsMap info;
  ASSERT_TRUE(parseSettingsText(true, "00100_One.qls", info, true, &table));
  EXPECT_EQ(dump(info), "<Preset info>{Name|One}");
  SettingsMap other;
  ASSERT_TRUE(parseSettingsText(true, "00100_one.qls", other, false, &table));
  EXPECT_TRUE(other.empty());
  ASSERT_TRUE(parseSettingsText(true, "00100_One.qls", other, false, nullptr));
  EXPECT_TRUE(other.empty());

  // The same bytes in a file give the same map.
  TempFolder folder;
  std::string path = folder.file("one.qls");
  writeFile(path, std::string(table.textAt(0)));
  SettingsMap fromFile;
  ASSERT_TRUE(parseSettingsFile(path.c_str(), fromFile));
  EXPECT_EQ(dump(fromFile), dump(map));
}

// Two "[Preset info]" headers make the info-only read take the whole text.
TEST(BadInput, PresetInfoOnlyNeedsExactlyOneHeader) {
  static const char kText[] = "[Preset info]\nName=A\n[S]\na=1\n[Preset info]\nName=B\n";
  static const char* const kNames[] = {"x"};
  static const int32_t kOffsets[] = {0, 0};
  static const int32_t kLengths[] = {sizeof kText - 1, 0};
  BuiltInPresets table{1, kNames, kText, kOffsets, kLengths};
  SettingsMap map;
  ASSERT_TRUE(parseSettingsText(true, "x", map, true, &table));
  EXPECT_STREQ(map.get("S", "a", "-"), "1");
  EXPECT_STREQ(map.get("Preset info", "Name", "-"), "B");
}

// Damaged texts never crash the reader and never make a key of a line
// without an equals sign: every prefix of a file, NUL bytes, invalid UTF-8,
// many sections and random mutations.
TEST(BadInput, DamagedTextsParseWithoutHarm) {
  const std::string good =
      "[Preset info]\nName=N\\nx\nSoftware version=11.05\n[S\xC3\xA9]\n\xC0\xAF=\x80\xBF\n"
      "k=v\n[T]\nz=\xE2\x82\n";
  for (size_t n = 0; n <= good.size(); ++n) {
    SettingsMap map = parseText(good.substr(0, n));
    for (const auto& [section, keys] : map.sections)
      for (const auto& [key, value] : keys) {
        EXPECT_EQ(key.find('\n'), std::string::npos);
        EXPECT_EQ(value.find('\n'), std::string::npos);
      }
  }
  SettingsMap nul = parseText(std::string("[S]\na=1\0b\nc=2\n", 14));
  EXPECT_EQ(nul.findKey("S", "a")->size(), 3u);
  EXPECT_STREQ(nul.get("S", "c", "-"), "2");

  std::string many;
  for (int i = 0; i < 100000; ++i) many += "[s" + std::to_string(i) + "]\nk=1\n";
  EXPECT_EQ(parseText(many).sections.size(), 100000u);

  std::mt19937 random(1234);
  for (int round = 0; round < 10000; ++round) {
    std::string text = good;
    int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, static_cast<char>(random() % 256));
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = static_cast<char>(random() % 256);
      }
    }
    SettingsMap map = parseText(text, round % 2 == 0);
    std::string written;
    writeIniText(map, written);
    (void)written;
  }
}

TEST(BadInput, Utf8CutsStayBetweenCharacters) {
  struct Case {
    std::string text;
    size_t capacity;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},
      {"ab\xC3\xA9", 3, "ab"},    // two-byte character split
      {"a\xE2\x82\xAC", 3, "a"},  // three-byte character split
      {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
      {"a\xF0\x9F\x98\x80z", 4, "a"},
      {"\x80\x80\x80", 2, "\x80\x80"},  // stray continuations: bytes
      {"ab\xE2\x82", 3, "ab"},          // truncated character at the cut
      // A whole character followed by a stray continuation byte: the cut
      // falls on the stray byte and the character stays.
      {"a\xC3\xA9\x80", 3, "a\xC3\xA9"},
      {"a\xE2\x82\xAC\x80", 4, "a\xE2\x82\xAC"},
      {"a\xF0\x9F\x98\x80\x80", 5, "a\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    cutUtf8(s, c.capacity);
    EXPECT_EQ(s, c.expected) << c.text << " " << c.capacity;
  }
  char buffer[4];
  copyUtf8(buffer, sizeof buffer, "a\xC3\xA9\xC3\xA9");
  EXPECT_STREQ(buffer, "a\xC3\xA9");
}

// ---- safe saving ----

namespace {

int failingRename(const char*, const char*) {
  errno = EIO;
  return -1;
}

// Runs `body` in a child whose files may not grow past 4096 bytes (tests
// may run as root, where permissions would not stop a write); true when the
// child ended and `body` answered true.
bool trueUnderSizeLimit(const std::function<bool()>& body) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int (*realRename)(const char*, const char*) = ::rename;
int renameCalls = 0;
int failSecondRename(const char* from, const char* to) {
  if (++renameCalls == 2) return failingRename(from, to);
  return realRename(from, to);
}

}  // namespace

// Each outcome leaves on disk what the table of outcomes promises.
TEST(SafeSave, OutcomesOnDisk) {
  TempFolder folder;
  const std::string path = folder.file("quillon.rc");
  const std::string bak = path + ".bak";
  const std::string fresh = path + ".NEW";

  // Success over an old file, with an old backup left by an earlier fault.
  writeFile(path, "old");
  writeFile(bak, "older");
  ASSERT_TRUE(safeWriteFile(path.c_str(), "new", 0600));
  EXPECT_EQ(readFile(path), "new");
  EXPECT_FALSE(exists(bak));
  EXPECT_FALSE(exists(fresh));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(safeWriteFile(folder.file("p.qls").c_str(), "x", 0640));
  ASSERT_EQ(stat(folder.file("p.qls").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // ".NEW" cannot be created: a directory stands in its place.
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  writeFile(bak, "backup");
  EXPECT_FALSE(safeWriteFile(path.c_str(), "newer", 0600));
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(readFile(bak), "backup");
  rmdir(fresh.c_str());
  unlink(bak.c_str());

  // Renaming the old file to ".bak" fails. The old file stays, the new
  // text waits in ".NEW".
  safe_write_testing::renameFile = failingRename;
  SaveFailure failure;
  EXPECT_FALSE(safeWriteFile(path.c_str(), "newer", 0600, &failure));
  safe_write_testing::renameFile = realRename;
  EXPECT_STREQ(failure.step, "rename");
  EXPECT_EQ(failure.reason, path + " to " + bak + ": " + std::strerror(EIO));
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(readFile(fresh), "newer");

  // Renaming ".NEW" to the path fails: the old text is the ".bak", which
  // the reader falls back to.
  renameCalls = 0;
  safe_write_testing::renameFile = failSecondRename;
  EXPECT_FALSE(safeWriteFile(path.c_str(), "newest", 0600));
  safe_write_testing::renameFile = realRename;
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(readFile(fresh), "newest");
  EXPECT_EQ(readFile(bak), "new");

  // The next save mends it all.
  ASSERT_TRUE(safeWriteFile(path.c_str(), "mended", 0600));
  EXPECT_EQ(readFile(path), "mended");
  EXPECT_FALSE(exists(bak));
  EXPECT_FALSE(exists(fresh));

  // No folder: nothing is created.
  EXPECT_FALSE(safeWriteFile(folder.file("none/x.rc").c_str(), "x", 0600));
  EXPECT_FALSE(exists(folder.file("none")));
  SaveFailure noPath;
  EXPECT_FALSE(safeWriteFile("", "x", 0600, &noPath));
  EXPECT_STREQ(noPath.step, "check");
}

// A path that is a symbolic link stays one: the file at the end of its
// chain is replaced, its ".NEW" and ".bak" made beside it; a loop of links
// is refused. Each row: the links made (name, what it points to), the path
// saved, the file expected to hold the text.
TEST(SafeSave, FollowsSymbolicLinks) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // relative to the folder
    bool absolute;                                           // links hold absolute paths
    std::string saved, holder;
    bool written;
  };
  const Row rows[] = {
      {"relative link into a sub-folder",
       {{"rc", "sub/real.rc"}},
       false,
       "rc",
       "sub/real.rc",
       true},
      {"absolute link", {{"rc", "sub/real.rc"}}, true, "rc", "sub/real.rc", true},
      {"chain of two", {{"rc", "mid"}, {"mid", "sub/real.rc"}}, false, "rc", "sub/real.rc", true},
      {"dangling: the target is made", {{"rc", "sub/new.rc"}}, false, "rc", "sub/new.rc", true},
      {"a loop", {{"rc", "loop"}, {"loop", "rc"}}, false, "rc", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0700), 0);
    writeFile(folder.file("sub/real.rc"), "old");
    for (const auto& [name, to] : row.links)
      ASSERT_EQ(symlink((row.absolute ? folder.file(to.c_str()) : to).c_str(),
                        folder.file(name.c_str()).c_str()),
                0);
    std::string linkTarget;
    SaveFailure failure;
    EXPECT_EQ(
        safeWriteFile(folder.file(row.saved.c_str()).c_str(), "new", 0600, &failure, &linkTarget),
        row.written)
        << failure.reason;
    struct stat st;
    for (const auto& link : row.links) {
      ASSERT_EQ(lstat(folder.file(link.first.c_str()).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << link.first;
    }
    if (!row.written) {
      EXPECT_STREQ(failure.step, "check");
      EXPECT_EQ(readFile(folder.file("sub/real.rc")), "old");
      continue;
    }
    EXPECT_EQ(readFile(folder.file(row.holder.c_str())), "new");
    EXPECT_EQ(stat(folder.file(row.holder.c_str()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::weakly_canonical(linkTarget),
              std::filesystem::weakly_canonical(folder.file(row.holder.c_str())));
    for (const char* left : {"sub/real.rc.NEW", "sub/real.rc.bak", "rc.NEW", "rc.bak",
                             "sub/new.rc.NEW", "sub/new.rc.bak"})
      EXPECT_FALSE(exists(folder.file(left))) << left;
  }
  // A plain path says it is no link.
  TempFolder folder;
  std::string linkTarget = "x";
  ASSERT_TRUE(safeWriteFile(folder.file("plain.rc").c_str(), "new", 0600, nullptr, &linkTarget));
  EXPECT_EQ(linkTarget, "");
}

// The dated copy of a damaged file: created new (never over a file there),
// whole, with its mode; a write cut short (the size limit, in a child)
// leaves no part of it.
TEST(SafeSave, NewFileIsWholeOrAbsent) {
  TempFolder folder;
  const std::string path = folder.file("quillon.rc.damaged-2026-01-01_00-00-00");
  std::string reason;
  ASSERT_TRUE(writeNewFile(path.c_str(), "damaged", 0600, reason)) << reason;
  EXPECT_EQ(readFile(path), "damaged");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(writeNewFile(path.c_str(), "other", 0600, reason));
  EXPECT_EQ(reason, std::strerror(EEXIST));
  EXPECT_EQ(readFile(path), "damaged");

  const std::string big = folder.file("big");
  EXPECT_TRUE(trueUnderSizeLimit([&] {
    std::string why;
    bool written = writeNewFile(big.c_str(), std::string(100000, 'x'), 0600, why);
    return !written && why == std::strerror(EFBIG);
  })) << "the cut write was not reported with its reason";
  EXPECT_FALSE(exists(big));
}

// A directory under the path or its ".bak" is never renamed or removed:
// the save is refused before anything is written, with the reason.
TEST(SafeSave, RefusesWhatIsNotARegularFile) {
  struct Case {
    const char* directory;  // the name made a directory holding a file
    const char* reason;     // the refusal's end
  } cases[] = {{"quillon.rc", "quillon.rc is a directory"},
               {"quillon.rc.bak", "quillon.rc.bak is a directory"}};
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder.file("quillon.rc");
    if (std::string(c.directory) != "quillon.rc") writeFile(path, "old");
    const std::string directory = folder.file(c.directory);
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    writeFile(directory + "/inside", "kept");
    SaveFailure failure;
    EXPECT_FALSE(safeWriteFile(path.c_str(), "new", 0600, &failure)) << c.directory;
    EXPECT_STREQ(failure.step, "check") << c.directory;
    EXPECT_EQ(failure.reason, folder.file(c.reason)) << c.directory;
    EXPECT_EQ(readFile(directory + "/inside"), "kept") << c.directory;
    EXPECT_FALSE(exists(path + ".NEW")) << c.directory;
    if (std::string(c.directory) != "quillon.rc") {
      EXPECT_EQ(readFile(path), "old");
    }
  }
  // Each failing step names itself.
  TempFolder folder;
  const std::string fresh = folder.file("p.qls.NEW");
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  SaveFailure failure;
  EXPECT_FALSE(safeWriteFile(folder.file("p.qls").c_str(), "x", 0640, &failure));
  EXPECT_STREQ(failure.step, ".NEW");
  EXPECT_EQ(failure.reason, fresh + ": " + std::strerror(EISDIR));
}

// A write cut short by the file-size limit removes ".NEW" and leaves the
// old file.
TEST(SafeSave, FailedWriteLeavesTheOldFile) {
  TempFolder folder;
  const std::string path = folder.file("quillon.rc");
  writeFile(path, "old");
  EXPECT_TRUE(trueUnderSizeLimit([&] {
    return !safeWriteFile(path.c_str(), std::string(100000, 'x'), 0600);
  })) << "the save reported success";
  EXPECT_EQ(readFile(path), "old");
  EXPECT_FALSE(exists(path + ".NEW"));
}

// A process saving in a loop and killed at any moment leaves the path, or
// when that is missing its ".bak", holding one whole text.
TEST(SafeSave, KilledSaverNeverLeavesAPartialFile) {
  TempFolder folder;
  const std::string path = folder.file("quillon.rc");
  const std::string a = "[S]\n" + std::string(300000, 'a') + "\n";
  const std::string b = "[S]\n" + std::string(200000, 'b') + "\n";
  ASSERT_TRUE(safeWriteFile(path.c_str(), a, 0600));
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) safeWriteFile(path.c_str(), i % 2 ? a : b, 0600);
    }
    usleep(200 + random() % 3000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string text = exists(path) ? readFile(path) : readFile(path + ".bak");
    ASSERT_TRUE(text == a || text == b) << "round " << round << ": " << text.size() << " bytes";
  }
}

}  // namespace quillon
