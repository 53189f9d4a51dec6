/*
 * Keeps the model's id tables and fixes the order in which its passes run; the work of the passes
 * is plugged in as functions. An update refreshes displays and warnings, then visibility, and
 * calls parsetUpdate last, when the session is modified. Copying values from processing is also
 * the point where a requested language is loaded, from a built-in text or a file, and applied.
 * Passes call one another, so a thread already inside underPassLock enters it again.
 */
#include "params/model/model.h"
#include "params/tree/open_url.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/tree/multiband_copy.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"
#include "settings/settings_text.h"

namespace quillon {

namespace {

// The composite display item and the sound-card error notice.
constexpr int32_t kCompositeDisplayId = 20251;
constexpr int32_t kSoundCardErrorId = 20668;

const char kDehummerNote[] =
    "The Dehummer's 'Continuous Learning' mode can remove constant sounds (e.g. a driving "
    "car) from speech, but sounds really bad on music and uses a lot of CPU power. Use it "
    "with care.";

std::string trimRight(std::string text) {
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  // A text of nothing but whitespace has no last character to keep and is erased from position 0.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string trimLeft(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n\v\f");
  return start == std::string::npos ? std::string() : text.substr(start);
}

std::string unescapeLineFeeds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a backslash followed by 'n' is replaced; other backslashes stay in the text, as does
    // one at its very end.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Position of the first '=' not preceded by a backslash.
size_t separatorOf(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    // In "a\=b=c" the '=' at index 2 is skipped and index 4 is returned. The backslash is not
    // removed, so the key becomes "a\=b".
    if (line[i] == '=' && (i == 0 || line[i - 1] != '\\')) return i;
  }
  return std::string::npos;
}

}  // namespace

// The result has to be checked: after false the caller does not hold the lock and must not unlock
// it.
bool lockPasses(Model& model) { return lockWithin(model.passMutex, 1000); }

Model::Model(InstanceSession* session)
    : session(session), regIndex(new int32_t[kIdTableSize]), byId(new Parameter*[kIdTableSize]) {
  // -1 and null are what indexOf and getParam return for an id without an entry, the same answers
  // they give for an id outside the tables.
  for (int32_t i = 0; i < kIdTableSize; ++i) {
    regIndex[i] = -1;
    byId[i] = nullptr;
  }
  for (int32_t v = 0; v < kViewCount; ++v) {
    viewVisibilityMask[v] = 0xFFFFFFFFu;
    viewEditMask[v] = 0xFFFFFFFFu;
    loggedIn[v] = 0;
  }
  std::memset(viewText, 0, sizeof viewText);
  std::strncpy(otherSettingsText, kOtherSettingsPattern, sizeof otherSettingsText - 1);
  otherSettingsText[sizeof otherSettingsText - 1] = '\0';
}

Parameter* Model::getParam(int32_t id) const { return isTableId(id) ? byId[id] : nullptr; }

int32_t Model::indexOf(int32_t id) const { return isTableId(id) ? regIndex[id] : -1; }

void Model::setScopeRange(int32_t scope, IndexRange range) {
  for (auto& entry : scopes) {
    // A scope keeps a single entry, so setting it again replaces the range instead of adding a
    // second one that scopeRange would not reach.
    if (entry.first == scope) {
      entry.second = range;
      return;
    }
  }
  scopes.emplace_back(scope, range);
}

IndexRange Model::scopeRange(int32_t scope) const {
  for (const auto& entry : scopes) {
    if (entry.first == scope) return entry.second;
  }
  // A scope without a range of its own falls back to the level lookup.
  return findLevel(scope);
}

bool Model::updateModelIfFree(InstanceSession* owner, int32_t view) {
  // Held across the whole update, which enters underPassLock on the same thread, so the pass lock
  // has to allow nested locking.
  if (!passMutex.try_lock()) return false;
  updateModel(owner, view);
  passMutex.unlock();
  return true;
}

void Model::updateModel(InstanceSession* owner, int32_t view) {
  underPassLock(*this, [&] {
    if (hooks.refreshViewDisplays) hooks.refreshViewDisplays(view);
    if (hooks.updateWarnings) hooks.updateWarnings(*this, view);
    postDeviceNotes(owner);
    Parameter* composite = getParam(kCompositeDisplayId);
    if (composite != nullptr && hooks.setCompositeRange) {
      hooks.setCompositeRange(composite, compositeDisplayRange());
    }
    if (owner != nullptr) owner->updateStatusFlags();
    // Runs after the warnings, the composite range and the status flags have been refreshed, so
    // the visibility rules see this update's state.
    updateVisibility();
    if (owner != nullptr && owner->modified) parsetUpdate(owner);
  });
}

void Model::copyValuesFromProcessing() {
  underPassLock(*this, [&] {
    if (passes.copyValuesFromProcessing) passes.copyValuesFromProcessing(*this);
    loadRequestedTranslation();
  });
}

void Model::requestTranslation(const char* language) {
  // Only records the wish, with null taken as no language; the file is read when
  // copyValuesFromProcessing next runs. A second request before then replaces the first.
  requestedLanguage = language != nullptr ? language : "";
  translationRequested = true;
}

// A language file is looked for in the instance's home folder, where the
// language list found it.
void Model::loadRequestedTranslation() {
  if (!translationRequested) return;
  // Cleared before loading, so a language whose file is not found is tried once per request and
  // not again on each copy.
  translationRequested = false;
  CommonBase* processing = session != nullptr ? session->getProcessing() : nullptr;
  const std::string folder = processing != nullptr ? processing->homeFolder : std::string();
  // Without a home folder the file is looked for in the current directory.
  loadTranslation(folder.empty() ? "." : folder.c_str(), requestedLanguage.c_str());
}

void Model::updateVisibility() {
  underPassLock(*this, [&] {
    if (passes.updateVisibility) passes.updateVisibility(*this);
  });
}

void Model::updateEnableFlags(bool force) {
  underPassLock(*this, [&] {
    // The flag is set just for the duration of the pass, so other code can tell that enabled flags
    // are being recomputed.
    enablePassBusy = true;
    if (passes.updateEnableFlags) passes.updateEnableFlags(*this, force);
    enablePassBusy = false;
  });
}

void Model::escapeText(std::string& text) { escapeSettingsText(text); }

void Model::unescapeText(std::string& text) { unescapeSettingsText(text); }

void Model::refreshAfterSettingsApplied(bool wholeSettings) {
  underPassLock(*this, [&] {
    // The legacy-clipper question asks about the legacy modes the applied
    // settings put in use (their enabled values), and the enabled flags are
    // the state pass's: without it first, the passes below read the flags
    // of the settings before (at a start those of construction, every item
    // enabled). Modes out of use then raised the question and the next state
    // pass took it back before an answer could reach it; a loaded preset
    // that puts them in use never raised it. Twice: a rule that reads an
    // item registered after it sees that item's flag of the run before.
    updateVisibility();
    updateVisibility();
    legacyClipperWarningPending |= 1;
    copyValuesToProcessing();
    updateEnableFlags(true);
    if (!wholeSettings) return;
    legacyClipperWarningPending |= 1;
    copyValuesFromProcessing();
  });
}

void Model::loadFromProcessing() {
  underPassLock(*this, [&] {
    // The values come first because visibility is then worked out from what was just loaded.
    copyValuesFromProcessing();
    updateVisibility();
  });
}

// ---- translation ----

void Model::parseTranslationLines(const char* text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = separatorOf(line);
    // A line without an unescaped '=' is skipped, which also passes over blank lines.
    if (at == std::string::npos) continue;
    // Blanks before the key stay part of it, while the translation is trimmed on both sides.
    // Unescaping follows the trimming, so a line feed written as "\n" at the end of a translation
    // survives. When a key occurs twice, the later line wins.
    std::string key = trimRight(line.substr(0, at));
    std::string translation = unescapeLineFeeds(trimRight(trimLeft(line.substr(at + 1))));
    translations[key] = translation;
  }
}

void Model::loadTranslation(const char* folder, const char* language) {
  underPassLock(*this, [&] {
    // Emptied first, so an empty language name or a missing file leaves no entries of the previous
    // language, and applyTranslations still runs below.
    translations.clear();
    if (language != nullptr && language[0] != '\0') {
      std::string fileName = std::string(language) + ".qll";
      const char* builtin = nullptr;
      for (const auto& block : builtinLanguages) {
        // A built-in text takes precedence over a file of the same name in the folder.
        if (block.first == fileName) builtin = block.second;
      }
      if (builtin != nullptr) {
        parseTranslationLines(builtin);
      } else {
        std::string path = std::string(folder != nullptr ? folder : "") + "/" + fileName;
        std::ifstream file(path, std::ios::binary);
        if (file) {
          std::stringstream content;
          content << file.rdbuf();
          parseTranslationLines(content.str().c_str());
        }
      }
    }
    applyTranslations();
  });
}

void Model::postDeviceNotes(InstanceSession* owner) {
  if (owner == nullptr) return;
  if (hooks.soundCardErrors) {
    std::string joined;
    for (const SoundCardError& card : hooks.soundCardErrors()) {
      char text[512];
      std::snprintf(text, sizeof text, "%s %d: %s", card.name.c_str(), card.number + 1,
                    card.error.c_str());
      // The card number is part of the code, so cards have separate messages: number 0 posts under
      // -8, number 2 under -10. The text shows the number counted from 1.
      owner->addErrorMessage(text, -8 - card.number);
      if (!joined.empty()) joined += "\n";
      joined += text;
    }
    if (!joined.empty()) owner->showPopup(kSoundCardErrorId, joined.c_str());
  }
  bool learning = hooks.dehummerLearning && hooks.dehummerLearning();
  // Posted only when learning goes from off to on. The flag follows the state on each call, so
  // switching learning off and on again posts the note once more.
  if (learning && !dehummerNotePosted) owner->addErrorMessage(kDehummerNote, -3);
  dehummerNotePosted = learning;
}

bool Model::openUrl(const char* url) { return openUrlWithDesktop(url); }

}  // namespace quillon
