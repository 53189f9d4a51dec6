/*
 * Checks how captioned widgets answer setFocusable(text, active): which matches it marks in the
 * caption and what it leaves in the focusable flag. SearchMarkingWorld makes a slider, a group
 * panel and a labelled button with the same caption, and one table of cases runs against each
 * kind. A run starts with an old mark on the caption and the flag opposite to its expected value,
 * so a call that does nothing fails.
 */
#include "gui/toolkit/search_marking.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/group_panel.h"
#include "gui/toolkit/slider.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::TextWorld;

// The captioned widget kinds that take the settings search through their
// own setFocusable: each made with a caption reading "Mix gain".
struct Captioned {
  std::unique_ptr<Widget> widget;
  TextWidget* caption = nullptr;
};

struct SearchMarkingWorld : TextWorld {
  SearchMarkingWorld() : model(new Model(&session)) {
    session.model = model.get();
    installGlyphPagePainter();
    gain = new PFloat(model.get(), 8, 8, -10.0f, 10.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1, TYPE_FLOAT, 1,
                      "Key", nullptr, nullptr, "Gain", "%.1f dB", 0, 0);
    gain->finishConstruction();
    model->addItem(gain, model->count());
  }
  Captioned slider() {
    auto s =
        std::make_unique<Slider>(&context, U"Mix gain", true, static_cast<ValueFormatter*>(gain),
                                 static_cast<ControlInterface*>(gain));
    // Read before the return, whose first initializer moves s away and leaves it null.
    TextWidget* caption = s->caption.get();
    return {std::move(s), caption};
  }
  Captioned group() {
    auto g = std::make_unique<GroupPanel>(&context, nullptr, U"Mix gain", 0, std::string{}, false,
                                          0, nullptr);
    TextWidget* caption = g->caption.get();
    return {std::move(g), caption};
  }
  // The constructor takes no caption here, so setLabel supplies one and its text is set
  // afterwards.
  Captioned button() {
    auto b = std::make_unique<LabeledButton>(&context, ClickAction{}, 0);
    TextWidget* caption = b->setLabel(3, 3);
    caption->setText(U"Mix gain");
    return {std::move(b), caption};
  }

  // Declared before model, which is built with its address and destroyed first.
  InstanceSession session;
  std::unique_ptr<Model> model;
  PFloat* gain = nullptr;
};

TEST(SearchMarking, CaptionedWidgetsMarkMatchesAndFollowTheSearch) {
  struct Case {
    const char* what;
    const char* text;
    bool active;
    int32_t current;  // index of the old mark {0, 3} kept as the current one, or -1
    std::vector<HighlightRange> marks;
    bool focusable;
  };
  // Ranges are half-open indexes into "Mix gain": g stands at 4, so "gain" gives {4, 8}, and i at
  // 1 and 6 gives {1, 2} and {6, 7}. The old mark {0, 3} over "Mix" stays only while it is the
  // current one. Being focusable takes an active search with some text, not a match.
  const Case cases[] = {
      {"match", "gain", true, -1, {{4, 8}}, true},
      {"every non-overlapping match", "i", true, -1, {{1, 2}, {6, 7}}, true},
      {"no match still focusable", "zz", true, -1, {}, true},
      {"empty text with the search active", "", true, -1, {}, false},
      {"inactive search", "gain", false, -1, {}, false},
      {"current mark survives", "gain", true, 0, {{0, 3}, {4, 8}}, true},
      {"current mark survives an empty text", "", true, 0, {{0, 3}}, false},
  };
  using Maker = Captioned (SearchMarkingWorld::*)();
  const std::pair<const char*, Maker> kinds[] = {
      {"slider", &SearchMarkingWorld::slider},
      {"group panel", &SearchMarkingWorld::group},
      {"labelled button", &SearchMarkingWorld::button},
  };
  for (const auto& [kind, make] : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.what);
      SearchMarkingWorld w;
      Captioned made = (w.*make)();
      ASSERT_NE(made.caption, nullptr);
      made.caption->addHighlight({0, 3});
      // Index 0 names the mark just added; with -1 no mark is current and the call drops it.
      made.caption->currentHighlight = c.current;
      made.widget->focusable = c.focusable ? 0 : 1;  // the call must change it
      made.widget->setFocusable(c.text, c.active);
      EXPECT_EQ(made.caption->highlights, c.marks);
      EXPECT_EQ(made.widget->focusable, c.focusable ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace quillon
