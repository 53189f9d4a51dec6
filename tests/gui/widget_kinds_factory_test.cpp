#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "gui/scopes/azimuth_display.h"
#include "gui/scopes/band_display.h"
#include "gui/scopes/band_pass_mini.h"
#include "gui/scopes/bs412_display.h"
#include "gui/scopes/compact_meter.h"
#include "gui/scopes/dc_wave_scope.h"
#include "gui/scopes/gonio_scope.h"
#include "gui/scopes/level_display.h"
#include "gui/scopes/message_list_button.h"
#include "gui/scopes/mpx_display.h"
#include "gui/scopes/notice_widgets.h"
#include "gui/scopes/peq_editor.h"
#include "gui/scopes/phase_rotator_display.h"
#include "gui/scopes/rds_widget.h"
#include "gui/scopes/rf_display.h"
#include "gui/scopes/settings_search_box.h"
#include "gui/scopes/spectrogram.h"
#include "gui/scopes/wave_scope_panel.h"
#include "gui/shell/display_text_row.h"
#include "gui/shell/widget_factory.h"
#include "gui/widgets/bool_control.h"
#include "gui/widgets/bool_control_large.h"
#include "gui/widgets/bool_item.h"
#include "gui/widgets/bound_label.h"
#include "gui/widgets/buffer_info.h"
#include "gui/widgets/choice_dropdowns.h"
#include "gui/widgets/hex_colour_entry.h"
#include "gui/widgets/list_group_panel.h"
#include "gui/widgets/number_entry.h"
#include "gui/widgets/numeric_slider.h"
#include "gui/widgets/param_buttons.h"
#include "gui/widgets/param_menu_panel.h"
#include "gui/widgets/text_setting_entry.h"
#include "gui/widgets/warning_mini.h"
#include "params/displays/meters.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/tree/param_ids.h"
#include "shell_world.h"
#include "widgets_bool_items.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

template <class T>
bool is(const Widget* w) {
  return dynamic_cast<const T*>(w) != nullptr;
}

// The class a widget is, by probing the classes the factory can build.
std::string classOf(const Widget* w) {
  if (w == nullptr) return "none";
  struct Probe {
    const char* name;
    bool (*test)(const Widget*);
  };
  static const Probe probes[] = {
      {"BufferInfoWidget", is<BufferInfoWidget>},
      {"WaveScopePanel", is<WaveScopePanel>},
      {"GonioScope", is<GonioScope>},
      {"DcWaveScope", is<DcWaveScope>},
      {"BoolControlLarge", is<BoolControlLarge>},
      {"BoolControl", is<BoolControl>},
      {"ParamPushButton", is<ParamPushButton>},
      {"ParamButton", is<ParamButton>},
      {"NumberEntry", is<NumberEntry>},
      {"HexColourEntry", is<HexColourEntry>},
      {"EnumListChoice", is<EnumListChoice>},
      {"ChoiceIconButton", is<ChoiceIconButton>},
      {"WarningMini", is<WarningMini>},
      {"TextSettingEntry", is<TextSettingEntry>},
      {"DisplayTextRow", is<DisplayTextRow>},
      {"BoundLabel", is<BoundLabel>},
      {"FloatSlider", is<FloatSlider>},
      {"FloatDbSlider", is<FloatDbSlider>},
      {"FloatInvDispSlider", is<FloatInvDispSlider>},
      {"FloatRevSlider", is<FloatRevSlider>},
      {"IntSlider", is<IntSlider>},
      {"TiltSlider", is<TiltSlider>},
      {"LevelDisplay", is<LevelDisplay>},
      {"CompactMeter", is<CompactMeter>},
      {"DbReadout", is<DbReadout>},
      {"ResamplePanel", is<ResamplePanel>},
      {"BandPassMini", is<BandPassMini>},
      {"Bs412Display", is<Bs412Display>},
      {"AzimuthDisplay", is<AzimuthDisplay>},
      {"MpxDisplay", is<MpxDisplay>},
      {"SpectrumDisplay", is<SpectrumDisplay>},
      {"RfDisplay", is<RfDisplay>},
      {"PhaseRotatorDisplay", is<PhaseRotatorDisplay>},
      {"BandDisplay", is<BandDisplay>},
      {"PeqEditor", is<PeqEditor>},
      {"CorvaneKoekErrorButton", is<CorvaneKoekErrorButton>},
      {"RdsWidget", is<RdsWidget>},
      {"SettingsSearchBox", is<SettingsSearchBox>},
      {"QuestionWidget", is<QuestionWidget>},
      {"WarningNotice", is<WarningNotice>},
      {"PlaceholderText", is<PlaceholderText>},
  };
  for (const Probe& p : probes)
    if (p.test(w)) return p.name;
  return "other";
}

// Kinds whose widgets are the meters and scopes work's (meters, scopes,
// RDS, message list, search box, notices), and the kinds that have no
// class of their own: all of them show the placeholder.
const std::set<int32_t> kPlaceholderKinds = {TYPE_BEGIN, TYPE_HR, TYPE_LISTMANAGER, TYPE_SUBLEVEL,
                                             TYPE_TSLXRECEIVER};

// Kinds whose own class needs what this model lacks: the preset browser
// without a preset store. It shows the placeholder too, but is counted
// apart so that the page check below names it, as are the per-view search
// fields (the search box's entries).
const std::set<int32_t> kNotBuiltYet = {TYPE_PRESETS};

bool isSearchField(const Parameter& p) {
  return p.kind == TYPE_STRING && p.id >= NOSAVEPARAM_SETTINGS_SEARCH_0 &&
         p.id <= NOSAVEPARAM_SETTINGS_SEARCH_11;
}

// The class each kind 0..44 gets with the layout's default options.
const std::map<int32_t, const char*> kKindClass = {
    {TYPE_ASIOBUFFERINFO, "BufferInfoWidget"},
    {TYPE_AZIMUTH, "AzimuthDisplay"},
    {TYPE_BANDPASSMINI, "BandPassMini"},
    {TYPE_BS412, "Bs412Display"},
    {TYPE_BUTTON, "ParamPushButton"},
    {TYPE_DCWAVE, "DcWaveScope"},
    {TYPE_GONIO, "GonioScope"},
    {TYPE_WAVE, "WaveScopePanel"},
    {TYPE_SELFBUTTON, "ParamPushButton"},
    {TYPE_DEC, "NumberEntry"},
    {TYPE_DISPLAYDBS, "DbReadout"},
    {TYPE_DISPLAYTEXT, "BoundLabel"},
    {TYPE_DISPLAYTWO, "CompactMeter"},
    {TYPE_RESAMPLE, "ResamplePanel"},
    {TYPE_ENUM, "EnumListChoice"},
    {TYPE_FLOAT, "FloatSlider"},
    {TYPE_FLOATDB, "FloatDbSlider"},
    {TYPE_FLOATINVDISP, "FloatInvDispSlider"},
    {TYPE_FLOATREV, "FloatRevSlider"},
    {TYPE_HEX, "HexColourEntry"},
    {TYPE_INT, "IntSlider"},
    {TYPE_LINK, "none"},
    {TYPE_FMHISS, "none"},
    {TYPE_PRECLIP, "none"},
    {TYPE_STRING, "TextSettingEntry"},
    {TYPE_TILT, "TiltSlider"},
    {TYPE_WARNINGMINI, "WarningMini"},
    {TYPE_MBBANDS, "BandDisplay"},
    {TYPE_MPX, "MpxDisplay"},
    {TYPE_PHASEROTATOR, "PhaseRotatorDisplay"},
    {TYPE_RF, "RfDisplay"},
    {TYPE_SPECTRUM, "SpectrumDisplay"},
    {TYPE_PEQ, "PeqEditor"},
    {TYPE_CORVANEKOEKERROR, "CorvaneKoekErrorButton"},
    {TYPE_RDS, "RdsWidget"},
    {TYPE_QUESTION, "QuestionWidget"},
    {TYPE_WARNING, "WarningNotice"},
};

// What the parameter's kind (and for some kinds its own style) calls for.
std::string expectedClass(Parameter& p) {
  if (isSearchField(p)) return "SettingsSearchBox";
  if (kPlaceholderKinds.count(p.kind) != 0 || kNotBuiltYet.count(p.kind) != 0)
    return "PlaceholderText";
  if (p.kind == TYPE_BOOL) {
    switch (bool_item::style(&p)) {
      case 0:
      case 1:
        return "BoolControl";
      case 2:
        return "BoolControlLarge";
      default:
        return "none";
    }
  }
  if (p.kind == TYPE_DISPLAYTEXT && p.editableInView(0)) return "TextSettingEntry";
  // A display text that only names itself shows its value beside the name.
  if (p.kind == TYPE_DISPLAYTEXT && p.name() == p.displayName) return "DisplayTextRow";
  // A roomy cell shows a meter on a scale with its numbers.
  if (p.kind == TYPE_DISPLAYONE)
    return static_cast<PDisplayOne&>(p).scale.scaleKind != 0 ? "LevelDisplay" : "CompactMeter";
  if (p.kind == TYPE_HEX && !HexColourEntry::wantsSwatch(static_cast<PHex&>(p).colorIndex))
    return "NumberEntry";
  const auto found = kKindClass.find(p.kind);
  return found != kKindClass.end() ? found->second : "unlisted kind";
}

// Every parameter of the default model gets the class its kind calls for,
// bound to it at once; the kind table names the same class.
TEST(WidgetKinds, EveryParameterOfTheModelGetsItsKindsClass) {
  ShellWorld w;
  std::set<int32_t> kindsSeen;
  for (int32_t i = 0; i < w.model().count(); ++i) {
    Parameter* p = w.model().at(i);
    if (p->kind < 0 || p->kind >= kWidgetKindCount) continue;
    kindsSeen.insert(p->kind);
    CellOptions cell;
    WidgetOptions options;
    std::unique_ptr<Widget> made = createWidget(&w.context, p, cell, options);
    const std::string at = "kind " + std::to_string(p->kind) + " (" + Parameter::kindName(p->kind) +
                           ") id " + std::to_string(p->id);
    const std::string expected = expectedClass(*p);
    EXPECT_EQ(classOf(made.get()), expected) << at;
    if (made != nullptr) {
      EXPECT_TRUE(p->bound) << at;
      EXPECT_GE(cell.weight, 0.0f) << at;
    }
    // The table's name is the class of the kind's usual form.
    const std::string tabled = widgetKindTable()[p->kind].widgetClass;
    if (p->kind != TYPE_BOOL && p->kind != TYPE_DISPLAYTEXT && p->kind != TYPE_HEX &&
        p->kind != TYPE_DISPLAYONE && p->kind != TYPE_LINK && p->kind != TYPE_FMHISS &&
        p->kind != TYPE_PRECLIP && p->kind != TYPE_PRESETS && !isSearchField(*p)) {
      EXPECT_EQ(tabled, expected) << at;
    }
  }
  // Kinds the default model lacks are not checked here; there must be few.
  EXPECT_GE(kindsSeen.size(), 35u);
  for (int32_t kind : {TYPE_ASIOBUFFERINFO, TYPE_BUTTON, TYPE_DEC, TYPE_ENUM, TYPE_HEX,
                       TYPE_WARNINGMINI, TYPE_BOOL})
    EXPECT_EQ(kindsSeen.count(kind), 1u) << "the default model has no item of kind " << kind;
}

// Entry options pick the other form of a kind: the menu-item look makes the
// glyph button, an icon makes the choice an icon drop-down, a status light
// takes its glyphs only where none is given.
TEST(WidgetKinds, EntryOptionsPickTheOtherForm) {
  ShellWorld w;
  auto first = [&](int32_t kind) -> Parameter* {
    for (int32_t i = 0; i < w.model().count(); ++i)
      if (w.model().at(i)->kind == kind) return w.model().at(i);
    return nullptr;
  };
  Parameter* button = first(TYPE_BUTTON);
  Parameter* choice = first(TYPE_ENUM);
  ASSERT_NE(button, nullptr);
  ASSERT_NE(choice, nullptr);
  Parameter* light = widgets_test::addBoolItem(&w.model(), 93000, "Stereo", 2);
  struct Case {
    Parameter* p;
    uint8_t hasIcon;
    uint8_t menuItemLook;
    char32_t givenOn;
    const char* made;
    char32_t on;
    char32_t off;
  };
  for (const Case& c : {Case{button, 0, 1, 0, "ParamButton", 0, 0},
                        Case{button, 1, 1, 0xF0AC, "ParamButton", 0xF0AC, 0},
                        Case{button, 1, 0, 0xF0AC, "ParamPushButton", 0xF0AC, 0},
                        Case{choice, 1, 0, 0xF0C9, "ChoiceIconButton", 0xF0C9, 0},
                        Case{choice, 0, 1, 0, "EnumListChoice", 0, 0},
                        Case{light, 0, 0, 0, "BoolControlLarge", 0xF058, 0xF057},
                        Case{light, 0, 0, 0xF005, "BoolControlLarge", 0xF005, 0xF057}}) {
    CellOptions cell;
    WidgetOptions options;
    options.hasIcon = c.hasIcon;
    options.menuItemLook = c.menuItemLook;
    options.iconCode = c.givenOn;
    std::unique_ptr<Widget> made = createWidget(&w.context, c.p, cell, options);
    const std::string at = std::string(c.made) + " from id " + std::to_string(c.p->id);
    EXPECT_EQ(classOf(made.get()), c.made) << at;
    EXPECT_EQ(options.iconCode, c.on) << at;
    EXPECT_EQ(options.iconCodeAlt, c.off) << at;
  }
}

// An item registered under a kind whose class it is not (a hand-made
// model) is never read as that class: it gets the placeholder, as do kinds
// outside 0..44.
TEST(WidgetKinds, AnItemOfTheWrongClassForItsKindGetsThePlaceholder) {
  ShellWorld w;
  int32_t id = 94000;
  for (int32_t kind : std::initializer_list<int32_t>{
           TYPE_ASIOBUFFERINFO, TYPE_BUTTON, TYPE_SELFBUTTON, TYPE_DEC, TYPE_ENUM, TYPE_HEX,
           TYPE_WARNINGMINI, TYPE_FLOAT, TYPE_PEQ, TYPE_RDS, TYPE_CORVANEKOEKERROR, TYPE_QUESTION,
           TYPE_WARNING, 45, 200, -1}) {
    auto* p = new Parameter(&w.model(), 8, 8, id++, kind, "Edited by hand");
    w.model().addItem(p, w.model().count());
    CellOptions cell;
    WidgetOptions options;
    std::unique_ptr<Widget> made = createWidget(&w.context, p, cell, options);
    EXPECT_EQ(classOf(made.get()), "PlaceholderText") << "kind " << kind;
  }
}

// Every page of the built-in structure builds with placeholders only for
// the kinds left to the meters and scopes (or without a class); the
// failure message counts the others per kind. Menus and list groups are the
// parameter-bound panels.
TEST(WidgetKinds, EveryPageBuildsWithPlaceholdersOnlyWhereNoClassIsDue) {
  ShellWorld w(1280, 800);
  w.buildAll();
  w.frame();
  std::map<int32_t, int> unexpected;
  std::map<int32_t, int> notBuilt;
  int placeholders = 0;
  int made = 0;
  for (const auto& widget : w.controller->registry) {
    auto* text = dynamic_cast<PlaceholderText*>(widget.get());
    ++made;
    if (text == nullptr) continue;
    ++placeholders;
    Parameter* p = text->parameter();
    ASSERT_NE(p, nullptr);
    const bool noClassYet = kNotBuiltYet.count(p->kind) != 0 || isSearchField(*p);
    if (noClassYet)
      ++notBuilt[p->kind];
    else if (kPlaceholderKinds.count(p->kind) == 0)
      ++unexpected[p->kind];
  }
  std::string faults;
  for (const auto& [kind, n] : unexpected)
    faults += " kind " + std::to_string(kind) + " " + Parameter::kindName(kind) + ": " +
              std::to_string(n);
  EXPECT_TRUE(unexpected.empty()) << "placeholders outside their kinds:" << faults;
  std::string missing;
  for (const auto& [kind, n] : notBuilt)
    missing += " kind " + std::to_string(kind) + " " + Parameter::kindName(kind) + ": " +
               std::to_string(n);
  RecordProperty("placeholders", placeholders);
  RecordProperty("awaiting their class", missing);
  EXPECT_GT(made, 500);

  int menus = 0;
  int lists = 0;
  for (const auto& panel : w.controller->panels) {
    menus += is<ParamMenuPanel>(panel.get()) ? 1 : 0;
    lists += is<ListGroupPanel>(panel.get()) ? 1 : 0;
  }
  EXPECT_GT(menus, 20);
  EXPECT_GT(lists, 0);
}

}  // namespace
}  // namespace quillon
