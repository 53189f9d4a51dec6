#include <vector>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

class StreamingValueTest : public ValuePassTest {
 protected:
  void choose(int32_t id, int32_t value) { item<PEnum>(id)->setValue(value); }
  void toggle(int32_t id, bool on) { item<PBool>(id)->setValue(on ? 1 : 0); }
  bool available(int32_t id) { return in.model->getParam(id)->available; }
  // The ids of an output's items: the first output has the plain names,
  // outputs 2 to 8 the family members _0 .. _6.
  static int32_t of(int32_t first, int32_t family, int32_t output) {
    return output == 0 ? first : family + output - 1;
  }
};

// What an output offers by route, encoding and server type, in both passes.
TEST_F(StreamingValueTest, OutputsOfferTheirEncodingAndServerItems) {
  const struct {
    int32_t output, route, encoding, server;
    bool variable;
    // CodecFormat2, Mp3Bitrate, Mp3BitrateMax, AacType, VorbisQuality,
    // Samplerate, PATH, SCID, PASSWORD, PUBLIC
    std::vector<bool> offered;
  } cases[] = {
      {0, 0, 0, 0, false, {true, true, false, false, false, true, true, false, true, true}},
      {0, 0, 0, 2, true, {true, true, true, false, false, true, false, true, true, true}},
      // Routed past the built-in engine: legacy codec choice and sample rate,
      // Vorbis quality still follows the encoding.
      {0, 1, 1, 1, true, {false, false, false, false, true, true, false, false, false, false}},
      {0, 1, 3, 0, false, {false, false, false, false, false, true, true, false, true, false}},
      // Outputs 2 to 8 always use the built-in engine.
      {1, 1, 3, 1, false, {true, false, false, true, false, false, false, false, false, true}},
      {7, 0, 0, 2, true, {true, true, true, false, false, true, false, true, true, true}},
  };
  for (bool reverse : {false, true}) {
    for (const auto& c : cases) {
      int32_t k = c.output;
      choose(PARAM_STREAMOUTPUT_Via, c.route);
      choose(of(PARAM_STREAMOUTPUT_CodecFormat2, PARAM_STREAMOUTPUT_CodecFormat2_0, k), c.encoding);
      choose(of(PARAM_STREAMOUTPUT_Connection, PARAM_STREAMOUTPUT_Connection_0, k), c.server);
      toggle(of(PARAM_STREAMOUTPUT_Mp3BitrateVariable, PARAM_STREAMOUTPUT_Mp3BitrateVariable_0, k),
             c.variable);
      passB();
      if (reverse) passA();
      const int32_t ids[] = {
          of(PARAM_STREAMOUTPUT_CodecFormat2, PARAM_STREAMOUTPUT_CodecFormat2_0, k),
          of(PARAM_STREAMOUTPUT_Mp3Bitrate, PARAM_STREAMOUTPUT_Mp3Bitrate_0, k),
          of(PARAM_STREAMOUTPUT_Mp3BitrateMax, PARAM_STREAMOUTPUT_Mp3BitrateMax_0, k),
          of(PARAM_STREAMOUTPUT_AacType, PARAM_STREAMOUTPUT_AacType_0, k),
          of(PARAM_STREAMOUTPUT_VorbisQuality, PARAM_STREAMOUTPUT_VorbisQuality_0, k),
          of(PARAM_STREAMOUTPUT_Samplerate, PARAM_STREAMOUTPUT_Samplerate_0, k),
          of(PARAM_STREAMOUTPUT_PATH, PARAM_STREAMOUTPUT_PATH_0, k),
          of(PARAM_STREAMOUTPUT_SCID, PARAM_STREAMOUTPUT_SCID_0, k),
          of(PARAM_STREAMOUTPUT_PASSWORD, PARAM_STREAMOUTPUT_PASSWORD_0, k),
          of(PARAM_STREAMOUTPUT_PUBLIC, PARAM_STREAMOUTPUT_PUBLIC_0, k),
      };
      for (size_t n = 0; n < c.offered.size(); ++n) {
        if (k != 0 && (n == 0 || n == 9)) continue;  // no rule: the engine is always in use
        EXPECT_EQ(available(ids[n]), c.offered[n])
            << "output " << k << " item " << n << " pass A " << reverse;
      }
      if (k == 0) {
        EXPECT_EQ(available(PARAM_STREAMOUTPUT_CodecFormat), c.route == 1);
      }
      EXPECT_TRUE(available(of(PARAM_STREAMOUTPUT_IP, PARAM_STREAMOUTPUT_IP_0, k)));
    }
  }
}

// A typed text is offered while its file switch was off when the pass
// reached it, so switching to the file hides it from the next pass on.
TEST_F(StreamingValueTest, TrackMetadataFollowsItsSource) {
  toggle(PARAM_STREAMOUTPUT_DATAFROMFILE, true);
  toggle(PARAM_STREAMOUTPUT_TITLE_FROMFILE, true);
  passB();
  EXPECT_TRUE(available(PARAM_STREAMOUTPUT_TITLE_FROMFILE));
  EXPECT_TRUE(available(PARAM_STREAMOUTPUT_TITLE_FROMFILE_FROM));
  EXPECT_FALSE(available(PARAM_STREAMOUTPUT_TITLE));
  EXPECT_TRUE(available(PARAM_STREAMOUTPUT_ARTIST));
  EXPECT_FALSE(available(PARAM_STREAMOUTPUT_ARTIST_FROMFILE_UPTO));
  toggle(PARAM_STREAMOUTPUT_DATAFROMFILE, false);
  passB();
  EXPECT_FALSE(available(PARAM_STREAMOUTPUT_YEAR_FROMFILE));
}

TEST_F(StreamingValueTest, SongFromArtistAndTitleUnlessASongIsTyped) {
  auto* song = item<PString>(PARAM_STREAMOUTPUT_SONG);
  song->setText("");
  passB();
  EXPECT_TRUE(available(PARAM_STREAMOUTPUT_SONG_FROMARTISTTITLE));
  song->setText("Live from the studio");
  song->setEnabled(true);
  passB();
  ASSERT_TRUE(song->isActiveInView(-1));
  EXPECT_FALSE(available(PARAM_STREAMOUTPUT_SONG_FROMARTISTTITLE));
}

}  // namespace

}  // namespace quillon
