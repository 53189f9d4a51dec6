/*
 * Feeds small JSON pages to readNavigationOptions and compares the filled NavigationOptions with
 * expected values. One table covers pages that are read, including those that leave the defaults
 * untouched; a second covers values of the wrong JSON type, which must end in nlohmann's
 * type_error. Each table row starts from a fresh options object, so no row depends on another.
 */
#include "gui/text/navigation_options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace quillon {
namespace {

using nlohmann::json;

TEST(NavigationOptions, ReadsTheEntries) {
  struct Case {
    const char* page;
    NavigationOptions expected;
  };
  // Starts from the defaults and applies one change, so a row names just the fields its page
  // should alter and every other field is still checked against its default.
  auto with = [](auto change) {
    NavigationOptions o;
    change(o);
    return o;
  };
  const Case cases[] = {
      {R"({"title": 1})", {}},
      {R"([1, 2])", {}},
      {R"("navigationOptions")", {}},
      {R"({"navigationOptions": [{"renderAsIcon": "fas gear"}, {"renderAsText": false},
           {"topBarLocation": "right"}]})",
       with([](NavigationOptions& o) {
         o.hasIcon = 1;
         o.iconSlot = 21;
         // A slot and a code are expected only when an icon name follows the style: "fas gear"
         // fills both, while the last row's bare "fas" sets hasIcon and leaves them at their
         // defaults.
         o.iconCode = 0xF013;
         o.renderAsText = 0;
         o.topBarLocation = 3;
       })},
      {R"({"navigationOptions": [{"topBarLocation": "left"}, {"topBarLocation": "center"}]})",
       with([](NavigationOptions& o) { o.topBarLocation = 2; })},
      {R"({"navigationOptions": [{"topBarLocation": "none"}]})",
       with([](NavigationOptions& o) { o.topBarLocation = 1; })},
      {R"({"navigationOptions": [{"isHomepage": true}, {"isHomepage": false}]})",
       with([](NavigationOptions& o) { o.home = 1; })},
      {R"({"navigationOptions": [{"renderAsText": false, "forceToTopBar": true}]})",
       with([](NavigationOptions& o) {
         o.renderAsText = 0;
         o.forceToTopBar = 1;
       })},
      // Elements that are not objects are skipped; an object of elements is
      // read by its values.
      {R"({"navigationOptions": [3, "x", null, {"isHomepage": true}]})",
       with([](NavigationOptions& o) { o.home = o.isHomepage = 1; })},
      {R"({"navigationOptions": {"a": {"forceToTopBar": true}}})",
       with([](NavigationOptions& o) { o.forceToTopBar = 1; })},
      {R"({"navigationOptions": [{"renderAsIcon": "fas"}]})",
       with([](NavigationOptions& o) { o.hasIcon = 1; })},
  };
  for (const Case& c : cases) {
    NavigationOptions o;
    readNavigationOptions(o, json::parse(c.page));
    const NavigationOptions& e = c.expected;
    // Fields are compared one by one, so a failure shows which field differs, and the streamed
    // page text tells which row it came from.
    EXPECT_EQ(o.iconSlot, e.iconSlot) << c.page;
    EXPECT_EQ(o.hasIcon, e.hasIcon) << c.page;
    EXPECT_EQ(o.iconCode, e.iconCode) << c.page;
    EXPECT_EQ(o.renderAsText, e.renderAsText) << c.page;
    EXPECT_EQ(o.topBarLocation, e.topBarLocation) << c.page;
    EXPECT_EQ(o.forceToTopBar, e.forceToTopBar) << c.page;
    // These two can part: true followed by false leaves home at 1 while isHomepage is back at its
    // default, whereas a lone true sets both.
    EXPECT_EQ(o.home, e.home) << c.page;
    EXPECT_EQ(o.isHomepage, e.isHomepage) << c.page;
  }
}

TEST(NavigationOptions, WrongTypesRaiseTheTypeError) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"navigationOptions": [{"renderAsText": "no"}]})", "type must be boolean, but is string"},
      {R"({"navigationOptions": [{"forceToTopBar": 1}]})", "type must be boolean, but is number"},
      {R"({"navigationOptions": [{"isHomepage": null}]})", "type must be boolean, but is null"},
      {R"({"navigationOptions": [{"renderAsIcon": 5}]})", "type must be string, but is number"},
      {R"({"navigationOptions": [{"topBarLocation": true}]})",
       "type must be string, but is boolean"},
  };
  for (const auto& [page, message] : cases) {
    NavigationOptions o;
    // A plain try block is used because the message has to be examined as well as the type.
    try {
      readNavigationOptions(o, json::parse(page));
      // Reached only when nothing was thrown; the failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "no error for " << page;
    } catch (const json::type_error& e) {
      // The library puts its own prefix before this wording, so the text is searched for rather
      // than compared whole.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // Entries before the wrong one have been applied.
  NavigationOptions o;
  EXPECT_THROW(
      readNavigationOptions(o, json::parse(R"({"navigationOptions": [{"forceToTopBar": true},
                                                            {"renderAsText": "no"}]})")),
      json::type_error);
  EXPECT_EQ(o.forceToTopBar, 1);
}

}  // namespace
}  // namespace quillon
