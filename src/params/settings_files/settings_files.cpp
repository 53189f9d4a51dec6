/*
 * Turns the model's items into settings text and back, for the instance's own file and for
 * presets. A load parses a text into a SettingsMap, patches keys of older files, gives the items
 * of the scope their values, patches the model where loaded values are needed, and then updates
 * the preset records. A save walks the same item ranges the other way and hands the text to a file
 * writer. Loads and saves share the settings lock, taken before the pass lock. The session's
 * ownSettingsFile state decides whether a save may replace the instance's own file.
 */
#include "params/settings_files/settings_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "params/displays/peq_param.h"
#include "params/lists/pages.h"
#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/long_waits.h"
#include "params/objects/parameter.h"
#include "params/passes/pass_reads.h"
#include "params/presets/band_defaults.h"
#include "params/settings_files/dehummer_profile_text.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_store.h"
#include "params/tree/param_ids.h"
#include "processing/multiband_views.h"
#include "runtime/common_base.h"
#include "runtime/crash_guard.h"
#include "runtime/process_flags.h"

namespace quillon {

// The table of built-in texts used where the model reaches no preset store; with a store, the
// store's own table is taken instead.
const BuiltInPresets* programBuiltInPresets = nullptr;

namespace {

constexpr const char* kRecentPresets = "Recent presets";
// The highest entry number a load looks at. The loop also ends at the first missing or empty name,
// so a list shorter than this costs one failed lookup.
constexpr int32_t kRecentPresetLimit = 1024;
// In bytes. buildSettingsText cuts the names of an item's second and later values to this length;
// the first value's name is written whole.
constexpr size_t kEntryNameLimit = 127;

// ---- small helpers over the model ----

double numberOf(Model& model, int32_t id) {
  // Reads the number at the start of the item's text. An item that is not registered and a text
  // without a leading number both give 0, so a caller cannot tell them from a real zero.
  Parameter* p = model.getParam(id);
  if (p == nullptr) return 0.0;
  return std::strtod(p->settingText(0).c_str(), nullptr);
}

bool isOn(Model& model, int32_t id) { return numberOf(model, id) != 0.0; }

void loadText(Model& model, int32_t id, const char* text) {
  if (Parameter* p = model.getParam(id)) p->loadSetting(0, text);
}

void loadNumber(Model& model, int32_t id, double x) {
  char text[64];
  // Whole numbers below 1e15 are written without a point or exponent, so 3.0 becomes "3"; other
  // values keep nine significant digits, so 0.1 + 0.2 becomes "0.3".
  if (x == std::floor(x) && std::fabs(x) < 1e15)
    std::snprintf(text, sizeof text, "%.0f", x);
  else
    std::snprintf(text, sizeof text, "%.9g", x);
  loadText(model, id, text);
}

// A conversion's key: present when it holds a non-empty value.
bool present(const SettingsMap& map, const char* section, const char* key) {
  const std::string* v = map.findKey(section, key);
  return v != nullptr && !v->empty();
}

// A missing key and an empty value both come back as an empty view; callers that must tell them
// apart use findKey. The view points into the map, so it must not be used after its key is
// replaced or erased.
std::string_view valueOf(const SettingsMap& map, const char* section, const char* key) {
  const std::string* v = map.findKey(section, key);
  return v ? std::string_view(*v) : std::string_view();
}

PageSelectionTree* treeOf(Model& model) {
  return model.session ? model.session->pageSelection : nullptr;
}

// Whether a page is selected in a set of a view (no tree: every page is).
bool pageSelected(Model& model, int32_t view, int32_t pageId, int32_t set) {
  const PageSelectionTree* tree = treeOf(model);
  // The page counts as selected when findEntry answers false, hence the negation.
  return tree == nullptr || !tree->findEntry(view, pageId, set);
}

IndexRange markerRange(Model& model, int32_t startId, int32_t endId) {
  int32_t begin = model.indexOf(startId);
  int32_t end = model.indexOf(endId);
  // If the start marker is not registered, or the end lies before it, the range becomes the whole
  // model and not an empty one. A scope whose markers are lost therefore loads and saves more
  // items, not fewer.
  if (begin < 0 || end < begin) return {0, model.count()};
  return {begin, end};
}

// ---- the contents flags a save writes ----

struct Contents {
  bool configuration, cleanup, processing, fm;
  bool profile;  // the learned noise profile may be written
};

// These flags become the "Contains ..." keys of a saved text, and `profile` decides whether the
// save collects the noise profile. Scopes not named here, and a page selection without a view,
// claim no contents.
Contents contentsOf(Model& model, int32_t scope, int32_t view) {
  switch (scope) {
    case ID_SAVE_TOTALINI:
    case ID_SAVE_ALLSETTINGS:
      return {true, true, true, true, true};
    case ID_SAVE_AUDIOFM:
      return {false, true, true, true, true};
    case ID_SAVE_AUDIO:
      return {false, true, true, false, true};
    case ID_SAVE_PROCESSING:
    case ID_SUBLEVEL_TOP2:
      return {false, false, true, false, false};
    case ID_SAVE_REPAIR:
    case ID_SAVE_REPAIR_NOPNR:
    case ID_SUBLEVEL_TOP1:
      return {false, true, false, false, true};
    case ID_SUBLEVEL_PNR:
      return {false, false, false, false, true};
    case ID_SAVE_SELECTED_SUBLEVELS:
      if (view >= 0) {
        auto sel = [&](int32_t page) { return pageSelected(model, view, page, kIncludeSelection); };
        // The noise profile goes along when either the cleanup page or the noise-reduction page
        // itself is ticked, so it can be written although "Contains Cleanup" is 0.
        return {sel(ID_SUBLEVEL_GLOBAL), sel(ID_SUBLEVEL_TOP1), sel(ID_SUBLEVEL_TOP2),
                sel(ID_SUBLEVEL_FM), sel(ID_SUBLEVEL_TOP1) || sel(ID_SUBLEVEL_PNR)};
      }
      return {false, false, false, false, false};
    default:
      return {false, false, false, false, false};
  }
}

// ---- the coverage of a load ----

enum Cover : uint32_t {
  // Each bit stands for a group of settings a load may touch. The conversions test these bits, so
  // that loading one page does not rewrite items of groups the load was not asked for.
  kConfiguration = 1u << 0,
  kCpu = 1u << 1,
  kIo = 1u << 2,
  kCodecLink = 1u << 3,
  kTransmitter = 1u << 4,
  kRds = 1u << 5,
  kAm = 1u << 6,
  kCleanup = 1u << 7,
  kPnr = 1u << 8,
  kDelossifier = 1u << 9,
  kProcessing = 1u << 10,
  kAgc = 1u << 11,
  kMultiband3 = 1u << 12,
  kMultiband5 = 1u << 13,
  kSingleband2 = 1u << 14,
  kNaturalDynamics3 = 1u << 15,
  kLoudness = 1u << 16,
  kMicrophone = 1u << 17,
};

// The microphone bit is in neither group: an audio or processing load leaves the microphone's
// conversions and its active-preset slot alone.
constexpr uint32_t kProcessingGroup =
    kProcessing | kAgc | kMultiband3 | kMultiband5 | kSingleband2 | kNaturalDynamics3 | kLoudness;
constexpr uint32_t kAudioGroup = kCodecLink | kCleanup | kPnr | kDelossifier | kProcessingGroup;

// Which flags a scope sets, and which flag a ticked page sets in selection
// mode.
struct CoverRow {
  // `asScope` counts when the id itself is the scope of the load, `asTicked` when pages are loaded
  // by their ticks. A parent page has wide scope bits but narrow ticked bits, because its child
  // pages have rows and ticks of their own.
  int32_t id;
  uint32_t asScope;
  uint32_t asTicked;
};

// For example, ID_SAVE_REPAIR_NOPNR sets the cleanup and delossifier bits and leaves kPnr clear,
// so the noise profile stays untouched. ID_SUBLEVEL_TOP2 sets the whole processing group as a
// scope, but kProcessing alone when it is ticked. A new page with conversions needs a row here, or
// they are skipped when it is loaded.
constexpr CoverRow kCoverRows[] = {
    {ID_SAVE_TOTALINI, ~0u, 0},
    {ID_SAVE_ALLSETTINGS, ~0u, 0},
    {ID_SAVE_AUDIOFM, kAudioGroup | kTransmitter | kRds | kAm, 0},
    {ID_SAVE_AUDIO, kAudioGroup, 0},
    {ID_SAVE_REPAIR, kCleanup | kPnr | kDelossifier, 0},
    {ID_SAVE_REPAIR_NOPNR, kCleanup | kDelossifier, 0},
    {ID_SAVE_PROCESSING, kProcessingGroup, 0},
    {ID_SUBLEVEL_GLOBAL, kIo, kConfiguration | kCpu},
    {ID_SUBLEVEL_GLOBAL_CPU, 0, kCpu},
    {ID_SUBLEVEL_IO, kIo | kCodecLink, kIo},
    {ID_SUBLEVEL_TSLX, kCodecLink, kCodecLink},
    {ID_SUBLEVEL_AM, kCodecLink | kTransmitter | kAm, kTransmitter | kAm},
    {ID_SUBLEVEL_FM, kTransmitter | kRds, 0},
    {ID_SUBLEVEL_FM_RDS, kTransmitter | kRds, kTransmitter | kRds},
    {ID_SUBLEVEL_FM_SIGNAL, 0, kTransmitter},
    {ID_SUBLEVEL_SIGNAL, 0, kTransmitter},
    {ID_SUBLEVEL_TOP1, kCleanup | kPnr | kDelossifier, kCleanup},
    {ID_SUBLEVEL_PNR, kPnr, kPnr},
    {ID_SUBLEVEL_DELOSSIFIER, kDelossifier, kDelossifier},
    {ID_SUBLEVEL_TOP2, kProcessingGroup, kProcessing},
    {ID_SUBLEVEL_AGC, kAgc, kAgc},
    {ID_SUBLEVEL_MULTIBAND3, kMultiband3, kMultiband3},
    {ID_SUBLEVEL_MULTIBAND5, kMultiband5, kMultiband5},
    {ID_SUBLEVEL_SINGLEBAND2, kSingleband2, kSingleband2},
    {ID_SUBLEVEL_NATURALYDYNAMICS3, kNaturalDynamics3, kNaturalDynamics3},
    {ID_SUBLEVEL_LOUDNESS, kLoudness, kLoudness},
    {ID_SUBLEVEL_LIMITINGCLIPPING, kLoudness, 0},
    {ID_SUBLEVEL_VOXIL, 0, kMicrophone},
};

uint32_t coverageOf(Model& model, int32_t scope, int32_t view) {
  uint32_t flags = 0;
  if (scope == ID_SAVE_SELECTED_SUBLEVELS) {
    // Without a view there are no ticks to read, so no group is covered. With a view but no page
    // tree, pageSelected says yes to each row and the bits of all the ticked column are set.
    if (view < 0) return 0;
    for (const CoverRow& row : kCoverRows)
      if (row.asTicked && pageSelected(model, view, row.id, kLoadSelection)) flags |= row.asTicked;
    return flags;
  }
  for (const CoverRow& row : kCoverRows)
    if (row.id == scope) flags |= row.asScope;
  // A scope without a row gives 0: its items are still loaded, but the conversions tied to a bit
  // do not run.
  return flags;
}

// The key of the gap-protection method as the registration stores it: the
// legacy check must agree with what a modern file holds.
std::string gapProtectionKey(Model& model) {
  // An item that is not registered gives an empty key; convertBeforeItems then treats the method
  // as absent from the text.
  Parameter* p =
      model.getParam(PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod);
  return p ? p->entryName(0) : std::string();
}

// The value an item's own key holds in the text (any of its names), or
// null when the text does not hold it.
const std::string* findItemValue(const SettingsMap& map, const TextPair* section,
                                 const TextPair* entry);

const std::string* itemValueIn(Model& model, const SettingsMap& map, int32_t id) {
  Parameter* p = model.getParam(id);
  // Items without a section or a name for their first value have no place in a text, so they count
  // as not found.
  if (p == nullptr || p->sectionPair() == nullptr || p->entryPair(0) == nullptr) return nullptr;
  return findItemValue(map, p->sectionPair(), p->entryPair(0));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// ---- conversions before the items ----

// Older files named sound-card channels by position: inputs say whether
// their second channel is used, outputs which two of 64 channels carry the
// pair. Non-ASIO devices take the plain first pair.
void convertAsioChannelLists(SettingsMap& map) {
  // The order matters: the first two sections are inputs and the last three outputs, and the loop
  // tells them apart by `s < 2`.
  static const char* const kSections[] = {"Soundcard - Input", "Soundcard - Input 2",
                                          "Soundcard - Normal output", "Direct soundcard access",
                                          "Low latency output"};
  for (int s = 0; s < 5; ++s) {
    const char* section = kSections[s];
    if (valueOf(map, section, "Device ID") != "ASIO") {
      map.set(section, "ASIO Override channel 1", "0", false);
      map.set(section, "ASIO Override channel 2", "1", false);
      continue;
    }
    if (s < 2) {
      // An input whose second channel starts with "-1" uses one channel, so its channel count
      // becomes 1. Other inputs keep the count they have.
      if (valueOf(map, section, "ASIO Override channel 2").substr(0, 2) == "-1")
        map.set(
            section,
            s == 0 ? "Number of active input channels" : "Number of active second input channels",
            "1", true);
      continue;
    }
    if (!present(map, section, "ASIO Override channel 1") ||
        !present(map, section, "ASIO Override channel 2"))
      continue;
    long c1 = std::strtol(map.get(section, "ASIO Override channel 1", "0"), nullptr, 10);
    long c2 = std::strtol(map.get(section, "ASIO Override channel 2", "0"), nullptr, 10);
    // The channel keys change their meaning: before, key 1 held the left channel's number; now key
    // n says which side channel n carries. With c1 = 4 and c2 = 5, keys 1 and 2 become "-1", key 5
    // becomes "0" and key 6 becomes "1". The "-1" pair is written first, because with c1 = 0 the
    // next step has to overwrite key 1.
    map.set(section, "ASIO Override channel 1", "-1", true);
    map.set(section, "ASIO Override channel 2", "-1", true);
    char key[48];
    // A number outside 0 to 63 names none of the 64 channels, so that side gets no key.
    if (c1 >= 0 && c1 <= 63) {
      std::snprintf(key, sizeof key, "ASIO Override channel %ld", c1 + 1);
      map.set(section, key, "0", true);
    }
    if (c2 >= 0 && c2 <= 63) {
      std::snprintf(key, sizeof key, "ASIO Override channel %ld", c2 + 1);
      map.set(section, key, "1", true);
    }
  }
}

// Runs before applyItems for two reasons: keys changed in the map here are picked up by the items,
// and values put in the model here act as defaults that an item's own key in the text still
// replaces. Moved behind the items, these defaults would overwrite loaded values.
void convertBeforeItems(Model& model, SettingsMap& map, uint32_t cover, bool oldFile) {
  // Cleared first, so that a text without this key does not leave a 1 from an earlier load, which
  // would make applySettings read a noise profile from this text.
  if (cover & kPnr) loadText(model, PARAM_pnr_new_valid_data_available, "0");
  if (cover & kProcessing) {
    std::string_view v =
        valueOf(map, "Multiband Compressor", "Equalize before multiband-compression");
    // The item counts the other way round from the old key: "0" loads 1 and "1" loads 0. Any other
    // text, or none, leaves the item alone.
    if (v == "0") loadText(model, PARAM_MultibandEqualizerBeforeMultiband, "1");
    if (v == "1") loadText(model, PARAM_MultibandEqualizerBeforeMultiband, "0");
  }
  if (cover & kAgc) {
    // The two old switches become one number: dual band "0" loads 1, dual band "1" loads 2, and
    // dual band "1" together with third band "1" loads 3. A third band without the dual band is
    // ignored.
    std::string_view v = valueOf(map, "Pre Compressor", "Dual band");
    if (v == "0") loadText(model, PARAM_Dualband_UseTwoBands, "1");
    if (v == "1")
      loadText(model, PARAM_Dualband_UseTwoBands,
               valueOf(map, "Pre Compressor", "Third band") == "1" ? "3" : "2");
  }
  if (cover & (kLoudness | kProcessing)) {
    const char* common = "Common";
    if (!present(map, common,
                 "Extra loudness - New highs gap protection - Highest highs vs lowest highs "
                 "priority legacy method") &&
        !present(map, common, "Extra loudness - Legacy bass killer")) {
      model.legacyLoudnessFree = true;
      // The two old switches are turned off when the text names neither them nor the newer method.
      // When the newer method's key is there, they are left as they are.
      std::string gapKey = gapProtectionKey(model);
      if (gapKey.empty() || !present(map, common, gapKey.c_str())) {
        loadText(model, PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on, "0");
        loadText(model, PARAM_clipper_bass_high_imd_reduction_legacy, "0");
      }
    }
    // Takes the mono-bass pair of another section over for streaming, under strict conditions:
    // loudness on, the FM transmitter not on, both old values present and neither streaming key
    // there yet. One streaming key in the text is enough to keep the pair from being copied.
    if (valueOf(map, common, "Extra loudness - Enabled") == "1" &&
        valueOf(map, "FM Transmitter", "Enabled") != "1" && present(map, "BS412", "Mono bass") &&
        present(map, "BS412", "Mono bass upto frequency") &&
        !present(map, common, "Stream - Mono bass") &&
        !present(map, common, "Stream - Mono bass upto frequency")) {
      loadText(model, PARAM_StreamingStereo_StereoCenterBass,
               std::string(valueOf(map, "BS412", "Mono bass")).c_str());
      loadText(model, PARAM_StreamingStereo_StereoCenterBass_Freq,
               std::string(valueOf(map, "BS412", "Mono bass upto frequency")).c_str());
    }
  }
  if ((cover & kIo) && oldFile) convertAsioChannelLists(map);
  if ((cover & kIo) && !yrkMode) {
    const char* input2 = "Soundcard - Input 2";
    // The mode "Off" is split in two: the mode key becomes "Backup", which applyItems then reads,
    // and the separate enable item gets 0. An "Enabled" key in the text wins over this derived
    // value.
    if (present(map, input2, "Input 2 Mode")) {
      bool off = valueOf(map, input2, "Input 2 Mode") == "Off";
      if (off) map.set(input2, "Input 2 Mode", "Backup", false);
      if (!present(map, input2, "Enabled")) loadText(model, PARAM_INPUT2_Enabled, off ? "0" : "1");
    } else if (present(map, input2, "Use secondary input for The VOXIL") ||
               present(map, input2, "Use SCA Input as external RDS input") ||
               present(map, input2, "Add to normal Input") ||
               present(map, input2, "Add to normal Input - Backup")) {
      // Four old switches become one number, and the first match wins: 0, then 1 or 2 for adding
      // to the normal input (2 with its backup switch), then 3 for the RDS input. With none of
      // them "1" the mode is 4.
      int mode = 4;
      if (valueOf(map, input2, "Use secondary input for The VOXIL") == "1")
        mode = 0;
      else if (valueOf(map, input2, "Add to normal Input") == "1")
        mode = valueOf(map, input2, "Add to normal Input - Backup") == "1" ? 2 : 1;
      else if (valueOf(map, input2, "Use SCA Input as external RDS input") == "1")
        mode = 3;
      loadNumber(model, PARAM_INPUT2_Mode, mode);
    }
  }
  if (cover & kIo) {
    std::string_view winamp = valueOf(map, "Direct soundcard access", "Send to Winamp");
    // The text is compared before map.set replaces it, as the view points at the value being
    // replaced.
    if (winamp == "Nothing" || winamp == "Silence")
      map.set("Direct soundcard access", "Send to Winamp", "Streaming", false);
  }
  if (cover & kCodecLink) {
    for (int n = 1; n <= 100; ++n) {
      char key[64];
      std::snprintf(key, sizeof key, "Corvane Tessel Interface %d", n);
      // Uses findKey and not present(): an interface key that is there but empty becomes
      // "Automatic", while a missing one stays missing.
      const std::string* v = map.findKey("Corvane Tessel", key);
      if (v != nullptr && v->empty()) map.set("Corvane Tessel", key, "Automatic", false);
    }
  }
}

// ---- conversions after the items ----

// The progressive-ratio and stop-threshold conversions of a multiband
// section: `ratio`, `ratioMax`, `updated` and `stop` are the parameters of
// band 1 (the bands follow in id order).
struct MultibandIds {
  const char* section;
  // The ids from `feedback` to `stop` are those of band 1; band n is reached by adding n - 1, so
  // the nine band items of each kind have to be registered under consecutive ids.
  int32_t autopow2, on, type, bands, feedback, ratio, ratioMax, updated, stop;
  // False for a block without a type choice; `type` is then not read and may be 0.
  bool typeTest;
};

// Runs after the items, because it decides from loaded values: whether the block is on, its band
// count and its ratios. `before1041` opens the stop-threshold step, which must not touch newer
// files.
void convertMultiband(Model& model, SettingsMap& map, const MultibandIds& m, bool before1041) {
  // An off switch survives the load only if the block is on, has type 2 where the type is tested,
  // has bands, and has feedback on in at least one band in use. In other cases it is turned on.
  // The band count is held to nine, so that no id past the block is read.
  if (!isOn(model, m.autopow2)) {
    bool feedback = false;
    int32_t bands = static_cast<int32_t>(numberOf(model, m.bands));
    for (int32_t b = 0; b < bands && b < 9; ++b) feedback = feedback || isOn(model, m.feedback + b);
    bool keep =
        isOn(model, m.on) && (!m.typeTest || numberOf(model, m.type) == 2) && bands > 0 && feedback;
    if (!keep) loadText(model, m.autopow2, "1");
  }
  for (int32_t n = 1; n <= 9; ++n) {
    char key[80], updatedKey[96];
    std::snprintf(key, sizeof key, "Ratio progressive band %d", n);
    std::snprintf(updatedKey, sizeof updatedKey, "Ratio progressive band %d __UPDATED__", n);
    // An old progressive ratio was stored in the ratio itself. A loaded ratio of 4 becomes a
    // maximum of 4 with a ratio of 1.0; the copy has to come first, or the maximum would become 1.
    if (!present(map, m.section, updatedKey) && valueOf(map, m.section, key) == "1") {
      loadNumber(model, m.ratioMax + n - 1, numberOf(model, m.ratio + n - 1));
      loadText(model, m.ratio + n - 1, "1.0");
    }
    // Set for all nine bands, converted or not, so that a text saved from here is not converted
    // again: a second pass would copy the 1.0 over the maximum.
    loadText(model, m.updated + n - 1, "1");
    if (before1041) {
      std::snprintf(key, sizeof key, "Relative stop threshold level band %d", n);
      // Reads the number from the text and not from the item. A missing key reads as 0, stays
      // under the limit and leaves the loaded value alone.
      double stop = std::strtod(map.get(m.section, key, "0"), nullptr);
      if (stop >= 130072) loadNumber(model, m.stop + n - 1, stop);
    }
  }
}

// Files before AF method B lists kept one flag per frequency; the lists
// hold the frequencies as text now.
void convertRds(Model& model, const SettingsMap& map) {
  const char* fm = "FM Transmitter";
  if (valueOf(map, fm, "AF method") == "B") {
    // The old flag keys are read for method "B" alone; other texts leave the lists as applyItems
    // set them.
    loadText(model, PARAM_FM_RDS_AFAB, "B multiple");
    if (present(map, fm, "RDS AF method B tuning frequency"))
      loadText(model, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_MAIN_0,
               std::string(valueOf(map, fm, "RDS AF method B tuning frequency")).c_str());
    std::string same, regional;
    // Counts in whole tenths, so that rounding errors cannot add up and miss a key: 875 gives
    // "87.5" and 1079 gives "107.9". With "AF same 98.1" and "AF same 101.3" both "1", the list
    // becomes "98.1 101.3".
    for (int tenths = 875; tenths <= 1079; ++tenths) {
      char frequency[16], key[32];
      std::snprintf(frequency, sizeof frequency, "%.1f", tenths / 10.0);
      for (auto [prefix, list] : {std::pair<const char*, std::string*>{"AF same ", &same},
                                  std::pair<const char*, std::string*>{"AF local ", &regional}}) {
        std::snprintf(key, sizeof key, "%s%s", prefix, frequency);
        if (valueOf(map, fm, key) != "1") continue;
        if (!list->empty()) *list += ' ';
        *list += frequency;
      }
    }
    loadText(model, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0, same.c_str());
    loadText(model, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_REGIONAL_0, regional.c_str());
    // The old files describe one list, which goes in place 0. The other four places are emptied,
    // or lists from before the load would stay next to it.
    for (int32_t k = 1; k <= 4; ++k) {
      loadText(model, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_MAIN_0 + k, "");
      loadText(model, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0 + k, "");
      loadText(model, NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_REGIONAL_0 + k, "");
    }
  }
  // Applies only while the newer key is absent. The model's own flag is set together with the
  // item, so that the two agree right after the load; any text but "0" counts as on.
  if (present(map, fm, "Advanced RDS") && !present(map, fm, "Advanced RDS UECP")) {
    const bool on = valueOf(map, fm, "Advanced RDS") != "0";
    model.advancedRds = on;
    loadText(model, PARAM_FM_RDS_Advanced_nonUECP, on ? "1" : "0");
  }
}

// Sets two channel items as numbers, leaving their pass change unseen (the
// load itself chose them).
void loadChannelPair(Model& model, int32_t first, int32_t a, int32_t b) {
  // The second channel is the item with the next id, so the two must be registered as neighbours.
  // A value of -1 stands for no channel.
  for (auto [id, value] : {std::pair<int32_t, int32_t>{first, a}, {first + 1, b}}) {
    loadNumber(model, id, value);
    if (Parameter* p = model.getParam(id)) p->valueChanged.take(kPassView);
  }
}

void convertIoAfterItems(Model& model, const SettingsMap& map, bool oldFile) {
  const char* input = "Soundcard - Input";
  if (!vrnEdition) {
    // The old switch and type become a device name: type "X" loads "AES67 X". Without a type the
    // device stays as the items loaded it.
    if (valueOf(map, input, "Use AES67 for Normal Input Enabled") == "1" &&
        present(map, input, "AES67 Type")) {
      std::string label = "AES67 " + std::string(valueOf(map, input, "AES67 Type"));
      loadText(model, NOSAVEPARAM_INPUT1_Device, label.c_str());
    }
    // Files before the diversity switch delayed the FM output whenever a
    // delay was set.
    const std::string* delayOn = itemValueIn(model, map, PARAM_fm_sampleReadPosOffset_on);
    const std::string* delay = itemValueIn(model, map, PARAM_fm_sampleReadPosOffset);
    if ((delayOn == nullptr || delayOn->empty()) && delay != nullptr &&
        std::strtod(delay->c_str(), nullptr) > 0)
      loadText(model, PARAM_fm_sampleReadPosOffset_on, "1");
    if (!yrkMode &&
        valueOf(map, "FM Transmitter", "FM transmitter synchronization enabled") == "1" &&
        valueOf(map, input, "Device ID") == "Stream (via VLC)")
      loadText(model, PARAM_sample_rate_follow_enabled, "1");
  }
  // Written in both cases, so that a current file loaded after an old one clears the mark again.
  model.legacyBehaviour = oldFile ? 1 : 0;
  // Tests both the loaded model and the text: the switches in the model must be off, and the text
  // must name AM on, FM and the direct output off and the normal output on to get 7; an old file
  // that fails the text test gets 6.
  if (oldFile && !isOn(model, PARAM_FM_Enabled) && !isOn(model, PARAM_DSO_Enabled)) {
    const bool amOnly = startsWith(valueOf(map, "FM Transmitter", "Enabled"), "0") &&
                        startsWith(valueOf(map, "AM Transmitter", "AM Enabled"), "1") &&
                        startsWith(valueOf(map, "Direct soundcard access", "Enabled"), "0") &&
                        startsWith(valueOf(map, "Soundcard - Normal output", "Enabled"), "1");
    loadNumber(model, PARAM_DSO_WinampOutput, amOnly ? 7 : 6);
  }
  if (numberOf(model, ID_INPUTCHANNELS_LISTMANAGER) == 2 &&
      present(map, input, "Channel selection")) {
    std::string_view choice = valueOf(map, input, "Channel selection");
    if (choice != "Stereo") {
      // Both channels are read before either is written. With channels 2 and 3, "Left" gives 2 and
      // 2, "Right" 3 and 3, "Swap" 3 and 2; "Mono" keeps 2 and 3 and turns the downmix on. An
      // unknown choice keeps the pair as well.
      const auto a = static_cast<int32_t>(numberOf(model, PARAM_AsioInput1_1));
      const auto b = static_cast<int32_t>(numberOf(model, PARAM_AsioInput1_2));
      if (choice == "Left")
        loadChannelPair(model, PARAM_AsioInput1_1, a, a);
      else if (choice == "Right")
        loadChannelPair(model, PARAM_AsioInput1_1, b, b);
      else if (choice == "Swap")
        loadChannelPair(model, PARAM_AsioInput1_1, b, a);
      else
        loadChannelPair(model, PARAM_AsioInput1_1, a, b);
      if (choice == "Mono") {
        if (Parameter* p = model.getParam(PARAM_NOMOREDOWNMIXING)) p->setVisibleInView(-1, true);
        loadText(model, PARAM_Input1_DownmixStereo, "1");
      }
    }
  }
}

// Differs from the normal input: "Left" or "Right" leaves one real channel and -1 for the other,
// and the channel count drops to 1. With channels 2 and 3, "Right" gives 3 and -1.
void convertMicrophoneChannels(Model& model, const SettingsMap& map) {
  const char* input = "Soundcard - Input";
  if (numberOf(model, ID_INPUT2CHANNELS_LISTMANAGER) != 2 || !present(map, input, "Use channels"))
    return;
  std::string_view choice = valueOf(map, input, "Use channels");
  if (choice == "Stereo") return;
  const auto a = static_cast<int32_t>(numberOf(model, PARAM_AsioInput2_1));
  const auto b = static_cast<int32_t>(numberOf(model, PARAM_AsioInput2_2));
  if (choice == "Left")
    loadChannelPair(model, PARAM_AsioInput2_1, a, -1);
  else if (choice == "Right")
    loadChannelPair(model, PARAM_AsioInput2_1, b, -1);
  else
    loadChannelPair(model, PARAM_AsioInput2_1, a, b);
  if (choice == "Mono") loadText(model, PARAM_VOXIL_DownmixStereo, "1");
  // Set last: the count had to be 2 for the choice to be read at all.
  if (choice == "Left" || choice == "Right") loadText(model, ID_INPUT2CHANNELS_LISTMANAGER, "1");
}

// Every band-split block's crossover defaults follow its (loaded) band
// count; the loaded crossovers themselves stay.
void refreshBandLayouts(Model& model) {
  // Runs after each load, whatever it covered, and after the conversions that may have changed
  // items of the bands.
  for (int32_t block = 0; block < static_cast<int32_t>(model.bandSplits.size()); ++block)
    applyBandDefaults(model, block, true, 1);
}

// Holds the conversions that need values the items have already taken from the text. Most blocks
// are tied to a cover bit; the single-band switch and the band layouts are not, and run for any
// load.
void convertAfterItems(Model& model, SettingsMap& map, uint32_t cover, bool before1041,
                       bool oldFile) {
  if (cover & kLoudness) {
    const char* common = "Common";
    if (map.hasSection(common) || map.hasSection("Extra loudness")) {
      // Older texts had no switch: an amount above 1 counts as on, 1 or less as off.
      if (!present(map, common, "Extra loudness - Enabled"))
        loadText(model, PARAM_LoudnessOn, numberOf(model, PARAM_Loudness) > 1 ? "1" : "0");
      if (present(map, common,
                  "Extra loudness - New Bass Protection - Strict clipping - Never dynamically "
                  "raise bass level above") &&
          !present(map, common,
                   "Extra loudness - New Bass Protection - Delay clipping - Fallback clipping "
                   "level")) {
        double x = numberOf(model, PARAM_Loudness_strict_never_raise_above);
        // Adds 0.2 to the old level but goes at most half of the way from it to 1, and never below
        // it: 0.5 gives 0.7, 0.9 gives 0.95 (not 1.1), and 1.2 stays 1.2.
        loadNumber(model, PARAM_bass_clipping_delay_maxlevel,
                   std::max(x, std::min(x + 0.2, 0.5 + 0.5 * x)));
      }
      if (!present(map, common, "Extra loudness - New Bass Protection - Smooth Slope")) {
        Parameter* fm = model.getParam(PARAM_FM_Enabled);
        // Worked out only for texts without the newer key. It holds when the slope, loudness, bass
        // clipping and FM switches are all on and the FM item is also enabled, since a switch may
        // be on while its item is not available.
        model.smoothSlope = isOn(model, PARAM_bass_clipping_smooth_slope) &&
                            isOn(model, PARAM_LoudnessOn) && isOn(model, PARAM_bass_clip_enabled) &&
                            isOn(model, PARAM_FM_Enabled) && fm != nullptr && fm->enabled;
      }
    }
  }
  if ((cover & kAgc) && before1041) {
    double stop =
        std::strtod(map.get("Post Agc Compressor", "Relative stop threshold level", "0"), nullptr);
    if (stop >= 130072) loadNumber(model, PARAM_Singleband1A_threshold_stop, stop);
  }
  if (cover & kMultiband3)
    convertMultiband(
        model, map,
        {"Multiband Compressor 3", PARAM_Multiband4_symmetric_release_threshold_autopow2,
         PARAM_multiband3_on, PARAM_Multiband34_Type12, PARAM_Multiband3_Bands,
         PARAM_Multiband4_feedback_pow2_band0, PARAM_Multiband3_ratio_band0,
         PARAM_Multiband3_ratio_band0_max, PARAM_Multiband3_ratio_progressive_UPDATED_band0,
         PARAM_Multiband3_threshold_stop_band0, true},
        before1041);
  // This block has no type choice, so the type id is 0 and the type test is off.
  if (cover & kMultiband5)
    convertMultiband(
        model, map,
        {"Multiband Compressor 5", PARAM_Multiband5_symmetric_release_threshold_autopow2,
         PARAM_multiband5_on, 0, PARAM_Multiband5_Bands, PARAM_Multiband5_feedback_pow2_band0,
         PARAM_Multiband5_ratio_band0, PARAM_Multiband5_ratio_band0_max,
         PARAM_Multiband5_ratio_progressive_UPDATED_band0, PARAM_Multiband5_threshold_stop_band0,
         false},
        before1041);
  if ((cover & kMicrophone) && before1041) {
    for (int32_t n = 1; n <= 9; ++n) {
      char key[80];
      std::snprintf(key, sizeof key, "Relative stop threshold level band %d", n);
      double stop = std::strtod(map.get("Microphone - Multiband compressor", key, "0"), nullptr);
      if (stop >= 130072)
        loadNumber(model, PARAM_MULTIBAND3_MIC_threshold_stop_band0 + n - 1, stop);
    }
  }
  if (cover & kSingleband2) {
    const char* section = "Singleband Compressor 2";
    // The same move as for the multiband ratios: the loaded ratio becomes the maximum and the
    // ratio goes to 1.0, once, guarded by the "__UPDATED__" mark set right after.
    if (valueOf(map, section, "Ratio progressive") == "1" &&
        !present(map, section, "Ratio progressive __UPDATED__")) {
      loadNumber(model, PARAM_Singleband3_ratio_max, numberOf(model, PARAM_Singleband2_ratio));
      loadText(model, PARAM_Singleband2_ratio, "1.0");
    }
    loadText(model, PARAM_Singleband3_ratio_progressive_UPDATED, "1");
    if (before1041) {
      double stop = std::strtod(map.get(section, "Threshold stop level", "0"), nullptr);
      if (stop >= 130072) loadNumber(model, PARAM_Singleband3_threshold_stop, stop);
    }
  }
  if (cover & kRds) convertRds(model, map);
  if ((cover & kAm) && oldFile &&
      present(map, "AM Transmitter", "Volume reduction for asymmetry headroom")) {
    double x = std::strtod(
        map.get("AM Transmitter", "Volume reduction for asymmetry headroom", "0"), nullptr);
    // The order of the two steps counts: with asymmetry off the value becomes 1.0, and AM stereo
    // then halves it to 0.5.
    if (map.findKey("AM Transmitter", "Asymmetry Enabled") &&
        valueOf(map, "AM Transmitter", "Asymmetry Enabled") == "0")
      x = 1.0;
    // The findKey test is needed because a missing key reads as an empty view, which also differs
    // from "0" and would halve the value.
    if (map.findKey("AM Transmitter", "AM Stereo C-QUAM") &&
        valueOf(map, "AM Transmitter", "AM Stereo C-QUAM") != "0")
      x /= 2;
    loadNumber(model, PARAM_AM_AsymmetryHeadroom, x);
  }
  if (cover & kNaturalDynamics3) {
    // Old files held these levels as negative numbers; -0.5 becomes 0.5. Values from -0.09 up are
    // left alone, so a converted value is not turned back at the next load.
    for (int32_t id = PARAM_Expander_NewSub_band0; id <= PARAM_Expander_NewSub_band8; ++id) {
      double x = numberOf(model, id);
      if (x < -0.09) loadNumber(model, id, -x);
    }
  }
  if (cover & kAgc) model.agcLoaded = true;
  if ((cover & kMultiband3) && present(map, "Multiband Compressor 3", "Flat frequency response") &&
      !present(map, "Multiband Compressor 3", "Flat frequency response new")) {
    // Maps the old scale to the new one as the square root of 0.76 times the value: 0.5 gives
    // about 0.616. It runs only if the old key is there without the new one, or it would replace a
    // value already on the new scale.
    loadNumber(model, PARAM_Multiband3_flat_frequency_response_new,
               std::sqrt(numberOf(model, PARAM_Multiband3_flat_frequency_response) * 0.76));
  }
  // The single-band form of the rule in convertMultiband: the off state is kept only if the stage
  // is on, has type 2 and uses feedback.
  if (!isOn(model, PARAM_Singleband3_symmetric_release_threshold_autopow2) &&
      !(isOn(model, PARAM_Singleband2_on) && numberOf(model, PARAM_Singleband2_Type12) == 2 &&
        isOn(model, PARAM_Singleband3_feedback_pow2)))
    loadText(model, PARAM_Singleband3_symmetric_release_threshold_autopow2, "1");
  if (cover & kDelossifier) {
    const char* section = "Delossifier";
    if (!present(map, section, "Spectral hole filler - Reconstruct top style") &&
        present(map, section, "Spectral hole filler - Reconstruct top part if likely") &&
        present(map, section, "Spectral hole filler - Reconstruct top part")) {
      std::string_view likely =
          valueOf(map, section, "Spectral hole filler - Reconstruct top part if likely");
      std::string_view top = valueOf(map, section, "Spectral hole filler - Reconstruct top part");
      // Two switches become one choice: "1" for the likely switch gives "Smart" whatever the other
      // says; "0" gives "Never" or "Always" by the other switch. Other texts leave `style` null,
      // and the item keeps its value.
      const char* style = nullptr;
      if (likely == "0" && top == "0") style = "Never";
      if (likely == "0" && top == "1") style = "Always";
      if (likely == "1") style = "Smart";
      if (style) loadText(model, PARAM_Delossifier_SpectralHole_reconstruct_top_type, style);
    }
  }
  if (cover & kIo) convertIoAfterItems(model, map, oldFile);
  if (cover & kMicrophone) convertMicrophoneChannels(model, map);
  refreshBandLayouts(model);
  if (cover & kConfiguration) {
    const char* section = "Quillon Configuration";
    // The preferences win when the text holds both forms. The two options fall back to "0" when
    // their keys are missing, unlike ordinary items, which then keep their current value.
    if (present(map, section, "CPU preferences")) {
      if (Parameter* presets = model.getParam(PARAM_CPU_PRESETS)) presets->valueChanged.take(11);
      loadText(model, PARAM_CPU_PREFERENCES,
               std::string(valueOf(map, section, "CPU preferences")).c_str());
      loadText(model, PARAM_CPU_OPT_THRGHPT, map.get(section, "CPU opt throughput", "0"));
      loadText(model, PARAM_CPU_OPT_LATENCY, map.get(section, "CPU opt latency", "0"));
    } else if (present(map, section, "CPU preset")) {
      std::fputs("Only old-style CPU preferences found, will use converted legacy settings\n",
                 stderr);
      if (model.session && model.session->singleInstance) {
        double preset = numberOf(model, PARAM_CPU_PRESETS);
        bool multiple = isOn(model, PARAM_CPU_MULTIPLE);
        // A preset from 2 to 8 with the multiple switch off, or from 9 to 15 with it on, is
        // replaced by 0. Other pairs, such as preset 5 with the switch on, stay; so does any pair
        // on an instance that is not the main one.
        if ((preset >= 2 && preset <= 8 && !multiple) || (preset >= 9 && preset <= 15 && multiple))
          loadText(model, PARAM_CPU_PRESETS, "0");
      }
    }
  }
  // The processing threads follow the loaded preference: the value pass
  // re-applies it in full when it sees the preference changed.
  if (cover & kCpu) {
    if (Parameter* preference = model.getParam(PARAM_CPU_PREFERENCES))
      preference->valueChanged.put(kPassView, 1);
  }
}

// ---- items ----

// The keys of one section by hash (open addressing), for a load that looks
// up every item: the section's tree costs a string comparison and a cache
// miss at each of its levels.
class KeyIndex {
 public:
  // The table is a power of two of at least twice the number of keys, so 100 keys get 256 slots.
  // The power of two lets the mask replace a division, and the free half means a search meets an
  // empty slot and ends. The slots point into the section, which must not change while the index
  // is in use.
  explicit KeyIndex(const SettingsMap::Section& section) {
    size_t size = 4;
    while (size < 2 * section.size()) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (const auto& entry : section) {
      size_t hash = std::hash<std::string_view>{}(entry.first);
      size_t at = hash & mask_;
      while (slots_[at].entry != nullptr) at = (at + 1) & mask_;
      slots_[at] = Slot{hash, &entry};
    }
  }

  const std::string* find(std::string_view key) const {
    size_t hash = std::hash<std::string_view>{}(key);
    // Walks on from the hashed slot, wrapping at the end, until an empty slot shows that the key
    // is not there. The full hash is compared first, so that few strings have to be.
    for (size_t at = hash & mask_; slots_[at].entry != nullptr; at = (at + 1) & mask_) {
      if (slots_[at].hash == hash && slots_[at].entry->first == key)
        return &slots_[at].entry->second;
    }
    return nullptr;
  }

 private:
  struct Slot {
    // A null entry marks an empty slot; a stored key always has its hash next to it.
    size_t hash = 0;
    const SettingsMap::Section::value_type* entry = nullptr;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// The indexes of the sections one load has looked at.
class KeyIndexes {
 public:
  explicit KeyIndexes(const SettingsMap& map) : map_(map) {}
  const KeyIndex* find(const char* section) {
    const SettingsMap::Section* keys = map_.findSection(section);
    if (keys == nullptr) return nullptr;
    // Keyed by the section's address, so each section is indexed once, on its first use, whichever
    // name led to it. The returned pointer stays good while more indexes are added, because an
    // unordered_map does not move its elements.
    return &indexes_.try_emplace(keys, *keys).first->second;
  }

 private:
  const SettingsMap& map_;
  std::unordered_map<const SettingsMap::Section*, KeyIndex> indexes_;
};

// The sections of the text an item's keys may stand in: its section pair's
// file name first, then its other name; null where the text has none.
struct ItemSections {
  // For each place one of the two arrays is filled: `names` for a single lookup, `indexes` during
  // a load. Both stay null if the text lacks the section.
  const SettingsMap::Section* names[2];
  // Their indexes, when the load keeps them.
  const KeyIndex* indexes[2];
};

ItemSections findItemSections(const SettingsMap& map, const TextPair* section,
                              KeyIndexes* indexes) {
  const char* names[2] = {pairFileText(section), section->first};
  ItemSections found{};
  for (int k = 0; k < 2; ++k) {
    // An empty other name means the pair has just one name; looking it up could match an unnamed
    // section.
    if (names[k][0] == '\0') continue;
    if (indexes != nullptr)
      found.indexes[k] = indexes->find(names[k]);
    else
      found.names[k] = map.findSection(names[k]);
  }
  return found;
}

// The value of an item's key: any of its sections with any name of its
// entry pair, the file names first.
const std::string* findItemEntry(const ItemSections& sections, const TextPair* entry) {
  const char* entries[2] = {pairFileText(entry), entry->first};
  for (int k = 0; k < 2; ++k) {
    // Both names are tried in the first section before the second section is looked at, so a text
    // holding old and new places gives the value from the new section.
    for (const char* e : entries) {
      if (sections.indexes[k] != nullptr) {
        if (const std::string* v = sections.indexes[k]->find(e)) return v;
      } else if (const SettingsMap::Section* s = sections.names[k]) {
        auto at = s->find(std::string_view(e));
        if (at != s->end()) return &at->second;
      }
    }
  }
  return nullptr;
}

const std::string* findItemValue(const SettingsMap& map, const TextPair* section,
                                 const TextPair* entry) {
  // A single lookup passes no index cache: building an index costs more than one search of the
  // section.
  return findItemEntry(findItemSections(map, section, nullptr), entry);
}

// Whether value `v` of the item has a text (a load takes only those). The
// numbers, switches, choices and curve points of a model always have one:
// the check spares formatting each of them.
bool hasSettingText(Parameter* p, int v, int32_t legacy, SettingTextArea& area) {
  switch (p->itemClass) {
    case ItemClass::Float:
    case ItemClass::Int:
    case ItemClass::Enum:
    case ItemClass::Bool:
    case ItemClass::Curve:
      return p->model != nullptr;
    default:
      return p->settingValueText(v, legacy, area) != nullptr;
  }
}

// Walks the items of the scope in registration order and hands each value found in the text to its
// item. A key that is missing changes nothing, so values from before the load stay unless the
// caller reset them.
void applyItems(Model& model, SettingsMap& map, int32_t scope, int32_t view, bool newStyle,
                SettingsSource source) {
  IndexRange range = settingsScopeRange(model, scope);
  bool selection = scope == ID_SAVE_SELECTED_SUBLEVELS && view >= 0;
  PageSelectionTree* tree = treeOf(model);
  bool skip = false;
  const bool whole = scope == ID_SAVE_TOTALINI;
  // Neighbours in the registration order mostly share their section: the
  // sections last found are kept with their names.
  std::string lastFileName, lastOtherName;
  ItemSections sections{};
  const auto area = std::make_unique<SettingTextArea>();  // this load's own
  bool sectionsFound = false;
  KeyIndexes indexes(map);
  for (int32_t i = range.begin; i < range.end; ++i) {
    if (i + kPrefetchAhead < range.end) prefetchItem(model.at(i + kPrefetchAhead));
    Parameter* p = model.at(i);
    if (selection && p->kind == TYPE_SUBLEVEL) {
      // The answer for a page item holds for the items after it, up to the next page item. Items
      // in front of the first page are therefore not left out by a tick.
      skip = tree != nullptr && tree->isTicked(view, p->id, kLoadSelection, true);
      continue;
    }
    if (skip || !p->isSaved() || !p->loadsForView(whole, view)) continue;
    // Guarded items take values from the instance's own file alone: a preset that names such keys
    // does not change them.
    if (p->guarded && source != SettingsSource::OwnFile) continue;
    int n = p->valueCount();
    const TextPair* sp = p->sectionPair();
    if (sp == nullptr) continue;
    // Names are compared by content and not by pointer, as two items may hold equal texts at
    // different addresses. `sectionsFound` separates the first item from one whose names equal the
    // empty starting strings.
    if (!sectionsFound || lastFileName != pairFileText(sp) || lastOtherName != sp->first) {
      sections = findItemSections(map, sp, &indexes);
      lastFileName = pairFileText(sp);
      lastOtherName = sp->first;
      sectionsFound = true;
    }
    for (int v = 0; v < n; ++v) {
      const TextPair* ep = p->entryPair(v);
      if (ep == nullptr || !hasSettingText(p, v, newStyle ? 0 : 1, *area)) continue;
      const std::string* found = findItemEntry(sections, ep);
      if (found == nullptr && p->kind == TYPE_PEQ && n == 256 && v == PPeq::kRenamedPoint &&
          std::strstr(ep->first, "6298") != nullptr) {
        // The point's other name; the item takes it only when the text
        // uses it, so a text without the curve does not rename the key.
        auto* peq = static_cast<PPeq*>(p);
        // The flag changes the name entryPair gives, so it has to be set before the second lookup.
        // It stays set only if a non-empty value is found under that name; otherwise the item goes
        // back to its first name.
        peq->renamedPointKey = true;
        found = findItemEntry(sections, peq->entryPair(v));
        if (found != nullptr && found->empty()) found = nullptr;
        peq->renamedPointKey = found != nullptr;
      }
      if (found == nullptr) continue;  // the current value stays
      // Escapes are undone only for texts of the newer style; in an older text the characters are
      // taken as they stand, or a string that looks like an escape would be altered.
      if (p->kind == TYPE_STRING && newStyle) {
        std::string text = *found;
        unescapeSettingsText(text);
        p->loadSetting(v, text.c_str());
      } else {
        p->loadSetting(v, found->c_str());
      }
    }
  }
}

// ---- active and recent presets ----

void applyPresetRecords(Model& model, SettingsMap& map, int32_t scope, const char* path,
                        uint32_t cover) {
  PresetStore* store = presetStoreOf(model);
  if (store == nullptr) return;
  // A load of the whole settings restores the recent list and the slots from the text. Any other
  // load is itself an activation: the code after this block numbers the loaded entry and puts it
  // in the slots the load covered.
  if (scope == ID_SAVE_TOTALINI) {
    Parameter* idParam = model.getParam(ID_PRESETBREVIK_ACTIVE_PROCESSING_H);
    int32_t activeId = idParam ? static_cast<int32_t>(numberOf(model, idParam->id)) : 0;
    PresetEntry* processing = activeId ? store->findById(activeId) : nullptr;
    bool legacyPathNoted = false;
    for (int n = 1; n <= kRecentPresetLimit; ++n) {
      char key[32];
      std::snprintf(key, sizeof key, "%05d_Name", n);
      const std::string* name = map.findKey(kRecentPresets, key);
      // The entries must be numbered without a gap: a text with 00001, 00002 and 00004 restores
      // the first two.
      if (name == nullptr || name->empty()) break;
      std::snprintf(key, sizeof key, "%05d_Activated", n);
      long activated = std::strtol(map.get(kRecentPresets, key, "-1"), nullptr, 10);
      // -1 means the preset was not activated, which is also the default for a missing key.
      // Numbers that do not fit 32 bits are passed over too, without ending the loop.
      if (activated == -1 || activated < INT32_MIN || activated > INT32_MAX) continue;
      // Waits up to 10 s and then goes on without the lock; `locked` remembers which, since a lock
      // that was not taken must not be released.
      bool locked = lockWithin(store->lock, 10000);
      PresetEntry* entry = nullptr;
      for (PresetEntry* e : store->shown)
        if (*name == e->displayName()) {
          entry = e;
          break;
        }
      if (entry == nullptr) {
        // Tried only after no display name matched: some texts hold a preset's full path as its
        // name. The note about it is printed once per load.
        for (PresetEntry* e : store->shown)
          if (*name == e->path) {
            entry = e;
            if (!legacyPathNoted)
              std::fputs("Legacy preset path found while reading last loaded index for presets\n",
                         stderr);
            legacyPathNoted = true;
            break;
          }
      }
      if (entry != nullptr) {
        entry->setActivation(static_cast<int32_t>(activated));
        // The counter ends at the highest number read, so that the next activation sorts after
        // them: restored numbers 7 and 12 leave it at 12.
        store->raiseActivationCounter(static_cast<int32_t>(activated));
      }
      if (locked) store->lock.unlock();
      if (entry != nullptr) store->markPresetMenuChanged(false);
    }
    store->refreshActiveSlots();
    if ((cover & kProcessing) && processing != nullptr) {
      // The current record takes its metadata from the settings text and not from the preset's
      // file, since the text carries the name and author that were in force when it was saved. The
      // path is set afterwards to the display name.
      readPresetInfo(&model, processing->displayName(), map, store->currentInfo, false);
      store->currentInfo.path = processing->displayName();
    }
    return;
  }
  // No path, or one that is not listed, gives null; the covered slots are then set to no preset.
  PresetEntry* entry = path ? store->findByPath(path) : nullptr;
  store->markActivated(entry);
  if (cover & kConfiguration) store->setActivePreset(entry, 0);
  if (cover & kMicrophone) store->setActivePreset(entry, 1);
  if (cover & kCleanup) store->setActivePreset(entry, 2);
  if (cover & kProcessing) store->setActivePreset(entry, 3);
  if (cover & kTransmitter) store->setActivePreset(entry, 4);
  if ((cover & kProcessing) && entry != nullptr) {
    readPresetInfo(&model, entry->displayName(), map, store->currentInfo, false);
    store->currentInfo.path = entry->displayName();
  }
}

// Polled (lockWithin) rather than a timed lock, which the thread checker
// cannot follow. A thread told to give up its long waits (the preset
// dialog's worker at the window's close) stops waiting at once.
bool lockSettings(Model& model) { return lockWithinUnlessGivenUp(model.settingsMutex, 10000); }

// Compares the paths as text: another spelling of the same file, such as one through a link, does
// not count as the own file.
bool isOwnSettingsFile(const Model& model, const char* path) {
  const CommonBase* processing = model.session ? model.session->processing : nullptr;
  return processing != nullptr && path != nullptr && processing->settingsPath == path;
}

std::string problemSummary(const SettingsProblems& problems) {
  // Gives for example "1 problem: ..." or "5 problems: ..."; a closing "; ..." shows that more
  // were counted than recorded.
  std::string text = std::to_string(problems.count) +
                     (problems.count == 1 ? " problem: " : " problems: ") + problems.describe();
  if (problems.count > static_cast<int64_t>(problems.first.size())) text += "; ...";
  return text;
}

// Reads and parses a file for a load, and says what went wrong. The own
// settings file missing is a first start; unreadable, it is left alone for
// the run; damaged or no settings file at all, its bytes are kept for a
// copy before the first save replaces it. False when nothing is applied.
bool readFileForLoad(Model& model, const char* path, SettingsSource source, SettingsMap& map) {
  InstanceSession* session = model.session;
  // Both the caller's claim and the path must agree: a different file loaded as OwnFile may set
  // guarded items, but does not change the state that governs saves.
  const bool own =
      source == SettingsSource::OwnFile && session != nullptr && isOwnSettingsFile(model, path);
  SettingsFileRead read = readSettingsFile(path);
  // Findings of an earlier read are dropped before this one is judged; otherwise a file that reads
  // well now would still be skipped or copied at the next save.
  if (own) session->ownSettingsFile.forgetRead();
  const std::string& where = read.readPath;
  switch (read.result) {
    case SettingsReadResult::Missing:
      // The own file may be missing without a word. For others a named file that is not there is
      // reported, and an empty path is not.
      if (!own && path != nullptr && *path != '\0')
        reportSettingsFile(session, "Settings not loaded from " + where + ": no such file", 0);
      return false;
    case SettingsReadResult::Unreadable:
      if (own) {
        // skipReason and the save path read these fields: from here on saveSettingsFile leaves the
        // file alone and counts the saves it skipped.
        session->ownSettingsFile.unreadable = true;
        session->ownSettingsFile.readPath = where;
        session->ownSettingsFile.reason = read.reason;
        reportSettingsFile(session,
                           "Settings file " + where + " could not be read (" + read.reason +
                               "): running on first-start settings; the file is not written "
                               "in this run",
                           kOwnFileLoadMessage);
      } else {
        reportSettingsFile(session, "Settings not loaded from " + where + ": " + read.reason, 0);
      }
      return false;
    case SettingsReadResult::Read:
      break;
  }
  SettingsProblems problems;
  parseSettingsBuffer(read.text, false, map, &problems);
  const bool noSettings = problems.settings == 0;
  if (problems.count == 0 && !noSettings) return true;
  if (own) {
    // The bytes move out of `read` into the session and wait there; the copy is written by the
    // next save, just before it replaces the file. A run that does not save thus leaves no copy
    // behind.
    session->ownSettingsFile.copyPending = true;
    session->ownSettingsFile.damagedText = std::move(read.text);
    // The message list shows the start of a text first: the file and its
    // problems lead.
    const std::string keep =
        "; copied to " + std::string(path) + ".damaged-<date>_<time> at the next save";
    if (noSettings)
      reportSettingsFile(session,
                         "Settings file " + where + " is not a settings file (" +
                             problemSummary(problems) + "): running on first-start settings" + keep,
                         kOwnFileLoadMessage);
    else
      reportSettingsFile(session,
                         "Settings file " + where + " damaged, " + problemSummary(problems) +
                             "; what could be read is loaded" + keep,
                         kOwnFileLoadMessage);
  } else if (noSettings) {
    reportSettingsFile(session,
                       "Settings not loaded from " + where + ": not a settings file (" +
                           problemSummary(problems) + ")",
                       0);
  } else {
    reportSettingsFile(session,
                       "Settings loaded from " + where + " with " + problemSummary(problems), 0);
  }
  // Nothing usable was parsed, so the map goes back empty and the caller applies nothing.
  if (noSettings) map.clear();
  return !noSettings;
}

// The copy of a damaged file kept earlier with exactly these bytes, if one
// is there: "<path>.damaged-*" in the file's folder, compared byte for byte
// (a copy is no larger than a settings file may be).
std::string keptCopyOf(const char* path, std::string_view bytes) {
  const std::string whole(path);
  const size_t slash = whole.rfind('/');
  // A path without a slash is looked for in the working folder. A folder that cannot be opened
  // counts as holding no copy, so the caller writes a new one.
  const std::string folder = slash == std::string::npos ? "." : whole.substr(0, slash);
  const std::string prefix =
      (slash == std::string::npos ? whole : whole.substr(slash + 1)) + ".damaged-";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string candidate = folder + "/" + entry->d_name;
    struct stat st;
    // lstat does not follow links, so a link is no match, and the size test spares reading files
    // that cannot be equal.
    if (lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) != bytes.size()) {
      continue;
    }
    std::string text;
    std::string reason;
    if (readSettingsBytes(candidate.c_str(), text, reason) == 0 && text == bytes) {
      found = candidate;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Keeps the bytes of a damaged file, as they were read, in a new
// "<path>.damaged-YYYY-MM-DD_HH-MM-SS" (0600: a settings file holds accounts
// and secrets) before a save replaces it; bytes kept by an earlier run are
// not copied again (a run that keeps failing to save would otherwise add a
// copy at every start). False with the problem in words.
bool keepDamagedCopy(const char* path, std::string_view bytes, std::string& problem) {
  const std::string earlier = keptCopyOf(path, bytes);
  if (!earlier.empty()) {
    std::fprintf(stderr, "Damaged settings file %s already kept as %s\n", path, earlier.c_str());
    return true;
  }
  time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  const std::string copy = std::string(path) + ".damaged-" + stamp;
  std::string reason;
  // Callers must not go on to write the file when this fails: the damaged bytes would then be lost
  // without a copy.
  if (!writeNewFile(copy.c_str(), bytes, 0600, reason)) {
    problem = "Settings not saved to " + std::string(path) + ": the damaged file could not be " +
              "copied to " + copy + " (" + reason + ")";
    return false;
  }
  std::fprintf(stderr, "Damaged settings file %s kept as %s\n", path, copy.c_str());
  return true;
}

// Why this run does not write its own settings file, after `subject` ("it"
// for "it could not be read ...", empty for "could not be read ...").
std::string skipReason(const OwnSettingsFileState& state, const std::string& subject) {
  const std::string lead = subject.empty() ? "" : subject + " ";
  if (state.unreadable) return lead + "could not be read at start (" + state.reason + ")";
  return lead + "is the settings file of another running Quillon (" +
         (state.holder.empty() ? std::string("its lock is held") : state.holder) + ")";
}

// A save through a symbolic link writes the link's target; said once per
// path in the run, on standard error and in the message list.
void reportLinkedSave(InstanceSession* session, const char* path, const std::string& target) {
  if (target.empty()) return;
  // Shared by all sessions of the program, hence the mutex. The guard ends before the message is
  // sent, so no message code runs under this lock.
  static std::mutex lock;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!told.insert(path).second) return;
  }
  reportSettingsFile(session,
                     "Settings file " + std::string(path) +
                         " is a symbolic link: saved to its target " + target +
                         " (the link is kept)",
                     0);
}

bool copyDamagedFile(InstanceSession& session, const char* path, std::string& problem) {
  OwnSettingsFileState& state = session.ownSettingsFile;
  if (!keepDamagedCopy(path, state.damagedText, problem)) return false;
  // Cleared only after the copy is on disk, so a failed copy is tried again at the next save.
  state.copyPending = false;
  // Swapping with an empty string gives the memory back, while clear() may keep it for the rest of
  // the run.
  std::string().swap(state.damagedText);
  return true;
}

}  // namespace

void reportSettingsFile(InstanceSession* session, const std::string& text, int32_t code) {
  std::fprintf(stderr, "%s\n", text.c_str());
  // Without a session the text goes to standard error alone. The code is what withdrawErrorMessage
  // later uses to take back a message that no longer holds.
  if (session != nullptr) session->addErrorMessage(text.c_str(), code);
}

const char* pairFileText(const TextPair* pair) {
  if (pair == nullptr) return "";
  // The second text is the name used in the file if there is one: {"A", "B"} gives "B" and {"A",
  // ""} gives "A". Null gives an empty string.
  return pair->second[0] != '\0' ? pair->second : pair->first;
}

PresetStore* presetStoreOf(Model& model) {
  return model.session ? model.session->presetStore : nullptr;
}

// The result runs from `begin` up to but not including `end`. Loads, saves and exports all take
// their range from here, so a change moves all three together.
IndexRange settingsScopeRange(Model& model, int32_t scope) {
  switch (scope) {
    case ID_SAVE_TOTALINI:
      return {0, model.count()};
    case ID_SAVE_ALLSETTINGS:
    case ID_SAVE_SELECTED_SUBLEVELS:
      return markerRange(model, ID_BEGIN_ALLSETTINGS_START, ID_BEGIN_ALLSETTINGS_END);
    case ID_SAVE_AUDIO:
      return markerRange(model, ID_BEGIN_AUDIO_START, ID_BEGIN_AUDIO_END);
    case ID_SAVE_AUDIOFM:
      return markerRange(model, ID_BEGIN_AUDIOFM_START, ID_BEGIN_AUDIOFM_END);
    case ID_SAVE_REPAIR:
      return markerRange(model, ID_BEGIN_REPAIR_START, ID_BEGIN_REPAIR_END);
    case ID_SAVE_PROCESSING:
      return markerRange(model, ID_BEGIN_PROCESSING_START, ID_BEGIN_PROCESSING_END);
    case ID_SAVE_REPAIR_NOPNR: {
      // The repair range from the end of the noise-reduction page on.
      IndexRange repair = markerRange(model, ID_BEGIN_REPAIR_START, ID_BEGIN_REPAIR_END);
      // The start moves to the end of the noise-reduction page: with repair at 100 to 200 and that
      // page at 120 to 140, items 140 to 199 remain, and those before the page are left out as
      // well. A page outside the range leaves it whole.
      int32_t pnr = model.indexOf(ID_SUBLEVEL_PNR);
      if (pnr >= repair.begin && pnr < repair.end)
        repair.begin = std::min(repair.end, model.findLevel(ID_SUBLEVEL_PNR).end);
      return repair;
    }
    default:
      // Any other scope is taken as a page id, with the items below that page as the range.
      return model.findLevel(scope);
  }
}

// Builds the whole text in memory and writes no file. It does set the profile item in the model,
// so callers hold the locks a load would need.
void buildSettingsText(Model& model, std::string& out, int32_t scope, bool skipExcluded,
                       int32_t view, bool noRecentPresets) {
  SettingsMap map;
  const bool selection = scope == ID_SAVE_SELECTED_SUBLEVELS && view >= 0;
  const Contents contents = contentsOf(model, scope, view);
  PresetStore* store = presetStoreOf(model);

  SettingsMap::Section& info = map.emplaceSection(kPresetInfo);
  // The metadata comes from the store's current record, which the last load of processing settings
  // filled; without a store the texts are empty and the date is 0.
  const PresetEntry* record = store ? &store->currentInfo : nullptr;
  info["Author"] = record ? record->author : "";
  info["Name"] = record ? record->name : "";
  std::string description = record ? record->description : "";
  escapeSettingsText(description);
  info["Description"] = description;
  info["Format"] = record ? record->format : "";
  info["Date"] = std::to_string(record ? record->date : 0);
  info["Contains Configuration"] = contents.configuration ? "1" : "0";
  info["Contains Cleanup"] = contents.cleanup ? "1" : "0";
  info["Contains Processing"] = contents.processing ? "1" : "0";
  info["Contains FM"] = contents.fm ? "1" : "0";
  info["Software version"] = "11.05";
  info["Software name"] = "Corvane Quillon";
  info["Software class"] = "Corvane";

  if (scope == ID_SAVE_TOTALINI && !noRecentPresets) {
    SettingsMap::Section& recent = map.emplaceSection(kRecentPresets);
    if (store != nullptr) {
      // As in the load, the list is read after at most 10 s even without the lock. Presets that
      // were not activated are written too, with -1, so the numbering has no gaps.
      bool locked = lockWithin(store->lock, 10000);
      int n = 0;
      for (const PresetEntry* e : store->shown) {
        char key[32];
        ++n;
        std::snprintf(key, sizeof key, "%05d_Name", n);
        // The display name leaves out a file's folder, so the entries are still found after the
        // preset folder has moved.
        recent[key] = e->displayName();
        std::snprintf(key, sizeof key, "%05d_Internal", n);
        recent[key] = e->internalText();
        std::snprintf(key, sizeof key, "%05d_Activated", n);
        recent[key] = e->activationText();
      }
      if (locked) store->lock.unlock();
    }
  }

  CommonBase* processing = model.session ? model.session->processing : nullptr;
  // A profile is written only if the scope may hold one, a processing object is there and
  // collecting succeeded; the profile text after the item loop uses this same answer.
  const bool profile = contents.profile && processing && collectDehummerProfiles(*processing);
  // Set before the items are written, so that the saved key agrees with whether the text really
  // holds a profile: a load reads the profile only when it is 1.
  if (contents.profile) loadText(model, PARAM_pnr_new_valid_data_available, profile ? "1" : "0");

  IndexRange range = settingsScopeRange(model, scope);
  PageSelectionTree* tree = treeOf(model);
  bool skip = false;
  // Neighbours in the registration order mostly share their section: the
  // last one found is kept.
  SettingsMap::Section* sectionKeys = nullptr;
  std::string section;
  // The save's own: a remote reply or another save may format meanwhile.
  const auto area = std::make_unique<SettingTextArea>();
  for (int32_t i = range.begin; i < range.end; ++i) {
    Parameter* p = model.at(i);
    std::string previousName;
    if (selection && p->kind == TYPE_SUBLEVEL) {
      // One call does two things: it writes the page's contents keys into the preset info and
      // tells whether the items that follow are left out.
      skip = tree != nullptr &&
             tree->writeContainsKeys(view, static_cast<PSubLevel*>(p), map.sections[kPresetInfo]);
      continue;
    }
    if (skip || !p->savedForView(view)) continue;
    if (skipExcluded && p->excluded()) continue;
    // Accounts, paths, commands and secrets stay in the instance's own file.
    if (p->guarded && scope != ID_SAVE_TOTALINI) continue;
    int n = p->valueCount();
    const char* sectionName = p->sectionName();
    // The section is made when the first value needs it, so an item without any text leaves no
    // empty section. The kept pointer relies on sections staying in place while others are added.
    auto keys = [&]() -> SettingsMap::Section& {
      if (sectionKeys == nullptr || section != sectionName) {
        section = sectionName;
        sectionKeys = &map.emplaceSection(section);
      }
      return *sectionKeys;
    };
    std::string* first = nullptr;
    for (int v = 0; v < n; ++v) {
      const char* text = p->settingValueText(v, 0, *area);
      if (text == nullptr) continue;
      std::string value = text;
      std::string name(p->entryName(v));
      // Cut names of later values may become equal; neighbours with the same name are then written
      // once, through the test against `previousName`.
      if (name.size() > kEntryNameLimit && v > 0) name.resize(kEntryNameLimit);
      if (v == 0) {
        if (p->kind == TYPE_STRING) escapeSettingsText(value);
        first = &keys()[name];
        *first = std::move(value);
      } else if (name != previousName) {
        // Later values are joined to the first value's text as lines of their own, which keeps
        // them behind it in the value order and not in key order. Values "3" and "4" named P1 and
        // P2 are stored under P1 as "3", a line end and "P2=4". If the first value had no text,
        // its key starts out empty.
        if (first == nullptr) first = &keys()[p->entryName(0)];
        *first += '\n';
        *first += name;
        *first += '=';
        *first += value;
      }
      previousName = name;
    }
  }
  if (profile) writeDehummerProfileText(*processing->dehummerProfiles, map);
  writeIniText(map, out);
}

int applySettings(Model& model, bool builtIn, SettingsMap& map, int32_t scope, bool flag,
                  const char* path, int32_t view, SettingsSource source) {
  (void)builtIn;
  (void)flag;
  const double version = std::strtod(map.get(kPresetInfo, "Software version", ""), nullptr);
  // "11.05" gives new style and neither old mark; "9.5" gives old style and both marks. A text
  // without a version reads as 0.0: new style, not `oldFile`, yet `before1041`, so the
  // stop-threshold conversions do run for it.
  const bool newStyle = version == 0.0 || version >= 9.7;
  const bool oldFile = version > 0.0 && version < 10.76;
  const bool before1041 = version < 10.41;
  const uint32_t cover = coverageOf(model, scope, view);

  convertBeforeItems(model, map, cover, oldFile);
  applyItems(model, map, scope, view, newStyle, source);
  CommonBase* processing = model.session ? model.session->processing : nullptr;
  // The items have just loaded this flag, or left it at the 0 set by convertBeforeItems, so a text
  // without a valid profile does not touch the profiles in use.
  if ((cover & kPnr) && isOn(model, PARAM_pnr_new_valid_data_available) && processing &&
      processing->dehummerProfiles)
    readDehummerProfileText(map, *processing->dehummerProfiles);
  applyPresetRecords(model, map, scope, path, cover);
  if (scope == ID_SAVE_TOTALINI) {
    // Affinity masks of files without the list form: every core allowed.
    struct AffinityRow {
      const char* key;
      int32_t mode, mask;
      bool mainOnly;
    };
    const AffinityRow rows[] = {
        {"Affinity Processing main - list", PARAM_CPU_AFFINITY_NORM_1_NEW_0,
         PARAM_CPU_AFFINITY_NORM_1_E_NEW_0, false},
        {"Affinity Processing secondary - list", PARAM_CPU_AFFINITY_NORM_2_NEW_0,
         PARAM_CPU_AFFINITY_NORM_2_E_NEW_0, false},
        {"Affinity GUI - list", PARAM_CPU_AFFINITY_GUI, PARAM_CPU_AFFINITY_GUI_E, true},
        {"Affinity Server - list", PARAM_CPU_AFFINITY_SERVER, PARAM_CPU_AFFINITY_SERVER_E, true}};
    const bool single = model.session && model.session->singleInstance;
    for (const AffinityRow& row : rows) {
      // The window and server rows concern the main instance; others skip them.
      if (row.mainOnly && !single) continue;
      // Looks for the list key in the text but for the mode in the model, and a mode of -1 keeps
      // its mask.
      if (!present(map, "Quillon Configuration", row.key) && numberOf(model, row.mode) != -1)
        loadText(model, row.mask, "1023");
    }
  }
  convertAfterItems(model, map, cover, before1041, oldFile);

  // Follows the last conversion, so that what depends on the items is worked out once, from their
  // final values.
  model.refreshAfterSettingsApplied(scope == ID_SAVE_TOTALINI);
  model.lastLoadSource = builtIn ? 2 : 1;
  model.parsetUpdate(model.session);
  // Every load resets the account page's edits; a whole-settings load also
  // puts the loaded accounts in force and checks every view's log-in again.
  if (model.hooks.resetAccountEdits) model.hooks.resetAccountEdits();
  if (scope == ID_SAVE_TOTALINI) {
    if (model.hooks.commitLoadedAccounts) model.hooks.commitLoadedAccounts();
    if (model.hooks.storeViewLogins) model.hooks.storeViewLogins();
  }
  // Always 1: when loadSettings reports a failure after a good parse, it is because the guarded
  // call did not finish.
  return 1;
}

bool loadSettings(Model& model, bool builtIn, const char* path, int32_t scope, bool flag,
                  int32_t view, SettingsSource source) {
  // Taken before the file is read, so a load cannot see a file that a save from this model is
  // about to replace. A failed wait changes nothing.
  if (!lockSettings(model)) {
    std::fprintf(stderr, "Settings not loaded from %s: another load or save kept them for 10 s\n",
                 path ? path : "");
    return false;
  }
  model.settingsLoading = true;
  if (model.passFlags) model.passFlags->settingsLoading = true;
  // Gives a running enable pass up to about 100 ms to finish, in steps of 1 ms, and then goes on
  // whether or not it has.
  for (int i = 0; i < 100 && model.enablePassBusy.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  SettingsMap map;
  PresetStore* store = presetStoreOf(model);
  const BuiltInPresets* builtIns = store ? store->builtIns : programBuiltInPresets;
  bool result = false;
  const bool parsed = builtIn ? parseSettingsText(true, path, map, false, builtIns)
                              : readFileForLoad(model, path, source, map);
  if (parsed) {
    // The window's passes read the values the load writes: they are
    // written under the pass lock, taken after the settings lock as a save
    // takes it. Without it within its second the load goes ahead, as a
    // save does: a load asked for must happen.
    const bool passes = lockPasses(model);
    int applied = 0;
    // The guard answers whether the call ran to its end. Either way control comes back here, so
    // the pass lock, both loading flags and the settings lock are released below.
    bool finished = runGuarded("LoadQls", [&] {
      applied = applySettings(model, builtIn, map, scope, flag, path, view, source);
    });
    if (passes) model.passMutex.unlock();
    result = finished && applied != 0;
  } else if (scope == ID_SAVE_TOTALINI) {
    // Nothing could be loaded for the whole settings, so the menu goes back to its first place; a
    // preset that fails leaves the menu where it was.
    loadText(model, PARAM_NavMenu_Location, "0");
  }

  // Both flags are cleared while the settings lock is still held; after the unlock, another load
  // may have set them for itself.
  if (model.passFlags) model.passFlags->settingsLoading = false;
  model.settingsLoading = false;
  model.settingsMutex.unlock();
  return result;
}

bool loadPresetSettings(Model& model, bool builtIn, const char* path, int32_t view) {
  const bool loaded = loadSettings(model, builtIn, path, ID_SAVE_SELECTED_SUBLEVELS, false, view);
  // The band histories of the two main multiband stages hold the dynamics
  // of the settings before: cleared after every load asked for, as the
  // load may have changed them however it ended.
  if (model.hooks.resetMultibandStates) model.hooks.resetMultibandStates(kMultibandResetPresetLoad);
  return loaded;
}

// Works in a fixed order: settle the pending mark, take the settings lock, build the text under
// the pass lock, keep a copy of damaged bytes, write, rescan, and report after the unlock. A false
// return means the file was not written; the mark is then set again, except when the save was
// skipped on purpose.
bool saveSettingsFile(Model& model, const char* path, int32_t scope, bool skipExcluded,
                      bool noRescan, int32_t view) {
  InstanceSession* session = model.session;
  // Only a save of the whole settings takes the due save's place: an export
  // or a preset written elsewhere leaves the settings file's own save due
  // (dropped, the changes made before it were lost at the next stop). For
  // those the flag is never stored back from a read of it: a change another
  // thread makes between the read and the store would be dropped.
  if (session) {
    // Done before the text is built and not after the write: a change that arrives during the save
    // marks the settings again and is not lost.
    if (scope == ID_SAVE_TOTALINI)
      session->postCommand(false);
    else if (session->autoSavePending.load())
      session->postCommand(true);
  }
  if (!lockSettings(model)) {
    std::fprintf(stderr, "Settings not saved to %s: another load or save kept them for 10 s\n",
                 path ? path : "");
    if (session) {
      session->autoSavePending = true;
      session->addErrorMessage("Settings could not be saved: they were busy for 10 s", 0);
    }
    return false;
  }
  const bool own = session != nullptr && isOwnSettingsFile(model, path);
  if (own && session->ownSettingsFile.savesSkipped()) {
    // The file may hold the station's settings behind a fault that passes,
    // or be another running program's: this run never replaces it. No
    // retry: nothing changes until a restart.
    const bool first = session->ownSettingsFile.skippedSaves++ == 0;
    // Put together while the settings lock is held, as a load may rewrite the state it is made
    // from.
    const std::string why = skipReason(session->ownSettingsFile, "it");
    model.settingsMutex.unlock();
    if (first)
      reportSettingsFile(
          session,
          "Settings not saved to " + std::string(path) + ": " + why + "; it is left as it is",
          kOwnFileSaveMessage);
    return false;
  }
  std::string text;
  {
    // The passes set the values, and whether an item is saved at all, on
    // the window's and the remote's threads under the pass lock: the text
    // is built under it too, so a save never holds half a pass. Order: the
    // settings lock, then the pass lock, as a load. Without the pass lock
    // within its second the save goes ahead: a change must reach the disk.
    const bool passes = lockPasses(model);
    buildSettingsText(model, text, scope, skipExcluded, view, false);
    if (passes) model.passMutex.unlock();
  }
  std::string copyProblem;
  // The copy must be on disk before safeWriteFile replaces the file. If it fails, the save is
  // given up and marked pending, so the damaged bytes remain where they are.
  if (own && session->ownSettingsFile.copyPending &&
      !copyDamagedFile(*session, path, copyProblem)) {
    model.settingsMutex.unlock();
    session->autoSavePending = true;
    reportSettingsFile(session, copyProblem, kOwnFileSaveMessage);
    return false;
  }
  // The whole settings file holds accounts and secrets: only its owner
  // reads it. Presets are shared with the group of the preset folder.
  const mode_t mode = scope == ID_SAVE_TOTALINI ? 0600 : 0640;
  SaveFailure failure;
  std::string linkTarget;
  bool written = safeWriteFile(path, text, mode, &failure, &linkTarget);
  if (written) reportLinkedSave(session, path, linkTarget);
  if (written && !noRescan) {
    // Lists a newly written preset. The store's own lock is taken inside the settings lock here
    // and in deletePresetFile; taking them the other way round could block both threads.
    if (PresetStore* store = presetStoreOf(model)) store->rescan(nullptr);
  }
  model.settingsMutex.unlock();
  // The change is not on disk: the next quiet period tries again.
  if (!written && session) session->autoSavePending = true;
  // The own file and other files have separate codes, so that a preset saved well does not
  // withdraw the message that the settings file failed.
  reportSave(session, path, written, failure, own ? kOwnFileSaveMessage : kOtherSaveMessage);
  return written;
}

void reportSave(InstanceSession* session, const char* path, bool written,
                const SaveFailure& failure, int32_t code) {
  if (written) {
    // A save that works takes back the failure message an earlier one left under the same code.
    if (session != nullptr) session->withdrawErrorMessage(code);
    return;
  }
  reportSettingsFile(session,
                     "Could not save settings file " + std::string(path ? path : "") + " at step " +
                         failure.step + ": " + failure.reason,
                     code);
}

bool writeSettingsText(InstanceSession* session, const char* path, std::string_view text,
                       mode_t mode) {
  // Takes no settings lock and does not touch the pending mark: the text is already complete, and
  // the file is not the instance's own.
  SaveFailure failure;
  std::string linkTarget;
  bool written = safeWriteFile(path, text, mode, &failure, &linkTarget);
  if (written) reportLinkedSave(session, path, linkTarget);
  reportSave(session, path, written, failure, kOtherSaveMessage);
  return written;
}

void reportSkippedSaves(InstanceSession& session) {
  const OwnSettingsFileState& state = session.ownSettingsFile;
  if (!state.savesSkipped() || state.skippedSaves == 0) return;
  // For an unreadable file the path that was really read is named, which need not be the one asked
  // for.
  const std::string file =
      state.unreadable ? state.readPath
                       : (session.processing ? session.processing->settingsPath : std::string());
  reportSettingsFile(&session,
                     std::to_string(state.skippedSaves) +
                         (state.skippedSaves == 1 ? " save" : " saves") +
                         " of the settings skipped in this run: " + file + " " +
                         skipReason(state, "") + "; the changes of this run are not saved",
                     kOwnFileSaveMessage);
}

// Fills the entry from the text's preset info; on false the entry keeps what it had. `model` may
// be null, which here only means that messages go to standard error.
bool loadPresetInfo(Model* model, bool builtIn, PresetEntry& entry, PresetStore* store) {
  SettingsMap map;
  const BuiltInPresets* builtIns = store ? store->builtIns : programBuiltInPresets;
  if (builtIn) {
    if (!parseSettingsText(true, entry.path.c_str(), map, true, builtIns)) return false;
  } else {
    // A file is read once, when the folder first shows it: one that cannot
    // be read says so then, as a load of it would, and stays listed
    // without its name and description.
    SettingsFileRead read = readSettingsFile(entry.path.c_str());
    if (read.result == SettingsReadResult::Unreadable)
      reportSettingsFile(model ? model->session : nullptr,
                         "Preset " + read.readPath + " could not be read (" + read.reason +
                             "): listed without its name and description",
                         0);
    // A missing file ends here without a message, while an unreadable one has just been reported.
    if (read.result != SettingsReadResult::Read) return false;
    parseSettingsBuffer(read.text, false, map);
  }
  readPresetInfo(model, entry.path, map, entry, builtIn);
  return true;
}

// Exports the preset's own text and not the model's values: the model only tells which keys belong
// to which item. Keys that no item knows, and items outside the scope, pass through unchanged
// unless they are guarded.
bool exportPreset(Model& model, PresetEntry& entry, int32_t category, const char* target,
                  int32_t view) {
  SettingsMap map;
  PresetStore* store = presetStoreOf(model);
  const BuiltInPresets* builtIns = store ? store->builtIns : programBuiltInPresets;
  if (!parseSettingsText(entry.builtIn, entry.path.c_str(), map, false, builtIns)) return false;
  int32_t scope = Parameter::mapKindToGuiIndex(category);
  IndexRange range = settingsScopeRange(model, scope);
  SettingsMap::Section& info = map.emplaceSection(kPresetInfo);
  const bool selection = scope == ID_SAVE_SELECTED_SUBLEVELS && view >= 0;
  PageSelectionTree* tree = treeOf(model);
  bool skip = false;
  const auto area = std::make_unique<SettingTextArea>();
  // Guarded keys never leave with an export, whatever the preset held.
  for (int32_t i = 0; i < model.count(); ++i) {
    // The walk covers the whole model, because guarded keys have to be removed outside the
    // exported range too.
    Parameter* p = model.at(i);
    bool inRange = i >= range.begin && i < range.end;
    if (inRange && selection && p->kind == TYPE_SUBLEVEL) {
      skip = tree != nullptr && tree->writeContainsKeys(view, static_cast<PSubLevel*>(p), info);
      continue;
    }
    if (!p->isSaved()) continue;
    // An item is removed if it is guarded, or if it lies in the range and its page is not chosen
    // or it is not saved for this view.
    bool drop = p->guarded || (inRange && (skip || !p->savedForView(view)));
    if (!drop) continue;
    std::string section = p->sectionName();
    for (int v = 0; v < p->valueCount(); ++v) {
      // A value without a text has no key of its own to remove.
      if (p->settingValueText(v, 0, *area) == nullptr) continue;
      map.eraseKey(section, p->entryName(v));
    }
  }
  std::string text;
  writeIniText(map, text);
  return writeSettingsText(model.session, target, text, 0640);
}

// Rewrites the name, author and description of a preset file and keeps its other keys as parsed.
// True means the file now holds these texts, also when it already did.
bool updatePresetFileInfo(PresetEntry& entry, PresetStore& store) {
  SettingsMap map;
  // A damaged file is rewritten from what its parse kept: its bytes are
  // kept in a dated copy first, as the own file's are.
  SettingsFileRead read;
  SettingsProblems problems;
  if (entry.builtIn) {
    if (!parseSettingsText(true, entry.path.c_str(), map, false, store.builtIns)) return false;
  } else {
    read = readSettingsFile(entry.path.c_str());
    if (read.result != SettingsReadResult::Read) {
      if (read.result == SettingsReadResult::Unreadable)
        reportSettingsFile(
            store.owner,
            "Preset info not saved: " + read.readPath + " could not be read (" + read.reason + ")",
            kOtherSaveMessage);
      return false;
    }
    parseSettingsBuffer(read.text, false, map, &problems);
    if (problems.settings == 0) {
      reportSettingsFile(store.owner,
                         "Preset info not saved: " + read.readPath + " is not a settings file (" +
                             problemSummary(problems) + ")",
                         kOtherSaveMessage);
      return false;
    }
  }
  std::string description = entry.description;
  // The map holds the description in its escaped form, so the entry's text is escaped before it is
  // compared or stored.
  escapeSettingsText(description);
  // Nothing to change: the file is not rewritten, and a built-in preset succeeds this way too.
  if (map.get(kPresetInfo, "Name", "") == entry.name &&
      map.get(kPresetInfo, "Author", "") == entry.author &&
      map.get(kPresetInfo, "Description", "") == description)
    return true;
  SettingsMap::Section& info = map.emplaceSection(kPresetInfo);
  info["Name"] = entry.name;
  info["Author"] = entry.author;
  info["Description"] = description;
  std::string text;
  writeIniText(map, text);
  std::string copyProblem;
  // The rewrite holds only what the parse understood, so with any problem counted the bytes just
  // read are copied first; without that copy nothing is written.
  if (problems.count > 0 && !keepDamagedCopy(entry.path.c_str(), read.text, copyProblem)) {
    reportSettingsFile(store.owner, copyProblem, kOtherSaveMessage);
    return false;
  }
  // A built-in text has no file to write, so changed texts for it end in a rescan and false.
  bool written = !entry.builtIn && writeSettingsText(store.owner, entry.path.c_str(), text, 0640);
  if (written)
    store.markPresetMenuChanged(false);
  else
    store.rescan(nullptr);
  return written;
}

bool deletePresetFile(Model& model, PresetEntry& entry) {
  if (!lockSettings(model)) {
    std::fputs("Preset not deleted: another load or save kept the settings for 10 s\n", stderr);
    return false;
  }
  std::string path = entry.path;
  std::string backup = path + ".bak";
  struct stat st;
  std::string reason;
  // A file that is already gone is no failure: the rescan below drops it from the list, and the
  // function can still return true.
  if (entry.builtIn || stat(path.c_str(), &st) != 0) {
    std::fputs("Deleted file already did not exist anymore\n", stderr);
  } else if (!replaceableBySave(backup, reason)) {
    // The deleted preset becomes its ".bak": a folder or device there is
    // never removed for it.
    reportSettingsFile(model.session, "Preset " + path + " not deleted: " + reason, 0);
    model.settingsMutex.unlock();
    return false;
  } else {
    // Makes room for the new backup, so one earlier deletion is kept at most. Its result is not
    // looked at; the rename decides whether the preset counts as deleted.
    unlink(backup.c_str());
    if (rename(path.c_str(), backup.c_str()) != 0) {
      model.settingsMutex.unlock();
      return false;
    }
  }
  PresetStore* store = presetStoreOf(model);
  // The rescan looks for the same path again: null means the entry has left the list, and that is
  // the answer given. Without a store there is no list to check and the answer is true.
  PresetEntry* still = store ? store->rescan(path.c_str()) : nullptr;
  model.settingsMutex.unlock();
  return still == nullptr;
}

}  // namespace quillon
