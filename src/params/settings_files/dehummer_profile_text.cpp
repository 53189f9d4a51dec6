/*
 * Carries learned dehummer profiles between the running processing, the shared DehummerProfiles
 * store and the text of a settings map. Collecting copies what the dehummer blocks hold into the
 * store; writing turns the store into sections; reading fills the store from such sections again.
 * Writer and reader build their section and key names with the same helpers, so a change there
 * affects both directions and stops earlier texts from being found. Collecting and reading change
 * profiles only between beginWrite and endWrite.
 */
#include "params/settings_files/dehummer_profile_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "blocks/restoration/dehummer.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/frame_work.h"
#include "runtime/common_base.h"
#include "settings/settings_text.h"

namespace quillon {

namespace {

// Indexed like the path pointers in collectDehummerProfiles, and part of the section names in the
// text, so order and spelling both matter.
constexpr const char* kPathNames[2] = {"Normal", "Low Latency Monitoring"};

// "PNR <path>" for the main dehummer, "PNR MIC <path>" for the microphone's.
std::string headSection(bool mic, int32_t path) {
  return std::string(mic ? "PNR MIC " : "PNR ") + kPathNames[path];
}

// Channels count from 1 in the text and from 0 in the arrays: (true, 0, 2) gives "PNR MIC Normal
// channel 2".
std::string channelSection(bool mic, int32_t path, int32_t channel) {
  return headSection(mic, path) + " channel " + std::to_string(channel);
}

// The bin is right-aligned to four places, so bin 12 of "Min" has three spaces before the 12. The
// reader looks up exactly this spelling.
std::string binKey(const char* name, int32_t bin) {
  char key[16];
  std::snprintf(key, sizeof key, "%s %4d", name, bin);
  return key;
}

std::string number(double v, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// A missing key and text that is no number both give 0; the callers then reject or clamp it.
int32_t readInt(const SettingsMap& map, const std::string& section, const char* key) {
  return static_cast<int32_t>(std::strtol(map.get(section, key, "0"), nullptr, 10));
}

// The highest bin a profile of this block size has (its Nyquist bin).
int32_t lastBin(int32_t blockSize) { return blockSize / 2; }

// A statistic of bin magnitudes: finite and not negative, else 0 (nothing
// subtracted there).
float readStatistic(const SettingsMap& map, const std::string& section, const std::string& key) {
  const float v = std::strtof(map.get(section, key, "0"), nullptr);
  return std::isfinite(v) && v > 0.0f ? v : 0.0f;
}

bool anyProfileHeld(const DehummerProfiles& profiles) {
  for (bool mic : {false, true})
    for (int32_t p = 0; p < 2; ++p)
      if (profiles.of(mic, p).frameSize > 0) return true;
  return false;
}

}  // namespace

// A path without chains, or whose block gives no profile, keeps what the store already held. The
// result therefore tells whether the store holds any profile, not whether this call copied one.
bool collectDehummerProfiles(CommonBase& processing) {
  DehummerProfiles* profiles = processing.dehummerProfiles;
  if (!profiles) return false;
  FrameWork* paths[2] = {processing.normalPath, processing.lowLatencyPath};
  DehummerProfile* copy = new DehummerProfile();
  for (bool mic : {false, true}) {
    for (int32_t p = 0; p < 2; ++p) {
      FrameWork* fw = paths[p];
      if (!fw || !fw->chains || !fw->chains->stages) continue;
      auto* block = dynamic_cast<Dehummer*>(
          fw->chains->stages->slots[mic ? kSlotMicDehummer : kSlotDehummer]);
      // Copying into a private profile first means a refused copy never opens a write, and the
      // write spans just one assignment.
      if (!block || !block->copyProfile(*copy)) continue;
      profiles->beginWrite();
      profiles->of(mic, p) = *copy;
      profiles->endWrite();
    }
  }
  delete copy;
  profiles->present = anyProfileHeld(*profiles) ? 1 : 0;
  return profiles->present != 0;
}

void writeDehummerProfileText(const DehummerProfiles& profiles, SettingsMap& map) {
  if (!profiles.present) return;
  bool micHeld = false;
  for (int32_t p = 0; p < 2; ++p) micHeld = micHeld || profiles.microphone[p].frameSize > 0;
  for (bool mic : {false, true}) {
    // The microphone's sections only when it learned something.
    if (mic && !micHeld) continue;
    for (int32_t p = 0; p < 2; ++p) {
      const DehummerProfile& d = profiles.of(mic, p);
      SettingsMap::Section& head = map.emplaceSection(headSection(mic, p));
      // Written even when it is 0: reading that back empties the path's profile.
      head["Block size"] = std::to_string(d.frameSize);
      if (d.frameSize <= 0) continue;
      head["Overlap"] = std::to_string(d.overlap);
      head["Channels"] = std::to_string(d.channels);
      if (d.rate != 0) head["Samplerate"] = std::to_string(d.rate);
      // Bin 0 and the Nyquist bin both count: a block of 1024 has rows 0 to 512, provided the
      // arrays reach that far.
      const int32_t bins = std::min(lastBin(d.frameSize), DehummerProfile::kBins - 1);
      for (int32_t c = 0; c < std::min(d.channels, 2); ++c) {
        SettingsMap::Section& rows = map.emplaceSection(channelSection(mic, p, c + 1));
        for (int32_t b = 0; b <= bins; ++b) {
          rows[binKey("Min", b)] = number(d.minimum[c][b], "%f");
          rows[binKey("Avg", b)] = number(d.average[c][b], "%f");
          rows[binKey("Sig", b)] = number(d.deviation[c][b], "%f");
        }
      }
    }
  }
}

// Missing main sections read as block size 0 and clear those profiles, unlike missing microphone
// sections. If just one microphone path has a section, the other is cleared.
void readDehummerProfileText(const SettingsMap& map, DehummerProfiles& profiles) {
  DehummerProfile* read = new DehummerProfile();
  profiles.beginWrite();
  for (bool mic : {false, true}) {
    // A file without the microphone's sections leaves its profiles alone.
    if (mic && !map.hasSection(headSection(true, 0)) && !map.hasSection(headSection(true, 1)))
      continue;
    for (int32_t p = 0; p < 2; ++p) {
      *read = DehummerProfile{};
      const std::string section = headSection(mic, p);
      const int32_t size = readInt(map, section, "Block size");
      // Only sizes the profile can hold: a power of two whose bins fit.
      const bool usable =
          size >= 32 && (size & (size - 1)) == 0 && lastBin(size) < DehummerProfile::kBins;
      // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 96 & 95 is 64 and
      // is refused. A refused size leaves the profile empty, and that empty profile is still
      // stored below.
      if (usable) {
        read->frameSize = size;
        // Kept below the block size, so size minus overlap is at least 1.
        read->overlap = std::clamp(readInt(map, section, "Overlap"), 0, size - 1);
        read->channels = std::clamp(readInt(map, section, "Channels"), 1, 2);
        read->rate = std::max(readInt(map, section, "Samplerate"), 0);
        for (int32_t c = 0; c < read->channels; ++c) {
          const std::string rows = channelSection(mic, p, c + 1);
          for (int32_t b = 0; b <= lastBin(size); ++b) {
            read->minimum[c][b] = readStatistic(map, rows, binKey("Min", b));
            read->average[c][b] = readStatistic(map, rows, binKey("Avg", b));
            read->deviation[c][b] = readStatistic(map, rows, binKey("Sig", b));
          }
        }
      }
      profiles.of(mic, p) = *read;
    }
    // Counts once per dehummer, after both its paths are stored, even if neither had a usable
    // size.
    ++(mic ? profiles.microphoneLoads : profiles.loads);
  }
  profiles.present = anyProfileHeld(profiles) ? 1 : 0;
  profiles.endWrite();
  delete read;
}

}  // namespace quillon
