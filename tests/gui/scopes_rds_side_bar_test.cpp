#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/scopes/rds_widget.h"
#include "params/displays/analysers.h"
#include "params/texts/utf.h"
#include "processing/display/display_sources.h"
#include "scopes_world.h"

namespace quillon {
namespace {

using scopes_test::ScopesWorld;

std::string narrow(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The window's side bar carries the compact RDS form once the top bar is
// built; with the encoder running it shows the name the encoder sends now.
TEST(ScopesSignal, SideBarRdsNameShowsTheEncodersProgrammeName) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w(1280, 800);
  std::vector<float> silence(static_cast<size_t>(2 * 192000 * 12), 0.0f);
  int32_t refused = 0;
  ASSERT_TRUE(w.startWithFmOutput(silence,
                                  [&] {
                                    if (!w.program.setValue(PARAM_FM_Enabled, 1))
                                      refused = PARAM_FM_Enabled;
                                    // The encoder is on from the defaults: a set to the same value
                                    // reports no change.
                                    w.program.setValue(PARAM_FM_RdsEncoder, 1);
                                    // The side bar left of the pages.
                                    w.program.setValue(PARAM_NavMenu_Location, 1);
                                    if (!w.program.setText(NOSAVEPARAM_RdsPS, "QLTEST"))
                                      refused = NOSAVEPARAM_RdsPS;
                                    return refused == 0;
                                  }))
      << w.audioHost.error << " refused " << refused;
  PageController& c = *w.controller;
  c.buildTopBar(0, 0);
  auto* rds = dynamic_cast<RdsWidget*>(c.sideBar.rdsDisplay.get());
  ASSERT_NE(rds, nullptr) << "no RDS form in the side bar";
  EXPECT_TRUE(rds->compact);
  EXPECT_EQ(rds->parent, &c.sideBar.containerB);
  EXPECT_EQ(rds->parameter(), w.param(OUTPUT_FM_RDS_BOTH));
  Widget& root = *c.root;
  const bool shown = w.framesUntil(
      [&] {
        if (!root.attached) root.setAttached(true);
        root.constrainSize(Point{w.buffer.width(), w.buffer.height()});
        drawWidgetTree(root, w.buffer);
        // The name is always eight characters on air: blanks fill it.
        return rds->psText.text == U"QLTEST  ";
      },
      10.0);
  auto* item = static_cast<PRds*>(rds->parameter());
  bool ignored = false;
  const std::string sent = item->source != nullptr ? item->source->currentPs(&ignored) : "(none)";
  EXPECT_TRUE(shown) << "the name reads \"" << narrow(rds->psText.text)
                     << "\", the encoder sends \"" << sent << "\", mode " << item->rdsMode
                     << ", on screen " << (rds->offscreen == 0);
}

}  // namespace
}  // namespace quillon
