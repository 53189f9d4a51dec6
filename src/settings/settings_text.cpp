#include "settings/settings_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace quillon {

// ---- SettingsMap ----

const char* SettingsMap::get(std::string_view section, std::string_view key,
                             const char* fallback) const {
  const std::string* value = findKey(section, key);
  return value ? value->c_str() : fallback;
}

void SettingsMap::set(std::string_view section, std::string_view key, std::string_view value,
                      bool addIfMissing) {
  Section* s = findSection(section);
  if (s == nullptr) return;
  auto it = s->find(key);
  if (it != s->end())
    it->second.assign(value);
  else if (addIfMissing)
    s->emplace(std::string(key), std::string(value));
}

bool SettingsMap::hasSection(std::string_view section) const {
  return findSection(section) != nullptr;
}

bool SettingsMap::hasKey(std::string_view section, std::string_view key) const {
  return findKey(section, key) != nullptr;
}

SettingsMap::Section& SettingsMap::emplaceSection(std::string_view section) {
  return sections[std::string(section)];
}

const SettingsMap::Section* SettingsMap::findSection(std::string_view section) const {
  auto it = sections.find(section);
  return it == sections.end() ? nullptr : &it->second;
}

SettingsMap::Section* SettingsMap::findSection(std::string_view section) {
  auto it = sections.find(section);
  return it == sections.end() ? nullptr : &it->second;
}

const std::string* SettingsMap::findKey(std::string_view section, std::string_view key) const {
  const Section* s = findSection(section);
  if (s == nullptr) return nullptr;
  auto it = s->find(key);
  return it == s->end() ? nullptr : &it->second;
}

void SettingsMap::eraseKey(std::string_view section, std::string_view key) {
  Section* s = findSection(section);
  if (s) s->erase(std::string(key));
}

void SettingsMap::put(std::string_view section, std::string_view key, std::string_view value) {
  emplaceSection(section)[std::string(key)].assign(value);
}

// ---- built-in texts ----

int32_t BuiltInPresets::find(std::string_view name) const {
  for (int32_t i = 0; i < count; ++i)
    if (name == names[i]) return i;
  return -1;
}

std::string_view BuiltInPresets::textAt(int32_t index) const {
  if (index < 0 || index >= count) return {};
  return std::string_view(text + offsets[index], static_cast<size_t>(lengths[index]));
}

// ---- parsing ----

namespace {

// The state of one parse: the section key lines go to, or none after a
// broken header (and before the first one).
struct LineSink {
  SettingsMap& map;
  SettingsMap::Section* current = nullptr;

  void line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '[') {
      size_t close = text.find(']', 1);
      if (close == std::string_view::npos) {
        current = nullptr;
        return;
      }
      std::string_view name = text.substr(1, close - 1);
      // A header with an empty name takes no keys, but still ends the
      // section before it.
      current = name.empty() ? nullptr : &map.emplaceSection(name);
      return;
    }
    if (current == nullptr) return;
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = text.substr(0, eq);
    // Saved files list each section's keys in order: a key after the last
    // one goes to the end without a search.
    if (current->empty() || std::prev(current->end())->first < key)
      current->emplace_hint(current->end(), key, text.substr(eq + 1));
    else
      (*current)[std::string(key)].assign(text.substr(eq + 1));
  }
};

// Built-in texts: CR and LF both end a line, runs of them are skipped.
void parseBuiltInForm(std::string_view text, LineSink& sink) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > i) sink.line(text.substr(i, end - i));
    i = end;
  }
}

// File texts: a line ends after LF or after kSettingsLineLimit bytes.
void parseFileForm(std::string_view text, LineSink& sink) {
  size_t i = 0;
  while (i < text.size()) {
    size_t limit = std::min(text.size(), i + kSettingsLineLimit);
    size_t end = i;
    while (end < limit && text[end] != '\n') ++end;
    if (end < text.size() && text[end] == '\n' && end < i + kSettingsLineLimit) ++end;
    sink.line(text.substr(i, end - i));
    i = end;
  }
}

// The "[Preset info]" section of a built-in text when the text holds it
// exactly once; else the whole text.
std::string_view presetInfoPart(std::string_view text) {
  static constexpr std::string_view kHeader = "[Preset info]";
  size_t found = std::string_view::npos;
  int occurrences = 0;
  for (size_t pos = text.find(kHeader); pos != std::string_view::npos;
       pos = text.find(kHeader, pos + 1)) {
    if (pos == 0 || text[pos - 1] == '\r' || text[pos - 1] == '\n') {
      if (occurrences++ == 0) found = pos;
    }
  }
  if (occurrences != 1) return text;
  size_t end = found + kHeader.size();
  while (end < text.size()) {
    size_t lineStart = text.find_first_of("\r\n", end);
    if (lineStart == std::string_view::npos) return text.substr(found);
    while (lineStart < text.size() && (text[lineStart] == '\r' || text[lineStart] == '\n'))
      ++lineStart;
    if (lineStart < text.size() && text[lineStart] == '[')
      return text.substr(found, lineStart - found);
    end = lineStart;
  }
  return text.substr(found);
}

bool readWholeFile(const char* path, std::string& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  out.clear();
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

void parseSettingsBuffer(std::string_view text, bool builtInForm, SettingsMap& map) {
  LineSink sink{map};
  if (builtInForm)
    parseBuiltInForm(text, sink);
  else
    parseFileForm(text, sink);
}

bool parseSettingsText(bool builtIn, const char* path, SettingsMap& map, bool presetInfoOnly,
                       const BuiltInPresets* builtIns) {
  if (path == nullptr || *path == '\0') return false;
  if (builtIn) {
    int32_t index = builtIns ? builtIns->find(path) : -1;
    if (index < 0) return true;
    std::string_view text = builtIns->textAt(index);
    if (presetInfoOnly) text = presetInfoPart(text);
    parseSettingsBuffer(text, true, map);
    return true;
  }
  std::string text;
  if (!readWholeFile(path, text) && !readWholeFile((std::string(path) + ".bak").c_str(), text))
    return false;
  parseSettingsBuffer(text, false, map);
  return true;
}

bool parseSettingsFile(const char* path, SettingsMap& map) {
  return parseSettingsText(false, path, map, false, nullptr);
}

// ---- writing ----

void writeIniText(const SettingsMap& map, std::string& out) {
  out.clear();
  for (const auto& [name, keys] : map.sections) {
    out += '[';
    out += name;
    out += "]\n";
    for (const auto& [key, value] : keys) {
      out += key;
      out += '=';
      out += value;
      out += '\n';
    }
  }
}

void escapeSettingsText(std::string& text) {
  if (text.find_first_of("\\\n") == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  text.swap(out);
}

void unescapeSettingsText(std::string& text) {
  if (text.find('\\') == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
      out += text[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += text[i];
    }
  }
  text.swap(out);
}

// ---- safe saving ----

namespace safe_write_testing {
int (*renameFile)(const char* from, const char* to) = ::rename;
}  // namespace safe_write_testing

namespace {

bool writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the renames in the folder of `path` durable.
void syncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool safeWriteFile(const char* path, std::string_view text, mode_t mode) {
  if (path == nullptr || *path == '\0') return false;
  const std::string target(path);
  const std::string fresh = target + ".NEW";
  const std::string backup = target + ".bak";

  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // A ".NEW" left by an earlier run keeps its own mode through O_CREAT.
  bool good = fchmod(fd, mode) == 0;
  good = good && writeAll(fd, text);
  // The new text is on the disk before any rename can make it the file:
  // a power cut after the renames must not leave an empty settings file.
  good = good && fsync(fd) == 0;
  good = (close(fd) == 0) && good;
  if (!good) {
    unlink(fresh.c_str());
    return false;
  }

  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    unlink(backup.c_str());
    if (safe_write_testing::renameFile(target.c_str(), backup.c_str()) != 0) return false;
  }
  if (safe_write_testing::renameFile(fresh.c_str(), target.c_str()) != 0) return false;
  syncFolderOf(target);
  unlink(backup.c_str());
  return true;
}

// ---- UTF-8 cuts ----

void cutUtf8(std::string& text, size_t capacity) {
  if (text.size() <= capacity) return;
  size_t cut = capacity;
  // Step back over continuation bytes to the start of the character that
  // the cut would split; a whole character before it stays.
  size_t start = cut;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  if (start < cut) {
    unsigned char lead = static_cast<unsigned char>(text[start]);
    size_t length = lead < 0x80         ? 1
                    : (lead >> 5) == 6  ? 2
                    : (lead >> 4) == 14 ? 3
                    : (lead >> 3) == 30 ? 4
                                        : 1;
    if (start + length > cut) cut = start;
  }
  text.resize(cut);
}

void copyUtf8(char* out, size_t size, std::string_view text) {
  if (size == 0) return;
  std::string copy(text.substr(0, std::min(text.size(), size)));
  cutUtf8(copy, size - 1);
  std::memcpy(out, copy.data(), copy.size());
  out[copy.size()] = '\0';
}

}  // namespace quillon
