#include "gui/text/control_binding.h"

#include <gtest/gtest.h>

#include <memory>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/text_params.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::TextWorld;

struct StringWorld : TextWorld {
  StringWorld() : model(new Model(&session)) { session.model = model.get(); }
  PString* makeString(const char* text) {
    auto* s = new PString(model.get(), 8, 8, 1, 16, text, "Key", nullptr, nullptr, "Name", "%s");
    s->finishConstruction();
    model->addItem(s, model->count());
    return s;
  }
  InstanceSession session;
  std::unique_ptr<Model> model;
};

TEST(ControlEntryBinding, EditsATextParameter) {
  StringWorld world;
  PString* name = world.makeString("Studio");
  ControlEntryBinding binding(*name, 16);
  auto& entry = world.make<TextEntry>({10, 10}, {200, kNotFixed}, &binding, false, false);
  world.frame();
  EXPECT_EQ(entry.text, U"Studio");
  EXPECT_EQ(entry.maxChars, 16);
  world.view.hoverWidget = &entry;
  world.view.hoverActive = 1;
  world.root.handleMessage(static_cast<int>(Msg::Return));
  for (char32_t c : std::u32string(U"Nacht ß")) {
    inputState().lastTypedChar = c;
    world.root.handleMessage(static_cast<int>(Msg::Char));
  }
  world.root.handleMessage(static_cast<int>(Msg::Return));
  EXPECT_STREQ(name->live, "Nacht \xC3\x9F");
  EXPECT_EQ(entry.text, U"Nacht ß");

  // A password: nothing of it is loaded or shown as a stored value.
  PString* secret = world.makeString("hunter2");
  secret->is_password = 1;
  ControlEntryBinding hidden(*secret, 16);
  auto& masked = world.make<TextEntry>({10, 60}, {200, kNotFixed}, &hidden, false, false);
  EXPECT_TRUE(masked.secret);
  EXPECT_EQ(masked.text, U"");
  EXPECT_EQ(hidden.storedText(1), "");
}

}  // namespace
}  // namespace quillon
