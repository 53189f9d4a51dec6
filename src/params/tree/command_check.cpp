#include "params/tree/command_check.h"

#include <cstring>

namespace quillon {

namespace {

bool hasControlCharacter(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (*p < 0x20 || *p == 0x7f) return true;
  }
  return false;
}

// "ffmpeg", or "ffmpeg" followed by a version such as "-6" or "6.1".
bool isFfmpegName(const char* name) {
  if (std::strncmp(name, "ffmpeg", 6) != 0) return false;
  for (const char* p = name + 6; *p != '\0'; ++p) {
    if (!(*p >= '0' && *p <= '9') && *p != '.' && *p != '-' && *p != '_') return false;
  }
  return true;
}

// Whether a path holds a "." or ".." component.
bool hasDotComponent(const char* path) {
  for (const char* p = path; *p != '\0';) {
    const char* end = std::strchr(p, '/');
    size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if ((length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.')) return true;
    p += length;
    if (*p == '/') ++p;
  }
  return false;
}

bool isShellOperator(char c) { return std::strchr("|;&<>`$()", c) != nullptr; }

}  // namespace

const char* executablePathProblem(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;  // not configured
  if (hasControlCharacter(path)) return "the FFmpeg executable contains a control character";
  const char* slash = std::strrchr(path, '/');
  if (slash != nullptr && path[0] != '/')
    return "the FFmpeg executable must be a program name or an absolute path";
  if (std::strstr(path, "/../") != nullptr || std::strstr(path, "/./") != nullptr) {
    return "the FFmpeg executable path must not contain . or .. components";
  }
  const char* name = slash != nullptr ? slash + 1 : path;
  if (!isFfmpegName(name)) return "the FFmpeg executable must be an FFmpeg program";
  return nullptr;
}

bool firstCommandWord(const char* command, char* out, int capacity) {
  const char* p = command;
  while (*p == ' ') ++p;
  int n = 0;
  char quote = '\0';
  for (; *p != '\0' && (quote != '\0' || *p != ' '); ++p) {
    char c = *p;
    if (quote == '\0' && (c == '\'' || c == '"')) {
      quote = c;
      continue;
    }
    if (quote != '\0' && c == quote) {
      quote = '\0';
      continue;
    }
    if (c == '\\' && quote != '\'') {
      if (p[1] == '\0') return false;
      c = *++p;
    }
    if (n + 1 >= capacity) return false;
    out[n++] = c;
  }
  out[n] = '\0';
  return quote == '\0';
}

const char* commandLineProblem(const char* command) {
  if (command == nullptr || command[0] == '\0') return nullptr;
  if (hasControlCharacter(command)) return "the command line contains a control character";
  char quote = '\0';
  for (const char* p = command; *p != '\0'; ++p) {
    if (quote == '\0' && (*p == '\'' || *p == '"')) {
      quote = *p;
    } else if (quote != '\0' && *p == quote) {
      quote = '\0';
    } else if (*p == '\\' && quote != '\'') {
      if (p[1] == '\0') return "the command line ends in a backslash";
      ++p;
    } else if (quote == '\0' && isShellOperator(*p)) {
      return "the command line uses shell syntax, which is not run by a shell";
    }
  }
  if (quote != '\0') return "the command line has an unclosed quote";
  char program[257];
  if (!firstCommandWord(command, program, sizeof program))
    return "the command line's program is too long";
  return executablePathProblem(program);
}

const char* filePathProblem(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  if (hasControlCharacter(path)) return "the path contains a control character";
  if (path[0] != '/') return "the path must be absolute";
  if (hasDotComponent(path)) return "the path must not contain . or .. components";
  return nullptr;
}

const char* devicePathProblem(const char* path) {
  const char* problem = filePathProblem(path);
  if (problem != nullptr || path == nullptr || path[0] == '\0') return problem;
  if (std::strncmp(path, "/dev/", 5) != 0 || path[5] == '\0')
    return "the device must be below /dev/";
  return nullptr;
}

const char* fileNameProblem(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  if (hasControlCharacter(name)) return "the file name contains a control character";
  if (std::strchr(name, '/') != nullptr) return "the file name must not name a folder";
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return "the file name must name a file";
  return nullptr;
}

}  // namespace quillon
