#include "params/services/button_actions.h"

#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "fm/rds/rds_control.h"
#include "fm/rds/rds_encoder.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/tessel_output.h"
#include "mpx_ip/transport/stream_protector.h"
#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/objects/valued.h"
#include "params/services/device_services.h"
#include "params/settings_files/file_dialogs.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/open_url.h"
#include "params/tree/param_ids.h"
#include "processing/multiband_views.h"
#include "runtime/common_base.h"
#include "runtime/crash_guard.h"
#include "runtime/instance.h"

namespace quillon {

const char* const kMakerWebsite = "https://www.corvane.com/";

bool isHttpAddress(const char* url) {
  if (url == nullptr) return false;
  size_t scheme = 0;
  if (std::strncmp(url, "https://", 8) == 0) {
    scheme = 8;
  } else if (std::strncmp(url, "http://", 7) == 0) {
    scheme = 7;
  } else {
    return false;
  }
  const size_t length = std::strlen(url);
  if (length == scheme || length > 2048 || url[scheme] == '/') return false;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c <= ' ' || c >= 0x7F || c == '"' || c == '\'' || c == '\\' || c == '`') return false;
  }
  return true;
}

bool deriveStreamKey(const char* password, char out[33]) {
  out[0] = '\0';
  if (sodium_init() < 0) return false;
  unsigned char key[16];
  static_assert(sizeof kStreamKeySalt == crypto_pwhash_SALTBYTES);
  if (crypto_pwhash(key, sizeof key, password, std::strlen(password), kStreamKeySalt, 4, 33554432,
                    crypto_pwhash_ALG_ARGON2I13) != 0)
    return false;
  const bool encoded = sodium_bin2hex(out, 33, key, sizeof key) != nullptr;
  sodium_memzero(key, sizeof key);
  return encoded;
}

namespace {

using Run = void (*)(ButtonActions&, int32_t view);

template <typename T>
T* item(const ButtonActions& a, int32_t id) {
  return dynamic_cast<T*>(a.model.getParam(id));
}

// Sets an on/off item off as the view would, when it is on and may change.
void switchOff(ButtonActions& a, int32_t id, int32_t view) {
  auto* on = item<PBool>(a, id);
  if (on != nullptr && on->live != 0 && on->settable) on->setWithWarning(view, 0);
}

// Puts an item (a switch or a choice) back to its factory value on behalf
// of the view.
template <typename T>
bool setFactoryValue(Parameter* p, int32_t view) {
  auto* valued = dynamic_cast<ValuedParameter<T>*>(p);
  if (valued == nullptr) return false;
  valued->setWithWarning(view, valued->getValue(VARIANT_FACTORY));
  return true;
}
void restoreFactory(ButtonActions& a, int32_t id, int32_t view) {
  Parameter* p = a.model.getParam(id);
  if (p != nullptr && !setFactoryValue<uint8_t>(p, view)) setFactoryValue<int32_t>(p, view);
}

TesselConfig* tesselConfig(const ButtonActions& a) {
  return a.devices.tessel != nullptr ? a.devices.tessel->handle.config.get() : nullptr;
}

// A message of the MPX-over-IP output's status list (level 0 news, 2
// error); errors also go to its log when logging is on. A message that
// carries a key is never logged.
void postTesselMessage(const ButtonActions& a, int64_t level, const char* text, bool secret) {
  TesselConfig* config = tesselConfig(a);
  if (config == nullptr) return;
  postStatusEvent(*config, level, text);
  if (!secret && loggingOn(*config))
    config->logger.log(level >= 2 ? TesselLogger::kError : TesselLogger::kInfo, "%s", text);
}

// ---- the actions ----

// The crash path of a guarded section, entered with a real fault signal
// inside the guard: the report, the message and the exceptions log follow
// as for any crash, and the thread (a web worker or the window's) goes on.
void simulateCrash(ButtonActions&, int32_t) {
  installCrashHandlers();
  runGuarded("Simulated error", [] { std::raise(SIGSEGV); });
}

void clearDehummerTraining(ButtonActions& a, int32_t) {
  a.devices.dehummers().clearTraining(false);
}

void clearMicDehummerTraining(ButtonActions& a, int32_t) {
  a.devices.dehummers().clearTraining(true);
}

void showAboutBox(ButtonActions& a, int32_t view) {
  if (view == 0) a.session.showAboutRequested.store(true);
}

// A browser view answers only with the administration right (every view has
// it while no user management restricts the views): a read-only log-in
// cannot stop the station.
void confirmCloseProgram(ButtonActions& a, int32_t view) {
  if (view < 0 || view >= kViewCount) return;
  if (view != 0 && (a.model.viewEditMask[view] & 1u) == 0) return;
  a.session.closeRequested.store(true);
  if (a.stopProgram) a.stopProgram();
}

void reopenPluginWindow(ButtonActions& a, int32_t) { a.session.reopenWindowRequested.store(true); }

void visitMakerWebsite(ButtonActions& a, int32_t view) {
  if (view != 0 || !isHttpAddress(kMakerWebsite) || !a.openUrl) return;
  a.openUrl(kMakerWebsite);
}

// The export goes into the home folder, or the working folder when the home
// folder cannot be written.
void exportSelectedLanguage(ButtonActions& a, int32_t) {
  CommonBase* processing = a.session.getProcessing();
  const std::string home = processing != nullptr ? processing->homeFolder : std::string();
  a.model.exportTranslations(home.empty() ? "." : home.c_str(), ".");
}

void resetMedians(ButtonActions& a, int32_t) {
  if (a.model.hooks.resetMultibandStates) a.model.hooks.resetMultibandStates(kMultibandResetMenu);
}

void enableLegacyClipperImprovements(ButtonActions& a, int32_t view) {
  switchOff(a, PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on, view);
  switchOff(a, PARAM_clipper_bass_high_imd_reduction_legacy, view);
}

void deriveKeyFromPassword(ButtonActions& a, int32_t) {
  auto* password = item<PString>(a, NOSAVEPARAM_TSLX_Password);
  auto* key = item<PString>(a, PARAM_TSLX_Key);
  if (password == nullptr || key == nullptr) return;
  char derived[33];
  if (!deriveStreamKey(password->live, derived)) {
    postTesselMessage(a, 2, "Failed to derive key from password", false);
    return;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "New authentication key: %s\nSet this key on your server and all your clients so "
                "that they can authenticate the stream.",
                derived);
  postTesselMessage(a, 0, text, true);
  // The key item's change reaches the output with this press's update of
  // the processing settings; the password is never kept.
  key->setText(derived);
  a.session.markModifiedByUser();
  password->setText("");
  sodium_memzero(derived, sizeof derived);
}

void activateHashKey(ButtonActions& a, int32_t) {
  auto* hash = item<PString>(a, NOSAVEPARAM_TSLX_Hash);
  auto* key = item<PString>(a, PARAM_TSLX_Key);
  TesselConfig* config = tesselConfig(a);
  if (hash == nullptr || key == nullptr || config == nullptr) return;
  char text[33];
  std::snprintf(text, sizeof text, "%s", hash->live);
  if (!isValidProtectionKey(*config, text)) return;
  // As a typed key: the press's update hands it to the output.
  key->setText(text);
  a.session.markModifiedByUser();
  hash->setText("");
}

void resetTesselMeasurements(ButtonActions& a, int32_t) {
  if (a.devices.tessel != nullptr && a.devices.tessel->handle.controller)
    a.devices.tessel->handle.controller->sender.restartMeasurement();
}

void copySettings(ButtonActions& a, int32_t) { a.model.copySettings(); }

// The window's press never waits for the store's lock: a busy lock keeps
// the request for a later frame. A web view's worker may wait.
void clearRecentPresets(ButtonActions& a, int32_t view) {
  if (PresetStore* store = a.session.presetStore) store->clearRecent(view == 0 ? 0 : 10000);
}

void resetInput1Channels(ButtonActions& a, int32_t view) {
  for (int32_t id : {PARAM_AsioInput1_1, PARAM_AsioInput1_2, ID_INPUT_TREAT_AS_STEREO})
    restoreFactory(a, id, view);
}
void keepInput1Channels(ButtonActions& a, int32_t view) {
  restoreFactory(a, ID_INPUT_TREAT_AS_STEREO, view);
}
void resetInput2Channels(ButtonActions& a, int32_t view) {
  for (int32_t id : {PARAM_AsioInput2_1, PARAM_AsioInput2_2, ID_INPUT2_TREAT_AS_STEREO})
    restoreFactory(a, id, view);
}
void keepInput2Channels(ButtonActions& a, int32_t view) {
  restoreFactory(a, ID_INPUT2_TREAT_AS_STEREO, view);
}
void acknowledgeNormalOutputStereoReset(ButtonActions& a, int32_t view) {
  restoreFactory(a, ID_NORMALOUTPUT_TREAT_AS_STEREO, view);
}
void acknowledgeFmOutputStereoReset(ButtonActions& a, int32_t view) {
  restoreFactory(a, ID_FMOUTPUT_TREAT_AS_STEREO, view);
}
void acknowledgeLqllOutputStereoReset(ButtonActions& a, int32_t view) {
  restoreFactory(a, ID_LQLLOUTPUT_TREAT_AS_STEREO, view);
}

void turnOffLegacyAgcBass(ButtonActions& a, int32_t view) {
  switchOff(a, PARAM_PreCompBass_on, view);
}

void resetRdsCounters(ButtonActions& a, int32_t) {
  RdsControl* rds = a.devices.rdsAnswers.rds;
  if (rds != nullptr && rds->encoder != nullptr) rds->encoder->resetGroupCounters();
}

// The modal thread's actions (local window only): file dialogs.
void exportCurrentSettings(ButtonActions& a, int32_t) {
  char path[256] = {};
  if (!saveSettingsFileDialog(a.session, path)) return;
  if (!saveSettingsFile(a.model, path, ID_SAVE_SELECTED_SUBLEVELS, false, false, 0))
    std::printf("Did not export current settings\n");
}

void exportSdpFileHd(ButtonActions& a, int32_t) { exportSdpFile(a.session, kSdpHd); }
void exportSdpFileFm(ButtonActions& a, int32_t) { exportSdpFile(a.session, kSdpFm); }

template <Run run>
int asButton(void* context, int32_t view) {
  run(*static_cast<ButtonActions*>(context), view);
  return 1;
}

template <Run run>
void asAnswer(void* context, int32_t view) {
  run(*static_cast<ButtonActions*>(context), view);
}

struct NamedAction {
  const char* name;
  int (*button)(void*, int32_t);
  void (*answer)(void*, int32_t);
};

#define QL_ACTION(name) \
  { #name, &asButton < name>, &asAnswer < name> }
constexpr NamedAction kActions[] = {
    QL_ACTION(simulateCrash),
    QL_ACTION(clearDehummerTraining),
    QL_ACTION(clearMicDehummerTraining),
    QL_ACTION(showAboutBox),
    QL_ACTION(confirmCloseProgram),
    QL_ACTION(reopenPluginWindow),
    QL_ACTION(visitMakerWebsite),
    QL_ACTION(exportSelectedLanguage),
    QL_ACTION(resetMedians),
    QL_ACTION(enableLegacyClipperImprovements),
    QL_ACTION(deriveKeyFromPassword),
    QL_ACTION(activateHashKey),
    QL_ACTION(resetTesselMeasurements),
    QL_ACTION(copySettings),
    QL_ACTION(clearRecentPresets),
    QL_ACTION(resetInput1Channels),
    QL_ACTION(keepInput1Channels),
    QL_ACTION(resetInput2Channels),
    QL_ACTION(keepInput2Channels),
    QL_ACTION(acknowledgeNormalOutputStereoReset),
    QL_ACTION(acknowledgeFmOutputStereoReset),
    QL_ACTION(acknowledgeLqllOutputStereoReset),
    QL_ACTION(turnOffLegacyAgcBass),
    QL_ACTION(resetRdsCounters),
    QL_ACTION(exportCurrentSettings),
    QL_ACTION(exportSdpFileHd),
    QL_ACTION(exportSdpFileFm),
};
#undef QL_ACTION

const NamedAction* findAction(const std::string& name) {
  for (const NamedAction& a : kActions)
    if (name == a.name) return &a;
  return nullptr;
}

// The supervisor's stop: it ends the instance in the order a SIGTERM does
// at its next quarter-second round.
void stopThroughSupervisor(InstanceSession& session) {
  CommonBase* processing = session.getProcessing();
  InstanceRuntime* runtime = currentRuntime.load();
  if (processing != nullptr && runtime != nullptr && runtime->common == processing)
    runtime->ending.store(1, std::memory_order_release);
}

}  // namespace

int32_t bindButtonActions(ButtonActions& actions) {
  if (!actions.stopProgram) {
    InstanceSession* session = &actions.session;
    actions.stopProgram = [session] { stopThroughSupervisor(*session); };
  }
  if (!actions.openUrl) actions.openUrl = [](const char* url) { return Model::openUrl(url); };
  int32_t bound = 0;
  Model& model = actions.model;
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (auto* question = dynamic_cast<PQuestion*>(p)) {
      for (auto& button : question->buttons) {
        const NamedAction* named = button->action.empty() ? nullptr : findAction(button->action);
        if (named == nullptr) continue;
        button->callback = named->answer;
        button->userData = &actions;
        ++bound;
      }
      continue;
    }
    auto* button = dynamic_cast<PButton*>(p);
    if (button == nullptr || button->actionName.empty()) continue;
    const NamedAction* named = findAction(button->actionName);
    if (named == nullptr) continue;
    const ButtonAction action{&actions, named->button};
    if (auto* modal = dynamic_cast<PSelfButton*>(button)) {
      if (modal->modalAction.function == nullptr) modal->modalAction = action;
    } else if (button->action.function == nullptr) {
      button->action = action;
    }
    ++bound;
  }
  return bound;
}

}  // namespace quillon
