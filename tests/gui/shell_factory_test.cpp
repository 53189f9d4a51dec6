#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "gui/shell/widget_factory.h"
#include "gui/widgets/bool_control.h"
#include "gui/widgets/bool_control_large.h"
#include "gui/widgets/bool_item.h"
#include "gui/widgets/bound_label.h"
#include "gui/widgets/numeric_slider.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"
#include "shell_world.h"
#include "widgets_bool_items.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

// A parameter of any kind, registered in the model (the base class shows
// nothing of its own, which is all the placeholder and the weights need).
Parameter* addPlainItem(Model& model, int32_t id, int32_t kind, const char* name) {
  auto* p = new Parameter(&model, 8, 8, id, kind, name);
  model.addItem(p, model.count());
  return p;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out += static_cast<char>(c < 0x80 ? c : '?');
  return out;
}

// The placeholder names the parameter by id and display name, or by its
// kind's name when the name is empty; kinds above 44 and below 0 get one.
TEST(WidgetFactory, PlaceholderNamesTheParameterOrItsKind) {
  ShellWorld w;
  struct Case {
    int32_t id;
    int32_t kind;
    const char* name;
    const char* shown;
  };
  for (const Case& c :
       {Case{500, TYPE_TSLXRECEIVER, "Receiver", "<Unimplemented widget #500: Receiver>"},
        Case{501, TYPE_TSLXRECEIVER, "", "<Unimplemented widget #501: TYPE_TSLXRECEIVER>"},
        Case{502, 45, "", "<Unimplemented widget #502: UNKNOWN>"},
        Case{503, 120, "Edited by hand", "<Unimplemented widget #503: Edited by hand>"},
        Case{504, -3, "", "<Unimplemented widget #504: UNKNOWN>"}}) {
    Parameter* p = addPlainItem(w.model(), c.id, c.kind, c.name);
    CellOptions cell;
    WidgetOptions options;
    std::unique_ptr<Widget> made = createWidget(&w.context, p, cell, options);
    auto* text = dynamic_cast<PlaceholderText*>(made.get());
    ASSERT_NE(text, nullptr) << c.id;
    EXPECT_EQ(utf8(text->text), c.shown);
    EXPECT_EQ(text->mode, kTextPlain);
    // The typed listener gives up a parameter it cannot show.
    const bool showable = c.kind >= 0 && c.kind < 45;
    EXPECT_EQ(text->parameter(), showable ? p : nullptr) << c.id;
    EXPECT_EQ(p->bound.load(), showable) << c.id;
    EXPECT_EQ(cell.weight, 0.0f) << c.id;
  }
}

// A weight the layout gives is kept; an unset one takes the kind's
// default (the compact spectrum and the mono two-channel meter their
// second one), or 0.
TEST(WidgetFactory, DefaultWeightsFillOnlyAnUnsetWeight) {
  ShellWorld w;
  struct Case {
    int32_t kind;
    float given;
    uint8_t compact;
    uint8_t mono;
    float expected;
  };
  int32_t id = 91000;
  for (const Case& c : {Case{TYPE_SPECTRUM, -1, 0, 0, 10}, Case{TYPE_SPECTRUM, -1, 1, 0, 5},
                        Case{TYPE_SPECTRUM, 2, 1, 0, 2}, Case{TYPE_DISPLAYTWO, -1, 0, 0, 1.5f},
                        Case{TYPE_DISPLAYTWO, -1, 0, 1, 1}, Case{TYPE_DISPLAYONE, -1, 1, 0, 1},
                        Case{TYPE_WAVE, -1, 0, 0, 15}, Case{TYPE_AZIMUTH, -1, 0, 0, 3},
                        Case{TYPE_PHASEROTATOR, -1, 0, 0, 3}, Case{TYPE_PRECLIP, -1, 0, 0, 0},
                        Case{TYPE_WAVE, 0, 0, 0, 0}}) {
    Parameter* p = addPlainItem(w.model(), id++, c.kind, "Display");
    CellOptions cell;
    cell.weight = c.given;
    cell.compact = c.compact;
    WidgetOptions options;
    options.mono = c.mono;
    std::unique_ptr<Widget> made = createWidget(&w.context, p, cell, options);
    EXPECT_EQ(cell.weight, c.expected) << c.kind << " given " << c.given;
  }
}

// On/off items: a given on glyph stays and only a missing one takes the
// style's default, the status light's too; an unknown style
// shows nothing, and the cell builder then gives a weight of 0.
TEST(WidgetFactory, OnOffStylesAndTheirGlyphs) {
  ShellWorld w;
  struct Case {
    int32_t style;
    char32_t givenOn;
    char32_t on;
    char32_t off;
    const char* made;
  };
  int32_t id = 92000;
  for (const Case& c :
       {Case{0, 0xF005, 0xF005, 0xF0C8, "control"}, Case{0, 0, 0xF14A, 0xF0C8, "control"},
        Case{1, 0, 0xF011, 0xF011, "control"}, Case{2, 0, 0xF058, 0xF057, "light"},
        Case{3, 0, 0, 0, "none"}}) {
    Parameter* p = widgets_test::addBoolItem(&w.model(), id++, "Stereo", c.style);
    CellOptions cell;
    WidgetOptions options;
    options.iconCode = c.givenOn;
    Widget* made = w.controller->createWidgetCell(p, cell, options);
    const std::string kind = made == nullptr                                    ? "none"
                             : dynamic_cast<BoolControl*>(made) != nullptr      ? "control"
                             : dynamic_cast<BoolControlLarge*>(made) != nullptr ? "light"
                             : dynamic_cast<PlaceholderText*>(made) != nullptr  ? "placeholder"
                                                                                : "other";
    EXPECT_EQ(kind, c.made) << c.style;
    EXPECT_EQ(cell.weight, 0.0f);
    if (c.on == 0) continue;
    EXPECT_EQ(options.iconCode, c.on) << c.style;
    EXPECT_EQ(options.iconCodeAlt, c.off) << c.style;
  }
}

}  // namespace
}  // namespace quillon
