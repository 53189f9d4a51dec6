#include "params/settings_files/file_dialogs.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "params/model/instance_session.h"
#include "params/settings_files/preset_store.h"
#include "runtime/common_base.h"
#include "runtime/program.h"

namespace quillon {

namespace {

bool inPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string all(path);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(start, end - start);
    if (folder.empty()) folder = ".";
    if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string dialogProgram() {
  if (inPath("zenity")) return "zenity";
  if (inPath("kdialog")) return "kdialog";
  return {};
}

std::optional<std::string> runDialogProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    dup2(pipeEnds[1], 1);
    unblockSignalsBeforeExec();
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A file name is short; a program that talks on and on is cut off.
    if (out.size() < 65536) out.append(buffer, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> askOpenFileName(const std::string& title, const std::string& pattern,
                                           const std::string& description) {
  std::string program = dialogProgram();
  if (program == "zenity")
    return runDialogProgram({program, "--file-selection", "--title=" + title,
                             "--file-filter=" + description + " | " + pattern});
  if (program == "kdialog")
    return runDialogProgram(
        {program, "--title", title, "--getopenfilename", ".", pattern + "|" + description});
  return std::nullopt;
}

std::string withSaveExtension(std::string name, const std::string& extension) {
  std::string suffix = extension;
  while (!suffix.empty() && (suffix[0] == '*' || suffix[0] == '.')) suffix.erase(0, 1);
  suffix.insert(0, 1, '.');
  const bool hasIt =
      name.size() >= suffix.size() &&
      strncasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str(), suffix.size()) == 0;
  if (!hasIt) name += suffix;
  if (name.size() > kSaveNameMax) {
    // Cut on a character boundary: half a UTF-8 sequence would name a file
    // the user never chose.
    size_t end = kSaveNameMax;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return name;
}

std::optional<std::string> askSaveFileName(const std::string& title, const std::string& defaultName,
                                           const std::string& pattern,
                                           const std::string& description) {
  std::string program = dialogProgram();
  std::optional<std::string> chosen;
  if (program == "zenity")
    chosen = runDialogProgram({program, "--file-selection", "--save", "--confirm-overwrite",
                               "--title=" + title, "--filename=" + defaultName,
                               "--file-filter=" + description + " | " + pattern});
  else if (program == "kdialog")
    chosen = runDialogProgram(
        {program, "--title", title, "--getsavefilename", defaultName, pattern + "|" + description});
  if (!chosen || chosen->empty()) return std::nullopt;
  return withSaveExtension(*chosen, pattern);
}

void openSettingsFileDialog(InstanceSession& session) {
  std::optional<std::string> chosen =
      askOpenFileName("Choose a Corvane Quillon settings file to open", "*.qls",
                      "Corvane Quillon Settings files (*.qls)");
  if (!chosen) return;
  std::string path = chosen->substr(0, 255);
  if (!importPresetFile(session, path.c_str())) std::printf("Did not create preset\n");
}

void suggestSettingsFileName(const PresetEntry& entry, char* buffer, size_t size) {
  if (size == 0) return;
  std::string b(buffer, strnlen(buffer, size - 1));
  auto append = [&](const std::string& text) {
    b += text;
    if (b.size() > size - 1) b.resize(size - 1);
  };
  append(entry.author);
  if (!b.empty()) append(" - ");
  append(entry.name);
  if (!b.empty()) append(" - ");
  append(entry.dateText);
  for (char& c : b)
    if (std::ispunct(static_cast<unsigned char>(c)) && c != ',' && c != '-' && c != '.') c = '_';
  std::memcpy(buffer, b.data(), b.size());
  buffer[b.size()] = '\0';
}

bool saveSettingsFileDialog(InstanceSession& session, char* buffer) {
  constexpr size_t kBuffer = 256;
  PresetStore* store = session.presetStore;
  // Named after the preset the browser shows, else the preset a save would
  // describe; a copy, as a rescan may drop the entry.
  PresetEntry entry;
  if (store != nullptr) {
    std::lock_guard<std::recursive_timed_mutex> hold(store->lock);
    std::string selected;
    {
      std::lock_guard<std::mutex> told(store->selectionMutex);
      selected = store->browserSelection;
    }
    const PresetEntry* shown = selected.empty() ? nullptr : store->findByPath(selected);
    entry = shown != nullptr ? *shown : store->newPreset;
  }
  suggestSettingsFileName(entry, buffer, kBuffer);
  std::optional<std::string> chosen =
      askSaveFileName("Choose a Corvane Quillon settings file name to save to", buffer, "*.qls",
                      "Corvane Quillon Settings files (*.qls)");
  if (!chosen) return false;
  static_assert(kSaveNameMax < kBuffer);
  std::memcpy(buffer, chosen->c_str(), chosen->size() + 1);
  return true;
}

void exportSdpFile(InstanceSession& session, int32_t kind) {
  const char* name = kind == kSdpHd ? "quillon_hd_out.sdp" : "quillon_mpx_out.sdp";
  char text[1024];
  CommonBase* processing = session.getProcessing();
  if (processing == nullptr) return;
  processing->formatSdp(kind, text, sizeof text);
  std::optional<std::string> chosen = askSaveFileName(
      "Choose an SDP file to save to", name, "*.sdp", "Session Description Protocol files (*.sdp)");
  if (!chosen) return;
  FILE* file = std::fopen(chosen->c_str(), "w");
  if (file == nullptr) {
    std::printf("Did not save SDP file\n");
    return;
  }
  std::fputs(text, file);
  if (std::fclose(file) != 0) std::printf("Did not save SDP file\n");
}

}  // namespace quillon
