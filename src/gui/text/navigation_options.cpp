/*
 * Reads a page's navigation entries into NavigationOptions, where a later entry overrides an
 * earlier one except for the sticky home flag.
 */
#include "gui/text/navigation_options.h"

#include <nlohmann/json.hpp>
#include <string>

#include "gui/text/icon_names.h"

namespace quillon {

void readNavigationOptions(NavigationOptions& options, const nlohmann::json& page) {
  if (!page.is_object()) return;
  const auto list = page.find("navigationOptions");
  if (list == page.end()) return;
  for (const nlohmann::json& element : *list) {
    if (!element.is_object()) continue;
    if (const auto it = element.find("renderAsIcon"); it != element.end()) {
      IconSpec icon;
      // The spec starts from the present values because parseIconSpec returns early for an empty
      // or one-word text; such a text then keeps the earlier icon's slot and code, while hasIcon
      // follows the new text.
      icon.fontSlot = options.iconSlot;
      icon.codePoint = options.iconCode;
      parseIconSpec(icon, it->get<std::string>(), 2);
      options.hasIcon = icon.found;
      options.iconSlot = icon.fontSlot;
      options.iconCode = icon.codePoint;
      options.iconCodeAlt = icon.codePoint;
    }
    if (const auto it = element.find("renderAsText"); it != element.end()) {
      options.renderAsText = it->get<bool>();
    }
    if (const auto it = element.find("topBarLocation"); it != element.end()) {
      const std::string where = it->get<std::string>();
      // Another string leaves the location as it was.
      if (where == "none") options.topBarLocation = 1;
      if (where == "left") options.topBarLocation = 2;
      if (where == "right") options.topBarLocation = 3;
    }
    if (const auto it = element.find("forceToTopBar"); it != element.end()) {
      options.forceToTopBar = it->get<bool>();
    }
    if (const auto it = element.find("isHomepage"); it != element.end()) {
      const bool home = it->get<bool>();
      options.isHomepage = home;
      // Entries true then false leave home set and isHomepage clear.
      options.home = options.home || home;
    }
  }
}

}  // namespace quillon
