#include "gui/shell/widget_factory.h"

#include <cstring>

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
#include "gui/widgets/bool_control.h"
#include "gui/widgets/bool_control_large.h"
#include "gui/widgets/bool_item.h"
#include "gui/widgets/bound_label.h"
#include "gui/widgets/buffer_info.h"
#include "gui/widgets/choice_dropdowns.h"
#include "gui/widgets/hex_colour_entry.h"
#include "gui/widgets/number_entry.h"
#include "gui/widgets/numeric_slider.h"
#include "gui/widgets/param_buttons.h"
#include "gui/widgets/presets/preset_browser_page.h"
#include "gui/widgets/text_setting_entry.h"
#include "gui/widgets/warning_mini.h"
#include "params/displays/analysers.h"
#include "params/displays/bs412.h"
#include "params/displays/meters.h"
#include "params/displays/peq_param.h"
#include "params/displays/scopes.h"
#include "params/displays/status.h"
#include "params/messages/message_list.h"
#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/presets/presets.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// The regular text face: the placeholder's and the display texts' slot.
constexpr int32_t kWidgetTextSlot = 3;
constexpr int32_t kFillPolicy = 3;

std::unique_ptr<Widget> makePlaceholder(WidgetBuild& b) {
  auto text = std::make_unique<PlaceholderText>(b.context, b.parameter);
  text->attach();
  return text;
}

std::unique_ptr<Widget> makeNothing(WidgetBuild& /*b*/) { return nullptr; }

// A check box (style 0), a switch (style 1) or a status light (style 2);
// any other style shows nothing.
std::unique_ptr<Widget> makeBool(WidgetBuild& b) {
  const int32_t style =
      bool_item::asBool(b.parameter) != nullptr ? bool_item::style(b.parameter) : -1;
  switch (style) {
    case 0:
      if (b.widget.iconCode == 0) b.widget.iconCode = BoolControl::kCheckOn;
      if (b.widget.iconCodeAlt == 0) b.widget.iconCodeAlt = BoolControl::kCheckOff;
      break;
    case 1:
      if (b.widget.iconCode == 0) b.widget.iconCode = BoolControl::kSwitch;
      if (b.widget.iconCodeAlt == 0) b.widget.iconCodeAlt = BoolControl::kSwitch;
      break;
    case 2:
      if (b.widget.iconCode == 0) b.widget.iconCode = BoolControlLarge::kStatusOn;
      if (b.widget.iconCodeAlt == 0) b.widget.iconCodeAlt = BoolControlLarge::kStatusOff;
      return std::make_unique<BoolControlLarge>(b.context, b.parameter, b.cell.companion,
                                                b.cell.compact != 0, b.cell.textStyle,
                                                b.widget.iconCode, b.widget.iconCodeAlt);
    default:
      return nullptr;
  }
  return std::make_unique<BoolControl>(b.context, b.parameter, b.cell.companion, b.widget.iconCode,
                                       b.widget.iconCodeAlt);
}

// The slider of one numeric item class; an item of another class (a
// hand-registered kind mismatch) gets the placeholder.
template <class P>
std::unique_ptr<Widget> makeSlider(WidgetBuild& b) {
  // The slider's listener gives up an item of a kind it does not show,
  // which the parameter side cannot take: such an item keeps the
  // placeholder.
  auto* item = dynamic_cast<P*>(b.parameter);
  if (item == nullptr || !NumericSlider<P>::acceptsKind(b.parameter->kind))
    return makePlaceholder(b);
  return std::make_unique<NumericSlider<P>>(b.context, item, b.cell.companion);
}

// The keypad text entry of a text item; an item of another class (a
// hand-registered kind mismatch) gets the placeholder.
std::unique_ptr<Widget> makeTextEntry(WidgetBuild& b) {
  auto* item = dynamic_cast<TextParameter*>(b.parameter);
  if (item == nullptr) return makePlaceholder(b);
  return std::make_unique<TextSettingEntry>(b.context, item, b.cell.companion, b.cell.compact == 0);
}

std::unique_ptr<Widget> makeSearchBox(WidgetBuild& b);

// The per-view search fields are search boxes; every other text setting is
// the text entry.
std::unique_ptr<Widget> makeString(WidgetBuild& b) {
  const int32_t id = b.parameter->id;
  if (id >= NOSAVEPARAM_SETTINGS_SEARCH_0 && id <= NOSAVEPARAM_SETTINGS_SEARCH_11)
    return makeSearchBox(b);
  return makeTextEntry(b);
}

// A read-only display text: a label bound to its parameter. An editable
// one is the text entry.
std::unique_ptr<Widget> makeDisplayText(WidgetBuild& b) {
  if (b.parameter->editableInView(0)) return makeTextEntry(b);
  if (auto* text = dynamic_cast<PDisplayText*>(b.parameter);
      text != nullptr && text->name() == text->displayName)
    return std::make_unique<DisplayTextRow>(b.context, text, kWidgetTextSlot);
  auto label = std::make_unique<BoundLabel>(b.context, kWidgetTextSlot);
  bindTextToParam(*label, b.parameter);
  return label;
}

// The widgets below cast their parameter by its kind: an item registered
// under a kind its class does not have (a hand-made model) would be read
// as the wrong class, so such an item keeps the placeholder.
template <class Item>
Item* itemOf(Parameter* parameter) {
  return dynamic_cast<Item*>(parameter);
}

// The spectrum and curve displays, at the size they ask of the layout.
template <class Display, class Item>
std::unique_ptr<Widget> makeDisplay(WidgetBuild& b, Point size) {
  auto* item = itemOf<Item>(b.parameter);
  if (item == nullptr) return makePlaceholder(b);
  auto display = std::make_unique<Display>(b.context, item);
  display->displaySize = size;
  return display;
}
std::unique_ptr<Widget> makeMpx(WidgetBuild& b) {
  return makeDisplay<MpxDisplay, PMpx>(b, {300, 150});
}
std::unique_ptr<Widget> makeSpectrogram(WidgetBuild& b) {
  return makeDisplay<SpectrumDisplay, PSpectrum>(b, {200, 100});
}
std::unique_ptr<Widget> makeRf(WidgetBuild& b) {
  return makeDisplay<RfDisplay, PRf>(b, {340, 150});
}
std::unique_ptr<Widget> makePhaseRotator(WidgetBuild& b) {
  return makeDisplay<PhaseRotatorDisplay, PCurveDisplay>(b, {150, 150});
}
std::unique_ptr<Widget> makeBands(WidgetBuild& b) {
  return makeDisplay<BandDisplay, PMbBands>(b, {192, 96});
}

// The preset browser's button; a preset item without its store (a
// hand-made model) keeps the placeholder.
std::unique_ptr<Widget> makePresetBrowser(WidgetBuild& b) {
  auto* item = itemOf<PPresets>(b.parameter);
  if (item == nullptr || item->store == nullptr) return makePlaceholder(b);
  InstanceSession* session = item->model != nullptr ? item->model->session : nullptr;
  return std::make_unique<PresetBrowserButton>(b.context, item, session, b.cell.compact != 0);
}

std::unique_ptr<Widget> makeBufferInfo(WidgetBuild& b) {
  if (itemOf<PAsioBufferInfo>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<BufferInfoWidget>(b.context, b.parameter, b.cell.companion);
}

// The menu-item look is the glyph button; every other action is a push
// button. An icon asked for by the entry takes its face, else the
// buttons' own icon slot.
std::unique_ptr<Widget> makeButton(WidgetBuild& b) {
  if (itemOf<PButton>(b.parameter) == nullptr) return makePlaceholder(b);
  if (b.widget.menuItemLook == 0)
    return std::make_unique<ParamPushButton>(b.context, b.parameter, b.cell.companion);
  ParamButton::Look look;
  look.textStyle = b.cell.textStyle;
  look.caption = b.widget.hasIcon == 0;
  look.glyph = b.widget.iconCode;
  if (b.widget.hasIcon != 0 || b.widget.iconCode != 0) look.iconSlot = b.widget.iconFace;
  look.axis = b.cell.variant;
  return std::make_unique<ParamButton>(b.context, b.parameter, b.cell.companion, look);
}

std::unique_ptr<Widget> makeNumberEntry(WidgetBuild& b) {
  auto* item = itemOf<PInt>(b.parameter);
  if (item == nullptr) return makePlaceholder(b);
  return std::make_unique<NumberEntry>(b.context, item, b.cell.companion, b.cell.compact == 0);
}

std::unique_ptr<Widget> makeChoice(WidgetBuild& b) {
  if (itemOf<PEnum>(b.parameter) == nullptr) return makePlaceholder(b);
  if (b.widget.hasIcon != 0)
    return std::make_unique<ChoiceIconButton>(b.context, b.parameter, b.cell.companion,
                                              b.widget.iconCode, b.widget.iconFace);
  return std::make_unique<EnumListChoice>(b.context, b.parameter, b.cell.companion,
                                          b.cell.compact != 0, b.cell.textStyle);
}

// A colour beside its swatch; the display mode without one is the entry
// alone.
std::unique_ptr<Widget> makeHex(WidgetBuild& b) {
  auto* item = itemOf<PHex>(b.parameter);
  if (item == nullptr) return makePlaceholder(b);
  if (!HexColourEntry::wantsSwatch(item->colorIndex)) return makeNumberEntry(b);
  return std::make_unique<HexColourEntry>(b.context, item);
}

std::unique_ptr<Widget> makeWarningMini(WidgetBuild& b) {
  if (itemOf<PWarningBase>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<WarningMini>(b.context, b.parameter, b.cell.companion);
}

// A roomy cell shows a meter with its scale numbers; a compact one the bar
// alone. The cells have no vertical or bare-meter option: bars lie along x.
std::unique_ptr<Widget> makeDisplayOne(WidgetBuild& b) {
  auto* item = itemOf<PDisplayOne>(b.parameter);
  if (item == nullptr) return makePlaceholder(b);
  if (b.cell.compact == 0 && item->scale.scaleKind != 0)
    return LevelDisplay::createOne(b.context, item, false);
  return CompactMeter::createOne(b.context, item, false, false);
}

std::unique_ptr<Widget> makeDisplayTwo(WidgetBuild& b) {
  auto* item = itemOf<PDisplayTwo>(b.parameter);
  if (item == nullptr) return makePlaceholder(b);
  Parameter* scale = b.cell.companion;
  if (b.cell.compact == 0 && itemOf<PDisplayDbs>(scale) != nullptr)
    return LevelDisplay::createTwo(b.context, item, scale, false, b.widget.mono != 0);
  return CompactMeter::createTwo(b.context, item, false, false, b.widget.mono != 0);
}

std::unique_ptr<Widget> makeDisplayDbs(WidgetBuild& b) {
  if (itemOf<PDisplayDbs>(b.parameter) == nullptr) return makePlaceholder(b);
  return DbReadout::create(b.context, b.parameter, b.cell.companion, false);
}

std::unique_ptr<Widget> makeBandPassMini(WidgetBuild& b) {
  if (itemOf<PBandpassMini>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<BandPassMini>(b.context, b.parameter, b.cell.variant != 0);
}

// The graphs start at a size of their own; the layout stretches them.
std::unique_ptr<Widget> makeBs412(WidgetBuild& b) {
  if (itemOf<PBs412>(b.parameter) == nullptr) return makePlaceholder(b);
  auto display = std::make_unique<Bs412Display>(b.context, b.parameter);
  display->graph.displaySize = {300, 200};
  return display;
}

std::unique_ptr<Widget> makeAzimuth(WidgetBuild& b) {
  if (itemOf<PAzimuth>(b.parameter) == nullptr) return makePlaceholder(b);
  auto display = std::make_unique<AzimuthDisplay>(b.context, b.parameter);
  display->displaySize = {200, 200};
  display->setSizePolicy({4, 4});
  return display;
}

std::unique_ptr<Widget> makeResample(WidgetBuild& b) {
  if (itemOf<PResampleStatus>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<ResamplePanel>(b.context, b.parameter, false);
}

// A waveform scope; the goniometer and the composite spectrum share the
// class but not the widget.
std::unique_ptr<Widget> makeWaveScope(WidgetBuild& b) {
  auto* wave = dynamic_cast<PWave*>(b.parameter);
  if (wave == nullptr || b.parameter->kind != TYPE_WAVE) return makePlaceholder(b);
  return std::make_unique<WaveScopePanel>(b.context, wave);
}

std::unique_ptr<Widget> makeGonioScope(WidgetBuild& b) {
  auto* gonio = dynamic_cast<PGonio*>(b.parameter);
  if (gonio == nullptr) return makePlaceholder(b);
  return std::make_unique<GonioScope>(b.context, gonio);
}

std::unique_ptr<Widget> makeDcWaveScope(WidgetBuild& b) {
  auto* wave = dynamic_cast<PDcWave*>(b.parameter);
  if (wave == nullptr) return makePlaceholder(b);
  return std::make_unique<DcWaveScope>(b.context, wave);
}

std::unique_ptr<Widget> makeSearchBox(WidgetBuild& b) {
  auto* item = itemOf<TextParameter>(b.parameter);
  if (item == nullptr) return makePlaceholder(b);
  return std::make_unique<SettingsSearchBox>(b.context, item);
}

std::unique_ptr<Widget> makePeq(WidgetBuild& b) {
  if (itemOf<PPeq>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<PeqEditor>(b.context, b.parameter);
}

std::unique_ptr<Widget> makeMessageList(WidgetBuild& b) {
  if (itemOf<PCorvaneKoekError>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<CorvaneKoekErrorButton>(b.context, b.parameter);
}

// Layout variant 2 asks for the compact form, the name alone.
std::unique_ptr<Widget> makeRds(WidgetBuild& b) {
  if (itemOf<PRds>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<RdsWidget>(b.context, b.parameter, b.cell.textStyle == 2);
}

std::unique_ptr<Widget> makeQuestion(WidgetBuild& b) {
  if (itemOf<PQuestion>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<QuestionWidget>(b.context, b.parameter);
}

std::unique_ptr<Widget> makeWarning(WidgetBuild& b) {
  if (itemOf<PWarning>(b.parameter) == nullptr) return makePlaceholder(b);
  return std::make_unique<WarningNotice>(b.context, b.parameter);
}

constexpr AltWeight kNo = AltWeight::Never;

// One line per kind. The meters, scopes, RDS, message list, search box and
// notices stay placeholders until their own widgets come; so do the kinds
// that have no class of their own (the preset browser and the text entry
// are not built yet either).
const std::array<KindEntry, kWidgetKindCount> kTable = {{
    {TYPE_ASIOBUFFERINFO, "BufferInfoWidget", makeBufferInfo, -1, -1, kNo},
    {TYPE_AZIMUTH, "AzimuthDisplay", makeAzimuth, 3, -1, kNo},
    {TYPE_BANDPASSMINI, "BandPassMini", makeBandPassMini, -1, -1, kNo},
    {TYPE_BEGIN, "PlaceholderText", makePlaceholder, -1, -1, kNo},
    {TYPE_BOOL, "BoolControl", makeBool, -1, -1, kNo},
    {TYPE_BS412, "Bs412Display", makeBs412, -1, -1, kNo},
    {TYPE_BUTTON, "ParamPushButton", makeButton, -1, -1, kNo},
    {TYPE_SELFBUTTON, "ParamPushButton", makeButton, -1, -1, kNo},
    {TYPE_DCWAVE, "DcWaveScope", makeDcWaveScope, -1, -1, kNo},
    {TYPE_DEC, "NumberEntry", makeNumberEntry, -1, -1, kNo},
    {TYPE_DISPLAYDBS, "DbReadout", makeDisplayDbs, -1, -1, kNo},
    {TYPE_DISPLAYONE, "CompactMeter", makeDisplayOne, 1, -1, kNo},
    {TYPE_DISPLAYTEXT, "BoundLabel", makeDisplayText, -1, -1, kNo},
    {TYPE_DISPLAYTWO, "CompactMeter", makeDisplayTwo, 1.5f, 1, AltWeight::Mono},
    {TYPE_ENUM, "EnumListChoice", makeChoice, -1, -1, kNo},
    {TYPE_FLOAT, "FloatSlider", makeSlider<PFloat>, -1, -1, kNo},
    {TYPE_FLOATDB, "FloatDbSlider", makeSlider<PFloatDb>, -1, -1, kNo},
    {TYPE_FLOATINVDISP, "FloatInvDispSlider", makeSlider<PFloatInvDisp>, -1, -1, kNo},
    {TYPE_FLOATREV, "FloatRevSlider", makeSlider<PFloatRev>, -1, -1, kNo},
    // The hiss display has no drawing of its own: no cell, rather than an
    // operator reading "<Unimplemented widget ...>" on the FM hiss page.
    {TYPE_FMHISS, "", makeNothing, -1, -1, kNo},
    {TYPE_GONIO, "GonioScope", makeGonioScope, -1, -1, kNo},
    {TYPE_HEX, "HexColourEntry", makeHex, -1, -1, kNo},
    {TYPE_HR, "PlaceholderText", makePlaceholder, -1, -1, kNo},
    {TYPE_INT, "IntSlider", makeSlider<PInt>, -1, -1, kNo},
    {TYPE_LINK, "", makeNothing, -1, -1, kNo},
    {TYPE_LISTMANAGER, "PlaceholderText", makePlaceholder, -1, -1, kNo},
    {TYPE_MBBANDS, "BandDisplay", makeBands, -1, -1, kNo},
    {TYPE_MPX, "MpxDisplay", makeMpx, -1, -1, kNo},
    {TYPE_PEQ, "PeqEditor", makePeq, -1, -1, kNo},
    {TYPE_PHASEROTATOR, "PhaseRotatorDisplay", makePhaseRotator, 3, -1, kNo},
    // Nor has the pre-clip display: its source gives only a changed flag,
    // no values to draw.
    {TYPE_PRECLIP, "", makeNothing, -1, -1, kNo},
    {TYPE_PRESETS, "PresetBrowserButton", makePresetBrowser, -1, -1, kNo},
    {TYPE_QUESTION, "QuestionWidget", makeQuestion, -1, -1, kNo},
    {TYPE_RDS, "RdsWidget", makeRds, -1, -1, kNo},
    {TYPE_RESAMPLE, "ResamplePanel", makeResample, -1, -1, kNo},
    {TYPE_RF, "RfDisplay", makeRf, -1, -1, kNo},
    {TYPE_SPECTRUM, "SpectrumDisplay", makeSpectrogram, 10, 5, AltWeight::Compact},
    {TYPE_STRING, "TextSettingEntry", makeString, -1, -1, kNo},
    {TYPE_SUBLEVEL, "PlaceholderText", makePlaceholder, -1, -1, kNo},
    {TYPE_CORVANEKOEKERROR, "CorvaneKoekErrorButton", makeMessageList, -1, -1, kNo},
    {TYPE_TILT, "TiltSlider", makeSlider<PTilt>, -1, -1, kNo},
    {TYPE_TSLXRECEIVER, "PlaceholderText", makePlaceholder, -1, -1, kNo},
    {TYPE_WARNING, "WarningNotice", makeWarning, -1, -1, kNo},
    {TYPE_WARNINGMINI, "WarningMini", makeWarningMini, -1, -1, kNo},
    {TYPE_WAVE, "WaveScopePanel", makeWaveScope, 15, -1, kNo},
}};

float defaultWeight(const KindEntry& entry, const CellOptions& cell, const WidgetOptions& widget) {
  const bool alt = (entry.altWhen == AltWeight::Compact && cell.compact != 0) ||
                   (entry.altWhen == AltWeight::Mono && widget.mono != 0);
  const float weight = alt ? entry.altWeight : entry.weight;
  return weight < 0.0f ? 0.0f : weight;
}

}  // namespace

const std::array<KindEntry, kWidgetKindCount>& widgetKindTable() { return kTable; }

std::unique_ptr<Widget> createWidget(WidgetContext* context, Parameter* parameter,
                                     CellOptions& cell, WidgetOptions& widget) {
  if (parameter == nullptr) return nullptr;
  WidgetBuild build{context, parameter, cell, widget};
  const int32_t kind = parameter->kind;
  const bool known = kind >= 0 && kind < kWidgetKindCount;
  std::unique_ptr<Widget> made = known ? kTable[kind].make(build) : makePlaceholder(build);
  if (cell.weight == -1.0f) cell.weight = known ? defaultWeight(kTable[kind], cell, widget) : 0.0f;
  return made;
}

// ------------------------------------------------------------ placeholder

PlaceholderText::PlaceholderText(WidgetContext* context, Parameter* parameter)
    : TextWidget(context, kWidgetTextSlot), item_(parameter), binding(*this, *this, parameter) {
  setMode(kTextPlain);
  setSizePolicy({kFillPolicy, kFillPolicy});
  std::u32string shown;
  utf8ToUtf32String(shown, textFor(*parameter).c_str());
  assignText(shown);
}

PlaceholderText::~PlaceholderText() { binding.detach(); }

Parameter* PlaceholderText::parameter() {
  return item_ != nullptr && item_->kind >= 0 && item_->kind < kWidgetKindCount ? item_ : nullptr;
}

void PlaceholderText::refreshEnabled() {
  const uint8_t grey = item_ != nullptr && !item_->shownEnabled() ? 1 : 0;
  if (grey == greyed) return;
  greyed = grey;
  setStateFlags(kStateDisabled, grey != 0);
  if (attached) updateColors();
}

std::string PlaceholderText::textFor(Parameter& parameter) {
  const char* name = parameter.name();
  const bool named = name != nullptr && name[0] != '\0';
  return "<Unimplemented widget #" + std::to_string(parameter.id) + ": " +
         (named ? std::string(name) : std::string(Parameter::kindName(parameter.kind))) + ">";
}

}  // namespace quillon
