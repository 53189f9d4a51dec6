#include "params/settings_files/page_selection.h"

#include <algorithm>

#include "params/lists/pages.h"
#include "params/model/model.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

bool ticked(const PageCheck& check) { return check.state == 2 || check.state == 3; }

// Every selection of a new node: ticked, selectable and shown.
void startChecks(PageNode& node) {
  for (auto& set : node.checks)
    for (PageCheck& c : set) c = {true, true, 0, 2};
}

// One node's four bits: 1 when it cannot be chosen, shown, tick state.
uint16_t packedNibble(const PageCheck& c) {
  return static_cast<uint16_t>((c.counted ? 0 : 1) | (c.linked ? 2 : 0) | ((c.state & 3) << 2));
}

// Contained (1), not contained (0) or undecided (-1) by a key's text.
int32_t answerOf(const char* text) {
  std::string_view v(text);
  if (v == "1" || v == "Yes") return 1;
  if (v == "0" || v == "No") return 0;
  return -1;
}

}  // namespace

PageSelectionTree::PageSelectionTree(Model& model) : model_(model) {
  PageNode* recent = nullptr;
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (p->kind == TYPE_SUBLEVEL) {
      auto* page = static_cast<PSubLevel*>(p);
      auto node = std::make_unique<PageNode>();
      node->page = page;
      node->id = page->id;
      startChecks(*node);
      PageNode* parent = recent;
      while (parent != nullptr && page->level <= parent->page->level) parent = parent->parent;
      node->parent = parent;
      (parent ? parent->children : roots).push_back(node.get());
      recent = node.get();
      nodes_.push_back(std::move(node));
      ownSettings_.push_back(false);
    } else if (recent != nullptr && p->isSaved()) {
      ownSettings_[indexOf(recent)] = true;
    }
  }
  // Children first: an unnamed sub-page's settings count as its parent's
  // own; a named page with own settings and named sub-pages gets an
  // other-settings node for them.
  std::vector<PageNode*> order;
  std::vector<PageNode*> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    PageNode* n = stack.back();
    stack.pop_back();
    order.push_back(n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    PageNode* n = *it;
    bool namedChild = false;
    for (PageNode* child : n->children) {
      if (!child->page->hasGroupName && ownSettings_[indexOf(child)])
        ownSettings_[indexOf(n)] = true;
      if (child->page->hasGroupName) namedChild = true;
    }
    if (n->page->hasGroupName && namedChild && ownSettings_[indexOf(n)]) {
      auto other = std::make_unique<PageNode>();
      other->page = n->page;
      other->id = n->id + kOtherSettingsOffset;
      other->parent = n;
      startChecks(*other);
      n->children.push_back(other.get());
      n->twin = other.get();
      nodes_.push_back(std::move(other));
      ownSettings_.push_back(false);
    }
  }
}

PageSelectionTree::~PageSelectionTree() = default;

int32_t PageSelectionTree::indexOf(const PageNode* node) const {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].get() == node) return static_cast<int32_t>(i);
  return -1;
}

PageNode* PageSelectionTree::otherOf(const PageNode* node) const {
  return node->twin != nullptr && node->twin->parent == node ? node->twin : nullptr;
}

const PageNode* PageSelectionTree::find(int32_t id, bool otherAware, const PageNode** root) const {
  for (const PageNode* r : roots) {
    std::vector<const PageNode*> stack{r};
    while (!stack.empty()) {
      const PageNode* n = stack.back();
      stack.pop_back();
      if (n->id == id) {
        *root = r;
        const PageNode* other = otherAware ? otherOf(n) : nullptr;
        return other ? other : n;
      }
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
    }
  }
  return nullptr;
}

bool PageSelectionTree::isTicked(int32_t view, int32_t pageId, int32_t mode,
                                 bool otherAware) const {
  const PageNode* root = nullptr;
  const PageNode* n = find(pageId, otherAware, &root);
  if (n == nullptr) return false;
  if (mode != kLoadSelection && mode != kIncludeSelection) return true;
  int32_t v = std::clamp(view, 0, kViewCount - 1);
  if (!ticked(n->checks[mode][v])) return true;
  if (mode == kIncludeSelection && view >= 0 && !root->page->visible.test(view)) return true;
  return false;
}

bool PageSelectionTree::findEntry(int32_t view, int32_t pageId, int32_t mode) const {
  return isTicked(view, pageId, mode, false);
}

bool PageSelectionTree::writeContainsKeys(int32_t view, PSubLevel* page,
                                          SettingsMap::Section& info) const {
  bool left = isTicked(view, page->id, kIncludeSelection, true);
  if (!page->hasGroupName) return left;
  const PageNode* root = nullptr;
  const PageNode* node = find(page->id, false, &root);
  const PageNode* other = node ? otherOf(node) : nullptr;
  info[page->selectionLabel(other != nullptr)] = left ? "0" : "1";
  if (other != nullptr) {
    bool whole = left || findEntry(view, page->id, kIncludeSelection);
    info[page->selectionLabel(false)] = whole ? "0" : "1";
  }
  return left;
}

void PageSelectionTree::readAllContainsKeys(PresetEntry& entry, const SettingsMap& map) const {
  for (const PageNode* r : roots) readContainsKeys(entry, map, r);
}

int32_t PageSelectionTree::readContainsKeys(PresetEntry& entry, const SettingsMap& map,
                                            const PageNode* node) const {
  int32_t children = -1;
  for (const PageNode* child : node->children) {
    int32_t a = readContainsKeys(entry, map, child);
    if (a == 0 || children == 0)
      children = 0;
    else if (a == 1)
      children = 1;
  }
  int32_t answer = -1;
  if (node->page->hasGroupName) {
    bool other = node->id > kOtherSettingsOffset - 1;
    answer = answerOf(map.get(kPresetInfo, node->page->selectionLabel(other), "-1"));
    if (answer == -1) answer = children != -1 ? children : settingsContainPage(map, model_, *node);
  }
  auto it = std::find_if(entry.pages.begin(), entry.pages.end(),
                         [&](const auto& pair) { return pair.first == node->id; });
  if (it != entry.pages.end())
    it->second = answer;
  else
    entry.pages.emplace_back(node->id, answer);
  return answer;
}

void PageSelectionTree::packSelection(int32_t set, int32_t view, const PageNode* node,
                                      uint16_t* words, int32_t wordCount, int32_t& wordIndex,
                                      int32_t& nibble) const {
  if (view < 0 || view >= kViewCount || node == nullptr) return;
  if (wordIndex >= 0 && wordIndex < wordCount) {
    const auto bits = static_cast<uint16_t>(packedNibble(node->checks[set][view]) << (4 * nibble));
    words[wordIndex] = nibble == 0 ? bits : static_cast<uint16_t>(words[wordIndex] | bits);
  }
  if (++nibble == 4) {
    nibble = 0;
    ++wordIndex;
  }
  for (const PageNode* child : node->children)
    packSelection(set, view, child, words, wordCount, wordIndex, nibble);
}

void PageSelectionTree::packFlags(int32_t view, const PageNode* node, uint16_t* words,
                                  int32_t wordCount, int32_t& wordIndex, int32_t& nibble) const {
  packSelection(kIncludeSelection, view, node, words, wordCount, wordIndex, nibble);
}

void PageSelectionTree::packLoadFlags(int32_t view, const PageNode* node, uint16_t* words,
                                      int32_t wordCount, int32_t& wordIndex,
                                      int32_t& nibble) const {
  packSelection(kLoadSelection, view, node, words, wordCount, wordIndex, nibble);
}

void PageSelectionTree::unpackFlags(int32_t view, int32_t selection, PageNode* node,
                                    const uint32_t* words, int32_t wordCount, int32_t& wordIndex,
                                    int32_t& bit) {
  if (view < 0 || view >= kViewCount || node == nullptr) return;
  const int32_t set = selection == kIncludeSelection ? kIncludeSelection : kLoadSelection;
  // Words past the request's end carry no ticks.
  const bool requested =
      wordIndex >= 0 && wordIndex < wordCount && ((words[wordIndex] >> bit) & 1u) != 0;
  if (++bit == 32) {
    bit = 0;
    ++wordIndex;
  }
  if (requested) {
    // The node and its shown sub-pages are ticked; the parents follow.
    setBranchChecked(node, set, view, true);
    updateParents(node, set, view);
  }
  for (PageNode* child : node->children)
    unpackFlags(view, selection, child, words, wordCount, wordIndex, bit);
}

namespace {

// Pages whose settings sit under a section of their own: the text holds
// the page when it holds that section.
constexpr int32_t kSectionPages[] = {
    ID_SUBLEVEL_GLOBAL_SCHEDULER,
    ID_SUBLEVEL_SOUNDCARDS_ASIO,
    ID_SUBLEVEL_SOUNDCARDS_INPUT,
    ID_SUBLEVEL_SOUNDCARDS_SCAINPUT,
    ID_SUBLEVEL_SOUNDCARDS_NORMAL,
    ID_SUBLEVEL_SOUNDCARDS_FM,
    ID_SUBLEVEL_SOUNDCARDS_LQLL,
    ID_SUBLEVEL_DECLIPPER,
    ID_SUBLEVEL_NOISE,
    ID_SUBLEVEL_AGC,
    ID_SUBLEVEL_STEREO_FAKE,
    ID_SUBLEVEL_MULTIBAND,
    ID_SUBLEVEL_BANDPASS,
    ID_SUBLEVEL_BASSBOOST,
    ID_SUBLEVEL_PHASEROTATION,
    ID_SUBLEVEL_FINALLIMITER,
    ID_SUBLEVEL_LOUDNESS,
    ID_SUBLEVEL_FM_CALIBRATE,
    ID_SUBLEVEL_SINGLEBAND2,
    ID_SUBLEVEL_SINGLEBAND1,
    ID_SUBLEVEL_MULTIBAND3,
    ID_SUBLEVEL_EQ,
    ID_SUBLEVEL_PHEQ,
    ID_SUBLEVEL_AM,
    ID_SUBLEVEL_NATURALYDYNAMICS3,
    ID_SUBLEVEL_DELOSSIFIER,
    ID_SUBLEVEL_STEREO_DELAY,
    ID_SUBLEVEL_PNR,
    ID_SUBLEVEL_TOP2,
    ID_SUBLEVEL_DEQUANTIZER,
    ID_SUBLEVEL_MULTIBAND5,
    ID_SUBLEVEL_KORB,
    ID_SUBLEVEL_WENA,
    ID_SUBLEVEL_TOP3,
    ID_SUBLEVEL_TSLX,
    ID_SUBLEVEL_NCME,
    ID_SUBLEVEL_LLB,
    ID_SUBLEVEL_STREAMOUTPUT,
    ID_SUBLEVEL_NCME_BASS,
    ID_SUBLEVEL_BASSCLIPPER,
    ID_SUBLEVEL_PNR_MIC,
    ID_SUBLEVEL_NOISE_MIC,
    ID_SUBLEVEL_AGC_MIC,
    ID_SUBLEVEL_MULTIBAND3_MIC,
    ID_SUBLEVEL_SINGLEBAND2_MIC,
    ID_SUBLEVEL_KANTAR,
    ID_SUBLEVEL_BASSVELBRAN,
    ID_SUBLEVEL_TAMSELL,
    ID_SUBLEVEL_DEREVERB_MIC,
    ID_SUBLEVEL_DEREVERB,
    ID_SUBLEVEL_RELAY,
    ID_SUBLEVEL_VOICEDETECTION,
    ID_SUBLEVEL_BE,
    ID_SUBLEVEL_HIGHS_EXCITER,
    ID_OPEN_FMNOISE,
    ID_SUBLEVEL_SKINNING,
    ID_SUBLEVEL_HBRIGHTNESS,
};

// Pages that share their section with others: the text holds the page when
// it holds the page's telltale key (in the page's own section unless one is
// named).
struct KeyPage {
  int32_t id;
  const char* key;
  const char* section;
};
constexpr KeyPage kKeyPages[] = {
    {ID_SUBLEVEL_GLOBAL, "Bypass Quillon", nullptr},
    {ID_SUBLEVEL_GLOBAL_CPU, "CPU usage - Quality (new style)", "Common"},
    {ID_SUBLEVEL_GLOBAL_PLUGIN,
     "Display synchronization - External delay before audio is played ()", nullptr},
    {ID_SUBLEVEL_GLOBAL_WEB, "Enable web interface", nullptr},
    {ID_SUBLEVEL_STEREO_AZIMUTH, "Stereo AZIMUTH Enabled", nullptr},
    {ID_SUBLEVEL_STEREO_BOOST, "Stereo Boost Enabled", nullptr},
    {ID_SUBLEVEL_STEREO_IMAGE, "Stereo Image Enabled", nullptr},
    {ID_SUBLEVEL_STEREO_REVERB, "Stereo Reverb Enabled", nullptr},
    {ID_SUBLEVEL_STEREO_IMAGE_ANTIPHASE, "Limit Phase Enabled", nullptr},
    {ID_OPEN_STEREO_IMAGE_PHASEFIX, "Auto-detect and fix phase inversion", nullptr},
    {ID_OPEN_STEREO_LMINR, "Stereo L-R effects enabled", nullptr},
    {ID_SUBLEVEL_FM, "Enabled", nullptr},
    {ID_SUBLEVEL_FM_RDS, "Enabled", nullptr},
    {ID_SUBLEVEL_FM_SCA, "Enabled", nullptr},
    {ID_SUBLEVEL_FM_BS412, "Enabled", nullptr},
    {ID_SUBLEVEL_FM_SIGNAL, "Enabled", nullptr},
    {ID_SUBLEVEL_FM_SIGNAL_LEVELS, "Enabled", nullptr},
    {ID_SUBLEVEL_LOUDNESS_KELVO2, "Enabled", nullptr},
    {ID_SUBLEVEL_LOUDNESS_COMPOSITE, "Enabled", nullptr},
    {ID_SUBLEVEL_GLOBAL_UECP, "Enabled", nullptr},
    {ID_SUBLEVEL_RDS_AF, "Enabled", nullptr},
    {ID_SUBLEVEL_GLOBAL_EON, "Enabled", nullptr},
    {ID_SUBLEVEL_IO, "Synchronize display with", "Soundcard - Input"},
    {ID_SUBLEVEL_VOXIL, "Use channels", "Microphone"},
    {ID_SUBLEVEL_VOXIL_VIRTUAL_CONSOLE, "Mic 1 enabled", nullptr},
    {ID_SUBLEVEL_SIZES_SUPPORTLEGACY, "Compactness", "Quillon Configuration"},
    {ID_SUBLEVEL_WM_KANTAR, "Kantar", nullptr},
    {ID_SUBLEVEL_WM_NIELSEN, "Nielsen", nullptr},
    {ID_SUBLEVEL_WM_INTRASONICS, "Intrasonics", nullptr},
    {ID_SUBLEVEL_FM_BS412_SETTINGS, "Input amplification", "BS412"},
    {ID_SUBLEVEL_HD, "Oversample limiters", "Common"},
};

}  // namespace

int32_t settingsContainPage(const SettingsMap& map, Model& model, const PageNode& node) {
  (void)model;
  static const char kMarker[] = "\x01missing";
  auto present = [&](const char* key) { return map.get(kPresetInfo, key, kMarker) != kMarker; };
  bool groupKeys = present("Contains Configuration") || present("Contains Cleanup") ||
                   present("Contains Processing") || present("Contains FM");
  if (present("Contains Processing settings")) return -1;
  int32_t id = node.id;
  bool other = id >= kOtherSettingsOffset;
  int32_t base = other ? id - kOtherSettingsOffset : id;
  if (groupKeys) {
    const char* key = nullptr;
    switch (base) {
      case ID_SUBLEVEL_TOP1:
        key = "Contains Cleanup";
        break;
      case ID_SUBLEVEL_GLOBAL:
        key = "Contains Configuration";
        break;
      case ID_SUBLEVEL_FM:
      case ID_SUBLEVEL_AM:
        key = "Contains FM";
        break;
      case ID_SUBLEVEL_TOP2:
        key = "Contains Processing";
        break;
      default:
        break;
    }
    if (key != nullptr) {
      std::string_view v = map.get(kPresetInfo, key, "");
      if (v == "0") return 0;
      if (v == "1") return 1;
    }
  }
  if (other && base == ID_SUBLEVEL_TOP2) return map.hasKey("Common", "Pre amplifier") ? 1 : -1;
  const char* ownSection = pairFileText(node.page->sectionPair());
  for (int32_t page : kSectionPages)
    if (page == base) return ownSection[0] != '\0' && map.hasSection(ownSection) ? 1 : -1;
  for (const KeyPage& page : kKeyPages) {
    if (page.id != base) continue;
    const char* section = page.section ? page.section : ownSection;
    return section[0] != '\0' && map.hasKey(section, page.key) ? 1 : -1;
  }
  return -1;
}

}  // namespace quillon
