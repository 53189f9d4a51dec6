#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace quillon {

// How a page shows in the navigation, from its "navigationOptions".
struct NavigationOptions {
  int32_t iconSlot = 15;
  uint8_t hasIcon = 0;
  int32_t iconCode = 0;
  int32_t iconCodeAlt = 0;  // a second copy of iconCode
  uint8_t renderAsText = 1;
  int32_t topBarLocation = 0;  // 0 not given, 1 "none", 2 "left", 3 "right"
  uint8_t forceToTopBar = 0;
  uint8_t home = 0;        // any "isHomepage" entry was true
  uint8_t isHomepage = 0;  // the last "isHomepage" entry
};

// Applies the page's "navigationOptions" entries in order. A value of the
// wrong JSON type throws the JSON library's type error, which ends the
// loading of the structure file.
void readNavigationOptions(NavigationOptions& options, const nlohmann::json& page);

}  // namespace quillon
