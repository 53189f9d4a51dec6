/*
 * Checks how a sound card's facts become the names, label and valid flag of a list entry. Most
 * tests build scripted cards, hand them to describeSoundCard through the SoundCardSource interface
 * and compare the filled entry and error text, so no audio hardware is needed. Control passes from
 * there back into the scripted source, which answers the facts and rate questions and counts the
 * latter. Two tests work without a scripted source: one calls the name transliteration directly,
 * the other the process-wide list with indexes it does not hold.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_io/devices/sound_card_list.h"

namespace quillon {
namespace {

// A scripted card: its facts and which standard rates (bit i: 32, 44.1, 48,
// 88.2, 96, 128, 176.4, 192 kHz) each direction opens at.
struct ScriptedCard {
  SoundCardFacts facts;
  uint32_t inputRates = 0;
  uint32_t outputRates = 0;
  // False makes facts() fail, as for a card whose information cannot be read.
  bool readable = true;
  // True makes the first rate question throw, which is after the facts have been read
  // successfully.
  bool throws = false;
};

class ScriptedCards : public SoundCardSource {
 public:
  explicit ScriptedCards(std::vector<ScriptedCard> cards) : cards_(std::move(cards)) {}
  int32_t deviceCount() const override { return static_cast<int32_t>(cards_.size()); }
  // The index goes straight into the vector, so a caller must have checked it against
  // deviceCount() first. The failure test relies on that when it asks for index 2 of two cards.
  bool facts(int32_t index, SoundCardFacts& out) const override {
    if (!cards_[index].readable) return false;
    out = cards_[index].facts;
    return true;
  }
  bool formatSupported(int32_t index, bool input, double rate) const override {
    const ScriptedCard& card = cards_[index];
    if (card.throws) throw std::runtime_error("driver");
    // Counted after the throw and before the lookup, so a rate outside the table counts as asked
    // too, though a throwing card counts nothing.
    ++asked;
    const double rates[8] = {32000, 44100, 48000, 88200, 96000, 128000, 176400, 192000};
    // Comparing doubles with == is exact here, since whole numbers of this size have no rounding.
    // Mask 0b00000110 therefore answers true for 44100 and 48000 and false for the rest.
    for (int i = 0; i < 8; ++i)
      if (rates[i] == rate) return ((input ? card.inputRates : card.outputRates) >> i) & 1u;
    return false;
  }
  // Mutable because formatSupported is const in the interface yet has to count its calls.
  mutable int asked = 0;

 private:
  std::vector<ScriptedCard> cards_;
};

ScriptedCard card(const char* name, int32_t type, const char* api, int32_t in, int32_t out,
                  uint32_t inRates, uint32_t outRates) {
  ScriptedCard c;
  // Only the pointer is kept, so the name must outlive the card and every source holding a copy of
  // it.
  c.facts.name = name;
  c.facts.hostApiType = type;
  c.facts.hostApiName = api;
  c.facts.maxInputChannels = in;
  c.facts.maxOutputChannels = out;
  c.inputRates = inRates;
  c.outputRates = outRates;
  return c;
}

TEST(SoundCardList, LabelsStateHostApiAndAcceptedRates) {
  constexpr uint32_t k48 = 1u << 2;
  struct Case {
    ScriptedCard card;
    // The display name keeps the card's name whole, including a trailing " - Output", and carries
    // no rates.
    const char* display;
    // The label drops one trailing " - Input" or " - Output", so "Mic - Input - Input" keeps its
    // first. Three or more neighbouring rates shrink to a range while two stay listed: mask
    // 0b11100011 has bits 0, 1, 5, 6 and 7, giving "32, 44.1, 128 - 192". When all eight are
    // accepted the list is left out.
    const char* label;
    bool valid;
  } cases[] = {
      {card("system", 12, "JACK Audio Connection Kit", 2, 2, k48, k48),
       "system (JACK Audio Connection Kit)", "system (JACK Audio Connection Kit 48 kHz)", true},
      // Input and output answers are combined.
      {card("Duo", 16, "PulseAudio", 2, 2, 0b00000110, 0b00010000), "Duo (PulseAudio)",
       "Duo (PulseAudio 44.1, 48, 96 kHz)", true},
      {card("Studio", 16, "PulseAudio", 0, 2, 0, 0b00011100), "Studio (PulseAudio)",
       "Studio (PulseAudio 48 - 96 kHz)", true},
      {card("Gaps", 16, "PulseAudio", 2, 0, 0b10101001, 0), "Gaps (PulseAudio)",
       "Gaps (PulseAudio 32, 88.2, 128, 192 kHz)", true},
      {card("Two runs", 16, "PulseAudio", 2, 0, 0b11100011, 0), "Two runs (PulseAudio)",
       "Two runs (PulseAudio 32, 44.1, 128 - 192 kHz)", true},
      {card("Every rate", 16, "PulseAudio", 2, 0, 0xFF, 0), "Every rate (PulseAudio)",
       "Every rate (PulseAudio)", true},
      {card("Dead", 16, "PulseAudio", 2, 2, 0, 0), "Dead (PulseAudio)",
       "Dead (PulseAudio (UNSUPPORTED)", false},
      // ALSA never asks: every rate counts as accepted, so no rate list.
      {card("HDA Intel PCH: ALC - Output", 8, "ALSA", 0, 2, 0, 0),
       "HDA Intel PCH: ALC - Output (ALSA)", "HDA Intel PCH: ALC (ALSA)", true},
      {card("Mic - Input - Input", 8, "ALSA", 2, 0, 0, 0), "Mic - Input - Input (ALSA)",
       "Mic - Input (ALSA)", true},
      // A device without channels accepts nothing, even on ALSA.
      {card("Empty", 8, "ALSA", 0, 0, 0, 0), "Empty (ALSA)", "Empty (ALSA (UNSUPPORTED)", false},
      // Host APIs with their own names; the two oldest never list rates.
      {card("Speakers", 1, "Windows DirectSound", 0, 2, 0, 0b100), "Speakers (DirectSound)",
       "Speakers (DirectSound)", true},
      {card("Speakers", 2, "MME", 0, 2, 0, 0b100), "Speakers", "Speakers (MME)", true},
      {card("Line", 11, "Windows WDM-KS", 2, 0, 0b100, 0), "Line (Kernel Streaming)",
       "Line (Kernel Streaming 48 kHz)", true},
      {card("Line", 13, "Windows WASAPI", 2, 0, 0b100, 0), "Line (WASAPI)", "Line (WASAPI 48 kHz)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedCards cards({c.card});
    SoundCardInfo entry;
    // Filled beforehand to show that a description that completes clears old text. This holds for
    // the unsupported cards as well: they end up invalid, but that is not an error.
    char error[kSoundCardErrorTextSize] = "stale";
    describeSoundCard(cards, 0, entry, error);
    EXPECT_STREQ(entry.displayName, c.display);
    EXPECT_STREQ(entry.label, c.label);
    EXPECT_STREQ(entry.deviceName, c.card.facts.name);
    EXPECT_EQ(entry.valid, c.valid);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(entry.hostApiType, c.card.facts.hostApiType);
    EXPECT_EQ(entry.maxInputChannels, c.card.facts.maxInputChannels);
    EXPECT_EQ(entry.maxOutputChannels, c.card.facts.maxOutputChannels);
  }
}

TEST(SoundCardList, OnlyTheDirectionsACardHasAreAsked) {
  // The input mask accepts all eight rates although the card has no input channels. If that side
  // were asked, the count would be 16 and the entry valid.
  ScriptedCards cards({card("Out", 16, "PulseAudio", 0, 2, 0xFF, 0)});
  SoundCardInfo entry;
  // A null error pointer is accepted when the caller does not want the text.
  describeSoundCard(cards, 0, entry, nullptr);
  EXPECT_EQ(cards.asked, 8);  // eight rates, output side only
  EXPECT_FALSE(entry.valid);  // the input answers never count
}

TEST(SoundCardList, LatenciesAreCopied) {
  ScriptedCard c = card("x", 8, "ALSA", 2, 2, 0, 0);
  // Four different values, so that a swap of low and high or of input and output would show.
  c.facts.defaultLowInputLatency = 0.005;
  c.facts.defaultLowOutputLatency = 0.006;
  c.facts.defaultHighInputLatency = 0.04;
  c.facts.defaultHighOutputLatency = 0.05;
  ScriptedCards cards({c});
  SoundCardInfo entry;
  describeSoundCard(cards, 0, entry, nullptr);
  EXPECT_EQ(entry.defaultLowInputLatency, 0.005);
  EXPECT_EQ(entry.defaultLowOutputLatency, 0.006);
  EXPECT_EQ(entry.defaultHighInputLatency, 0.04);
  EXPECT_EQ(entry.defaultHighOutputLatency, 0.05);
}

TEST(SoundCardList, FailuresLeaveAnInvalidEntryWithTheirText) {
  ScriptedCard unreadable = card("gone", 8, "ALSA", 2, 2, 0, 0);
  unreadable.readable = false;
  // Not an ALSA card, because ALSA cards are never asked about rates and the throw would not be
  // reached.
  ScriptedCard throwing = card("odd", 16, "PulseAudio", 2, 2, 0, 0);
  throwing.throws = true;
  ScriptedCards cards({unreadable, throwing});
  struct Case {
    // Index 2 is one past the two cards, 0 fails while reading facts, and 1 throws during the rate
    // questions.
    int32_t index;
    const char* names;
    const char* error;
  } cases[] = {
      {2, "Error: Invalid DeviceID", "Error: Invalid DeviceID"},
      {0, "Error - could not read sound card information!",
       "Error - could not read sound card information!"},
      {1, "Error!", "Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    SoundCardInfo entry;
    // The entry starts out looking valid and labelled, so the checks prove that a failure
    // overwrites what an earlier description left.
    std::strcpy(entry.label, "old");
    entry.valid = true;
    char error[kSoundCardErrorTextSize] = {};
    // The exception must not escape. For the throwing card even the name already read, "odd",
    // gives way to "Error!", and the exception's own text "driver" is not passed on.
    describeSoundCard(cards, c.index, entry, error);
    EXPECT_STREQ(error, c.error);
    EXPECT_STREQ(entry.displayName, c.names);
    EXPECT_STREQ(entry.deviceName, c.names);
    EXPECT_STREQ(entry.label, c.names);
    EXPECT_FALSE(entry.valid);
  }
}

TEST(SoundCardList, TransliterationReplacesTheTwoPairsAndDropsOtherLeadBytes) {
  struct Case {
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: "\xC5bc" in one piece would not be the byte C5 followed by "bc".
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"Mi\xC5\x2C"
       "o\xC5\x3E",
       "Milos"},
      {"a\xC5"
       "bc",
       "abc"},
      {"end\xC5", "end"},
  };
  // In the first pair case C5 2C becomes "l" and C5 3E becomes "s". Before any other byte only the
  // C5 goes and the next byte stays, and a C5 at the very end must not make the routine read past
  // the terminator.
  for (const Case& c : cases) {
    char out[256];
    transliterateDeviceName(out, c.in.c_str());
    EXPECT_EQ(std::string(out), c.out);
  }
  // A name longer than 255 bytes is cut there and still terminated.
  std::string longName(400, 'x');
  char out[256];
  // Without zeros in the buffer, a missing terminator cannot pass unnoticed: 255 characters plus
  // the terminator fill all 256 bytes.
  std::memset(out, 'y', sizeof out);
  transliterateDeviceName(out, longName.c_str());
  EXPECT_EQ(std::strlen(out), 255u);
}

TEST(SoundCardList, LongNamesAreCutToTheirFields) {
  std::string longName(300, 'n');
  // Rate mask 4 is bit 2, 48 kHz, which keeps the entry valid so that only the length is under
  // test.
  ScriptedCards cards({card(longName.c_str(), 12, "JACK Audio Connection Kit", 2, 2, 4, 4)});
  SoundCardInfo entry;
  describeSoundCard(cards, 0, entry, nullptr);
  EXPECT_EQ(std::strlen(entry.deviceName), 256u);
  // The name alone fills the field, so the host API suffix is cut off entirely.
  EXPECT_EQ(std::strlen(entry.displayName), 256u);
  EXPECT_LE(std::strlen(entry.label), 256u);
  EXPECT_TRUE(entry.valid);
}

TEST(SoundCardList, IndexesOutsideTheListAreIgnored) {
  char error[kSoundCardErrorTextSize] = "untouched";
  // Unlike describeSoundCard, which reports a bad index in the error text, this call returns
  // without writing to it.
  enumerateSoundCards(1024, error);
  enumerateSoundCards(-1, error);
  EXPECT_STREQ(error, "untouched");
  // Reading outside the list yields an entry with host API type 0 instead of touching memory
  // beyond it.
  EXPECT_EQ(soundCardEntry(1024).hostApiType, 0);
}

}  // namespace
}  // namespace quillon
