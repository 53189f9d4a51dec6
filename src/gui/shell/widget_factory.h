#pragma once

// The widget a parameter's kind calls for: one maker per kind in a table,
// the options of the layout cell and of the widget entry, the default
// weights and the placeholder for kinds without a class of their own.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"
#include "params/objects/param_listener.h"

namespace quillon {

class Parameter;
class Widget;
struct WidgetContext;

// What a layout cell hands down to the widgets of its column.
struct CellOptions {
  int32_t panelStyle = 0;
  uint8_t variant = 0;  // 1 in a meter-bar menu
  uint8_t compact = 0;
  int16_t textStyle = 0;
  Parameter* companion = nullptr;
  float weight = -1.0f;  // -1: not set
};

// What a widget entry of the structure asks of its widget.
struct WidgetOptions {
  int32_t iconFace = 15;
  uint8_t hasIcon = 0;
  char32_t iconCode = 0;
  char32_t iconCodeAlt = 0;
  int32_t sizePolicy = 0;
  uint8_t mono = 0;
  uint8_t menuItemLook = 0;
};

// The text a kind without a class of its own shows in its place, bound to
// the parameter so that it greys and hides with it.
class PlaceholderText : public TextWidget, public QuietListener {
 public:
  PlaceholderText(WidgetContext* context, Parameter* parameter);
  ~PlaceholderText() override;

  Parameter* parameter() override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override;

  // Binds the text to its parameter; a kind outside 0..44 (a hand-edited
  // structure) stays unbound, as the listener cannot show it.
  void attach() {
    if (parameter() != nullptr) binding.attach();
  }

  // "<Unimplemented widget #id: name>", the kind's name when the display
  // name is empty.
  static std::string textFor(Parameter& parameter);

  uint8_t greyed = 0;

 private:
  Parameter* item_;
  // Last: the listener leaves the parameter before the text goes.
  ParamBinding binding;
};

// One call of the factory: what the maker of a kind reads and may adjust.
struct WidgetBuild {
  WidgetContext* context;
  Parameter* parameter;
  CellOptions& cell;
  WidgetOptions& widget;
};

using WidgetMaker = std::unique_ptr<Widget> (*)(WidgetBuild& build);

// When a kind's second default weight applies instead of its first.
enum class AltWeight : uint8_t { Never, Compact, Mono };

struct KindEntry {
  int32_t kind;
  const char* widgetClass;  // what the maker builds (documentation and tests)
  WidgetMaker make;
  float weight;  // -1: the kind has no default (a cell then gets 0)
  float altWeight;
  AltWeight altWhen;
};

constexpr int32_t kWidgetKindCount = 45;

// The kind -> maker table, indexed by kind.
const std::array<KindEntry, kWidgetKindCount>& widgetKindTable();

// Builds the widget for the parameter, attached (it shows the parameter's
// state at once); null for a kind that shows nothing (a link, an on/off
// item of an unknown style). Kinds above 44 and below 0 get the
// placeholder. A weight still -1 afterwards takes the kind's default, or 0.
std::unique_ptr<Widget> createWidget(WidgetContext* context, Parameter* parameter,
                                     CellOptions& cell, WidgetOptions& widget);

}  // namespace quillon
