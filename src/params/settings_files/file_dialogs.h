#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

class InstanceSession;
struct PresetEntry;

// Runs a program found in PATH with the given arguments, no shell between:
// every argument reaches it as one word, whatever it holds. Answers its
// standard output without the final line end when it exits with 0, else
// nothing (also when it cannot be started).
std::optional<std::string> runDialogProgram(const std::vector<std::string>& argv);
// The desktop dialog program: "zenity" when PATH has it, else "kdialog",
// else empty.
std::string dialogProgram();

// The longest file name a save dialog hands back, in bytes.
constexpr size_t kSaveNameMax = 254;
// `name` ending in "." and the pattern's extension (any case; "*.qls",
// ".qls" and "qls" name the same one), else with it appended; then cut to
// kSaveNameMax bytes.
std::string withSaveExtension(std::string name, const std::string& extension);

// The open and save file dialogs of the desktop ("*.ext" patterns). The save
// dialog's answer carries the pattern's extension (withSaveExtension); a
// cancelled dialog answers nothing.
std::optional<std::string> askOpenFileName(const std::string& title, const std::string& pattern,
                                           const std::string& description);
std::optional<std::string> askSaveFileName(const std::string& title, const std::string& defaultName,
                                           const std::string& pattern,
                                           const std::string& description);

// Opens a settings file and imports it as a user preset.
void openSettingsFileDialog(InstanceSession& session);
// The suggested name (author " - " name " - " date, punctuation but ",-."
// made "_") appended to `buffer` of `size` bytes.
void suggestSettingsFileName(const PresetEntry& entry, char* buffer, size_t size);
// Suggests a name and asks for the file to save the settings to; true with
// the chosen path in `buffer` (256 bytes).
bool saveSettingsFileDialog(InstanceSession& session, char* buffer);
// Asks for a file and writes the SDP text of an output (0 MPX, 4 HD).
void exportSdpFile(InstanceSession& session, int32_t kind);

}  // namespace quillon
