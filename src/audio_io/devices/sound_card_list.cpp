/*
 * Turns what PortAudio reports about a device index into a list entry with names, channel limits,
 * latencies and a label of accepted standard rates. enumerateSoundCards hands a PortAudio-backed
 * source to describeSoundCard, which fills a local entry, and the finished result alone is copied
 * into the shared list under the mutex. soundCardEntry and clearSoundCardList take the same mutex,
 * so a reader gets a whole entry, old or new. PortAudio has to be initialised before a listing;
 * reading or clearing the list does not call it.
 */
#include "audio_io/devices/sound_card_list.h"

#include <portaudio.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace quillon {

SoundCardInfo soundCardList[kSoundCardListSize];

namespace {

// Guards the copy into an entry against a reader's copy out of it; the
// PortAudio questions are asked outside it.
std::mutex soundCardListLock;

// The standard rates, bit i of a rate mask, with their label texts.
constexpr double kStandardRates[8] = {32000, 44100, 48000, 88200, 96000, 128000, 176400, 192000};
// Shares its index with kStandardRates, so the two arrays must change together: bit 2 is 48000 Hz
// and "48".
constexpr const char* kRateTexts[8] = {"32", "44.1", "48", "88.2", "96", "128", "176.4", "192"};
// One bit per standard rate, so it is also the largest mask; a smaller one means some rate is
// missing.
constexpr uint32_t kAllRates = 0xFF;

// Host API types with special names.
constexpr int32_t kDirectSound = 1;
constexpr int32_t kMme = 2;
// This type and kAlsa get their name from the library like others; they are listed here for the
// shortcut in sideRateMask.
constexpr int32_t kCoreAudio = 5;
constexpr int32_t kAlsa = 8;
constexpr int32_t kKernelStreaming = 11;
constexpr int32_t kWasapi = 13;

template <size_t N>
void copyTruncated(char (&destination)[N], const char* text) {
  // The "%s" keeps a percent sign in a driver name from being read as a format; longer text is cut
  // to N - 1 bytes and terminated.
  std::snprintf(destination, N, "%s", text);
}

template <size_t N>
void appendTruncated(char (&destination)[N], const char* text) {
  size_t used = std::strlen(destination);
  // The size left includes the terminator, so a long suffix is cut and a full buffer stays
  // unchanged.
  if (used + 1 < N) std::snprintf(destination + used, N - used, "%s", text);
}

// Removes the first occurrence of `part` from `text`.
void cutOut(char* text, const char* part) {
  char* at = std::strstr(text, part);
  if (at == nullptr) return;
  const size_t length = std::strlen(part);
  // Source and destination overlap, hence memmove; the + 1 brings the terminator along.
  std::memmove(at, at + length, std::strlen(at + length) + 1);
}

// Replaces the names and the valid flag only: channel counts and latencies already stored in the
// entry stay.
void failEntry(SoundCardInfo& entry, char* errorText, const char* names, const char* error) {
  copyTruncated(entry.displayName, names);
  copyTruncated(entry.deviceName, names);
  copyTruncated(entry.label, names);
  entry.valid = false;
  if (errorText != nullptr) std::snprintf(errorText, kSoundCardErrorTextSize, "%s", error);
}

uint32_t sideRateMask(const SoundCardSource& source, int32_t index, int32_t type, bool input) {
  // These two types are not probed, so their full mask is an assumption and not an answer from the
  // driver.
  if (type == kAlsa || type == kCoreAudio) return kAllRates;
  uint32_t mask = 0;
  for (int i = 0; i < 8; ++i)
    if (source.formatSupported(index, input, kStandardRates[i])) mask |= 1u << i;
  return mask;
}

// " 44.1, 48 - 96 kHz": runs of adjacent rates as first and last.
void appendRates(SoundCardInfo& entry, uint32_t mask) {
  bool first = true;
  for (int i = 0; i < 8;) {
    if ((mask & (1u << i)) == 0) {
      ++i;
      continue;
    }
    int last = i;
    while (last + 1 < 8 && (mask & (1u << (last + 1))) != 0) ++last;
    appendTruncated(entry.label, first ? " " : ", ");
    appendTruncated(entry.label, kRateTexts[i]);
    // Two neighbours are listed singly, three or more become a range. Mask 0x2E (bits 1, 2, 3 and
    // 5) gives " 44.1 - 88.2, 128 kHz".
    if (last == i + 1) {
      appendTruncated(entry.label, ", ");
      appendTruncated(entry.label, kRateTexts[last]);
    } else if (last > i + 1) {
      appendTruncated(entry.label, " - ");
      appendTruncated(entry.label, kRateTexts[last]);
    }
    first = false;
    i = last + 1;
  }
  appendTruncated(entry.label, " kHz");
}

}  // namespace

void describeSoundCard(const SoundCardSource& source, int32_t index, SoundCardInfo& entry,
                       char* errorText) {
  entry = SoundCardInfo{};
  if (errorText != nullptr) errorText[0] = '\0';
  // Pa_GetDeviceCount returns a negative error code on failure, so any index from 0 up ends here
  // too. A negative index is not caught; enumerateSoundCards filters it beforehand.
  if (index >= source.deviceCount()) {
    failEntry(entry, errorText, "Error: Invalid DeviceID", "Error: Invalid DeviceID");
    return;
  }
  SoundCardFacts facts;
  if (!source.facts(index, facts)) {
    failEntry(entry, errorText, "Error - could not read sound card information!",
              "Error - could not read sound card information!");
    return;
  }
  entry.hostApiType = facts.hostApiType;
  entry.defaultLowInputLatency = facts.defaultLowInputLatency;
  entry.defaultLowOutputLatency = facts.defaultLowOutputLatency;
  entry.defaultHighInputLatency = facts.defaultHighInputLatency;
  entry.defaultHighOutputLatency = facts.defaultHighOutputLatency;
  entry.maxInputChannels = facts.maxInputChannels;
  entry.maxOutputChannels = facts.maxOutputChannels;

  // Union of both directions: a rate that only the input accepts still counts for the whole card.
  // With no channels on either side the mask stays 0 and the entry is not valid.
  uint32_t mask = 0;
  try {
    if (facts.maxInputChannels > 0) mask |= sideRateMask(source, index, facts.hostApiType, true);
    if (facts.maxOutputChannels > 0) mask |= sideRateMask(source, index, facts.hostApiType, false);
  } catch (...) {
    failEntry(entry, errorText, "Error!", "Unknown error");
    return;
  }

  copyTruncated(entry.deviceName, facts.name);
  copyTruncated(entry.displayName, facts.name);
  // Only the label is cleaned; deviceName keeps the driver's bytes because a card is found again
  // by comparing them.
  transliterateDeviceName(entry.label, facts.name);
  cutOut(entry.label, " - Input");
  cutOut(entry.label, " - Output");

  const int32_t type = facts.hostApiType;
  // Each case leaves the label's bracket open so that the rates can follow inside it, while
  // displayName is closed at once. MME adds nothing to displayName, which then equals deviceName.
  switch (type) {
    case kDirectSound:
      appendTruncated(entry.displayName, " (DirectSound)");
      appendTruncated(entry.label, " (DirectSound");
      break;
    case kMme:
      appendTruncated(entry.label, " (MME");
      break;
    case kKernelStreaming:
      appendTruncated(entry.displayName, " (Kernel Streaming)");
      appendTruncated(entry.label, " (Kernel Streaming");
      break;
    case kWasapi:
      appendTruncated(entry.displayName, " (WASAPI)");
      appendTruncated(entry.label, " (WASAPI");
      break;
    default:
      appendTruncated(entry.displayName, " (");
      appendTruncated(entry.displayName, facts.hostApiName);
      appendTruncated(entry.displayName, ")");
      appendTruncated(entry.label, " (");
      appendTruncated(entry.label, facts.hostApiName);
      break;
  }
  // Rates are spelled out only when some are missing. A WASAPI card with mask 0x06 ends in "
  // (WASAPI 44.1, 48 kHz)", one with 0xFF in " (WASAPI)".
  if (mask != 0 && mask < kAllRates && type != kDirectSound && type != kMme)
    appendRates(entry, mask);
  appendTruncated(entry.label, mask != 0 ? ")" : " (UNSUPPORTED)");
  entry.valid = mask != 0;
}

namespace {

// The library's answers. PortAudio must be initialised.
class PortAudioCards : public SoundCardSource {
 public:
  int32_t deviceCount() const override { return Pa_GetDeviceCount(); }

  bool facts(int32_t index, SoundCardFacts& out) const override {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
    if (device == nullptr) return false;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(device->hostApi);
    if (api == nullptr) return false;
    // The text stays PortAudio's own and is only borrowed until describeSoundCard has copied it;
    // null becomes "" because it is later printed with "%s".
    out.name = device->name != nullptr ? device->name : "";
    out.hostApiType = static_cast<int32_t>(api->type);
    out.hostApiName = api->name != nullptr ? api->name : "";
    out.maxInputChannels = device->maxInputChannels;
    out.maxOutputChannels = device->maxOutputChannels;
    out.defaultLowInputLatency = device->defaultLowInputLatency;
    out.defaultLowOutputLatency = device->defaultLowOutputLatency;
    out.defaultHighInputLatency = device->defaultHighInputLatency;
    out.defaultHighOutputLatency = device->defaultHighOutputLatency;
    return true;
  }

  bool formatSupported(int32_t index, bool input, double rate) const override {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
    if (device == nullptr) return false;
    PaStreamParameters side{};
    side.device = index;
    // describeSoundCard asks only about a direction with channels, so this count is above 0.
    side.channelCount = input ? device->maxInputChannels : device->maxOutputChannels;
    side.sampleFormat = paFloat32;
    side.suggestedLatency =
        input ? device->defaultHighInputLatency : device->defaultHighOutputLatency;
    side.hostApiSpecificStreamInfo = nullptr;
    // The other direction is passed as null, which makes PortAudio judge this one alone.
    return Pa_IsFormatSupported(input ? &side : nullptr, input ? nullptr : &side, rate) ==
           paFormatIsSupported;
  }
};

}  // namespace

void transliterateDeviceName(char* destination, const char* source) {
  size_t out = 0;
  // Output never outgrows input, so at most 255 bytes are written and the terminator fits into
  // 256.
  for (size_t in = 0; in < 255 && source[in] != '\0'; ++in) {
    const unsigned char byte = static_cast<unsigned char>(source[in]);
    if (byte == 0xC5) {
      const unsigned char next = static_cast<unsigned char>(source[in + 1]);
      // A 0xC5 without a partner, at the end of the text or as the 255th byte, is dropped.
      if (next == '\0' || in + 1 >= 255) break;
      destination[out++] = next == 0x2C ? 'l' : next == 0x3E ? 's' : static_cast<char>(next);
      ++in;
      continue;
    }
    destination[out++] = static_cast<char>(byte);
  }
  destination[out] = '\0';
}

void enumerateSoundCards(int32_t index, char* errorText) {
  if (index < 0 || index >= kSoundCardListSize) return;
  SoundCardInfo entry;
  // Probing a driver can take long, so it fills a local entry first and readers wait only for the
  // copy below.
  describeSoundCard(PortAudioCards{}, index, entry, errorText);
  std::lock_guard<std::mutex> guard(soundCardListLock);
  soundCardList[index] = entry;
}

SoundCardInfo soundCardEntry(int32_t index) {
  if (index < 0 || index >= kSoundCardListSize) return SoundCardInfo{};
  std::lock_guard<std::mutex> guard(soundCardListLock);
  return soundCardList[index];
}

void clearSoundCardList() {
  std::lock_guard<std::mutex> guard(soundCardListLock);
  for (SoundCardInfo& entry : soundCardList) entry = SoundCardInfo{};
}

}  // namespace quillon
