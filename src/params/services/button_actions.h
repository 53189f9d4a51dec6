#pragma once

#include <cstdint>
#include <functional>

namespace quillon {

class DeviceServices;
class InstanceSession;
class Model;

// The address the "visit web site" button opens.
extern const char* const kMakerWebsite;

// The fixed salt of the stream keys derived from passwords: every station
// that derives a key from the same password gets the same key.
constexpr unsigned char kStreamKeySalt[16] = {'Q', 'u', 'i', 'l', 'l', 'o', 'n', 'T',
                                              'e', 's', 's', 'e', 'l', 'K', 'e', 'y'};

// Whether `url` is a plain web address that may be handed to the desktop's
// opener: "http://" or "https://", a host, and no space, control character
// or quote anywhere.
bool isHttpAddress(const char* url);

// The 32 lower-case hexadecimal digits of the stream key derived from
// `password` (Argon2i 1.3, 4 passes over 32 MiB, the fixed salt); false
// when the derivation fails (out of memory).
bool deriveStreamKey(const char* password, char out[33]);

// What the buttons and question answers of one instance act on. Made with
// the instance's model (createInstanceModel), which binds every action its
// registration rows name to it; it lives as long as the model.
struct ButtonActions {
  Model& model;
  InstanceSession& session;
  DeviceServices& devices;
  // How a confirmed close ends the program: by default the supervisor's
  // stop, the path SIGTERM takes (settings saved, every thread joined).
  std::function<void()> stopProgram;
  // Opens a checked web address in the desktop's browser (no shell).
  std::function<bool(const char* url)> openUrl;
};

// Connects every button (`PButton::actionName`) and every question answer
// (`WarningButton::action`) of the model whose action is one of the
// instance's to `actions`. Returns how many were connected.
int32_t bindButtonActions(ButtonActions& actions);

}  // namespace quillon
