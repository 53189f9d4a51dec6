// Prints the default model's pages as the registration gives them, for the
// browser test to compare the client's pages with: every page level in
// registration order (with the items the structure shows apart from where
// they are registered at their places, and each page at the depth it nests
// at) with its depth and name, its groups (group 0: the
// items before its first group) and every item after the page up to the
// next one with the rights category the registration gives it (the
// category a log-in may be granted), and which page holds the main input's
// level meter (the main window's meter panel).
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "params/instance_model.h"
#include "params/lists/pages.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/services/structure_document.h"
#include "params/tree/param_ids.h"

namespace quillon {
namespace {

nlohmann::json registeredPages(Model& model) {
  nlohmann::json pages = nlohmann::json::array();
  nlohmann::json meterPanel;
  for (Parameter* p : structureOrder(model)) {
    if (p->id < 0 || p->kind == TYPE_BEGIN) continue;
    const std::string name = p->name() != nullptr ? p->name() : "";
    if (auto* level = dynamic_cast<PSubLevel*>(p)) {
      pages.push_back(
          {{"id", p->id},
           {"level", structureDepth(*level)},
           {"name", name},
           {"groups", nlohmann::json::array(
                          {{{"id", 0}, {"name", ""}, {"items", nlohmann::json::array()}}})}});
      continue;
    }
    if (pages.empty()) continue;
    nlohmann::json& groups = pages.back()["groups"];
    if (p->kind == TYPE_HR) {
      groups.push_back({{"id", p->id},
                        {"name", name},
                        {"category", p->visibilityMask},
                        {"items", nlohmann::json::array()}});
      continue;
    }
    groups.back()["items"].push_back(p->id);
    if (p->id == OUTPUT_LEVEL_INPUT) meterPanel = pages.back()["id"];
  }
  return {{"pages", pages}, {"meterPanel", meterPanel}};
}

}  // namespace
}  // namespace quillon

int main() {
  quillon::InstanceModel instance = quillon::createInstanceModel(nullptr, 0);
  const std::string text = quillon::registeredPages(*instance.model)
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  quillon::destroyInstanceModel(instance);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
