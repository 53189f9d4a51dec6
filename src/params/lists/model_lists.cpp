#include "params/lists/model_lists.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"

namespace quillon {

namespace {

constexpr const char* kFirstLanguage = "English";
constexpr const char* kLanguageSuffix = ".qll";
// The translators' export, written by "Export selected language": no
// language of its own.
constexpr const char* kExportFile = "Export.qll";

// Whether `name` is "<language>.qll" with a language before the suffix.
bool languageFile(const std::string& name) {
  const size_t n = std::strlen(kLanguageSuffix);
  return name.size() > n && name.compare(name.size() - n, n, kLanguageSuffix) == 0 &&
         name != kExportFile && name[0] != '.';
}

std::vector<std::string> languageNames(const Model& model, const std::string& folder) {
  std::vector<std::string> names;
  auto add = [&](const std::string& file) {
    if (!languageFile(file)) return;
    std::string name = file.substr(0, file.size() - std::strlen(kLanguageSuffix));
    if (name == kFirstLanguage) return;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const auto& block : model.builtinLanguages) add(block.first);
  if (!folder.empty()) {
    if (DIR* dir = opendir(folder.c_str())) {
      while (const dirent* entry = readdir(dir)) add(entry->d_name);
      closedir(dir);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The HD output's signal selection: the processing modes the chain tells
// apart for that output (processing/chain/main_chain.cpp, `planOutputs`).
// Keyed by the number, the form settings files hold (and old files are
// converted to).
struct Route {
  int32_t value;
  const char* key;
  const char* label;
};
constexpr Route kRoutes[] = {{6, "6", "Separately processed streaming / HD / DAB+ output"},
                             {5, "5", "Same processing as the FM output"},
                             {7, "7", "Same processing as the AM output"}};

// The window's reset menu: the save scopes a choice resets, keyed by the
// label as the browser's menu of the same three is.
constexpr Route kResetScopes[] = {
    {ID_SAVE_AUDIO, "Reset all audio settings", "Reset all audio settings"},
    {ID_SAVE_AUDIOFM, "Reset all audio and FM settings", "Reset all audio and FM settings"},
    {ID_SAVE_ALLSETTINGS, "Reset all settings (factory reset)",
     "Reset all settings (factory reset)"}};

}  // namespace

void attachRuntimeList(Model& model, int32_t id, RuntimeChoiceList& list) {
  auto* choice = dynamic_cast<PEnum*>(model.getParam(id));
  if (choice == nullptr) return;
  const int32_t value = choice->live;
  choice->setOptionList(&list);
  if (choice->live != value) choice->setValue(value);
}

void buildModelLists(Model& model) {
  // Languages: the first is English, the texts as they are; keyed by name,
  // so a stored language follows its file.
  std::string folder;
  if (model.session != nullptr) {
    if (CommonBase* processing = model.session->getProcessing()) folder = processing->homeFolder;
  }
  RuntimeChoiceList& languages = model.languages;
  languages.clear();
  languages.append(0, kFirstLanguage, kFirstLanguage);
  int32_t value = 1;
  for (const std::string& name : languageNames(model, folder))
    languages.append(value++, name.c_str(), name.c_str());
  attachRuntimeList(model, PARAM_Language, languages);

  RuntimeChoiceList& routes = model.outputRouting;
  routes.clear();
  for (const Route& r : kRoutes) routes.append(r.value, r.key, r.label);
  attachRuntimeList(model, PARAM_DSO_WinampOutput, routes);

  RuntimeChoiceList& resets = model.resetScopes;
  resets.clear();
  for (const Route& r : kResetScopes) resets.append(r.value, r.key, r.label);
  attachRuntimeList(model, ID_ENUMACTION_RESET, resets);

  model.fillTesselInterfaces(nullptr, 0);
}

}  // namespace quillon
