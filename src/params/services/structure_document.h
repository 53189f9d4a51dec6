#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon {

class Model;
class Parameter;
class PSubLevel;

// The interface structure the window and the browser both read, made from
// the model's registration order and the annotations of data/ui.tsv (which
// may place an item after another one registered elsewhere, or nest a page
// deeper than its registered depth): pages nest by their depth, each group
// header is a menu of the items after it, items before a page's first
// group form a menu whose reference is the page, list managers are list
// groups. The meter page's meter bar
// holds the meters of the menu page from its first meter-bar group on,
// one menu per group. Beside the keys the window reads, the document keeps
// some for the browser: "name" on pages and menus, "level" (the depth it
// nests at) on pages, and at the root "menuPages" (the pages that are not in
// the navigator, such as the menu page with its reset and preset items)
// and "passwords" (password field id -> its user name's id).
nlohmann::json makeStructureDocument(Model& model);

// The share of `document` that a view with `rights` may see: pages, menus
// and widgets whose parameter is visible to it. ~0u keeps everything (the
// window's view 0 gets the whole document).
nlohmann::json structureForView(const nlohmann::json& document, Model& model, uint32_t rights);

// Whether a page stays out of the navigator ("hidden" in data/ui.tsv; its
// sub-pages go with it): the menu page of the reset and preset items is
// one. Lists of the pages an operator picks from leave these out.
bool isMenuPage(int32_t pageId);

// The model's items in the order the structure shows them: the
// registration's, but an item annotated "after" stands right after the
// item it names (and after what the table placed there before it),
// wherever either is registered. Registration puts some items apart from
// the page or group they show on (the remote inputs' connection lights
// beside the RDS data, the declipper's scopes ahead of the repair page);
// an annotation whose item or anchor the model lacks leaves the item at
// its own place.
std::vector<Parameter*> structureOrder(Model& model);

// A page's depth in the structure: its registered depth, unless the table
// nests it under another page ("level").
int32_t structureDepth(const PSubLevel& page);

// The document as text; bytes in names that are not UTF-8 are replaced.
std::string structureText(const nlohmann::json& document);

}  // namespace quillon
