#include <cmath>
#include <cstring>

#include "fixture.h"
#include "params/lists/pages.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "runtime/messages.h"

namespace quillon {

namespace {

using ParameterTest = ParamsFixture;

TEST_F(ParameterTest, FreshParameterDefaults) {
  PHr* p = add(new PHr(model.get(), 8, 8, 1, "Header"));
  for (int32_t v = 0; v < kViewCount; ++v) {
    EXPECT_TRUE(p->visible.test(v));
    EXPECT_FALSE(p->valueChanged.test(v));
    EXPECT_FALSE(p->stateChanged.test(v));
    EXPECT_TRUE(p->isActiveInView(v));
  }
  EXPECT_TRUE(p->available && p->enabled && p->settable && p->searchable && p->translatable);
  EXPECT_FALSE(p->queued || p->bound);
}

TEST_F(ParameterTest, NamesAreCutTo191Bytes) {
  std::string longName(300, 'n');
  PHr* p = add(new PHr(model.get(), 8, 8, 1, longName.c_str()));
  EXPECT_EQ(std::strlen(p->displayName), 191u);
  EXPECT_EQ(std::strlen(p->untranslatedName), 191u);
  EXPECT_EQ(p->nameLength(), 191);
}

TEST_F(ParameterTest, KindNamesAndWidgetKinds) {
  EXPECT_STREQ(Parameter::kindName(7), "UNKNOWN");
  EXPECT_STREQ(Parameter::kindName(-1), "UNKNOWN");
  EXPECT_STREQ(Parameter::kindName(45), "UNKNOWN");
  EXPECT_STREQ(Parameter::kindName(14), "TYPE_ENUM");
  EXPECT_STREQ(Parameter::kindName(44), "TYPE_WAVE");
  struct Case {
    int32_t kind;
    int16_t widget;
  };
  for (Case c : {Case{3, 38}, Case{12, 33}, Case{16, 31}, Case{22, 17}, Case{31, 14}, Case{38, 39},
                 Case{41, 22}, Case{44, 37}, Case{45, 38}, Case{-3, 38}}) {
    Parameter p(model.get(), 8, 8, 1, c.kind, "x");
    EXPECT_EQ(p.widgetKind(), c.widget) << c.kind;
  }
}

TEST_F(ParameterTest, SetPairCountsAndCuts) {
  TextPair pair;
  Parameter::setPair(&pair, nullptr, "Second");
  EXPECT_EQ(pair.count, 2);
  EXPECT_STREQ(pair.first, "");
  EXPECT_STREQ(pair.second, "Second");
  std::string hundred(100, 'a'), longer(130, 'b');
  Parameter::setPair(&pair, hundred.c_str(), nullptr);
  EXPECT_EQ(pair.count, 1);
  EXPECT_EQ(std::string(pair.first), hundred);
  Parameter::setPair(&pair, longer.c_str(), longer.c_str());
  EXPECT_EQ(std::strlen(pair.first), 100u);
  EXPECT_EQ(std::strlen(pair.second), 100u);
  Parameter::setPair(&pair, nullptr, nullptr);
  EXPECT_EQ(pair.count, 0);
}

TEST_F(ParameterTest, KeyCheckReportsKeysOverEightCharacters) {
  testing::internal::CaptureStderr();
  EXPECT_STREQ(Parameter::keyCheck("ABCDEFGH"), "ABCDEFGH");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_STREQ(Parameter::keyCheck("ABCDEFGHI"), "ABCDEFGHI");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ABCDEFGHI\n");
}

TEST_F(ParameterTest, ViewMembershipRules) {
  struct Case {
    uint32_t mask;
    int32_t scope;
    int32_t single;
    const char* expected;  // views 0..11
  };
  const Case cases[] = {
      {0x10, 0, -1, "000000000000"},  // no bit shared with any view
      {8, 0, -1, "111111111111"},    {8, 1, -1, "100000000000"}, {8, 2, -1, "011111111111"},
      {8, 0, 3, "000100000000"},     {8, 1, 3, "000000000000"},
  };
  for (int32_t v = 0; v < kViewCount; ++v) model->viewVisibilityMask[v] = 8 | 2;
  for (const Case& c : cases) {
    PHr p(model.get(), c.mask, 8, 1, "x");
    if (c.single >= 0) p.setSingleView(c.single);
    p.setViewScope(c.scope);
    p.updateViewMembership();
    std::string got;
    for (int32_t v = 0; v < kViewCount; ++v) got += p.visible.test(v) ? '1' : '0';
    EXPECT_EQ(got, c.expected) << c.mask << " " << c.scope << " " << c.single;
    if (c.mask == 0x10) {
      EXPECT_FALSE(p.isActiveInView(0));
    }
  }
}

TEST_F(ParameterTest, CategoryMaskMovesTheItemBetweenViews) {
  for (int32_t v = 0; v < kViewCount; ++v) model->viewVisibilityMask[v] = 8;
  PHr* p = add(new PHr(model.get(), 8, 8, 1, "Header"));
  p->updateViewMembership();
  p->stateChanged.putAll(0);
  EXPECT_EQ(p->setCategoryMask(0), p);
  EXPECT_EQ(p->visibilityMask, 0u);
  for (int32_t v = 0; v < kViewCount; ++v) EXPECT_FALSE(p->visible.test(v)) << v;
  EXPECT_TRUE(p->stateChanged.test(0));
  p->setCategoryMask(8);
  for (int32_t v = 0; v < kViewCount; ++v) EXPECT_TRUE(p->visible.test(v)) << v;
}

TEST_F(ParameterTest, ConditionMakesInactiveUnlessEnabledAndNotBlocking) {
  Parameter p(model.get(), 8, 8, 1, TYPE_BUTTON, "x");  // conditionBlocks false
  p.setCondition(true, false);
  EXPECT_TRUE(p.isActive());
  p.setEnabled(false);
  EXPECT_FALSE(p.isActive());
  PHr header(model.get(), 8, 8, 2, "h");  // conditionBlocks true
  header.setCondition(true, false);
  EXPECT_FALSE(header.isActive());
  header.setCondition(true, true);
  EXPECT_TRUE(header.isActive());
}

TEST_F(ParameterTest, ConditionOnUnavailableParameterNotifiesNothing) {
  PHr p(model.get(), 8, 8, 1, "x");
  p.setAvailable(false);
  for (int32_t v = 0; v < kViewCount; ++v) p.stateChanged.put(v, 0);
  p.setCondition(true, false);
  EXPECT_TRUE(p.hasCondition);
  for (int32_t v = 0; v < kViewCount; ++v) EXPECT_FALSE(p.stateChanged.test(v)) << v;
}

TEST_F(ParameterTest, StateChangeFlagsAndQueueing) {
  PHr* p = add(new PHr(model.get(), 8, 8, 1, "x"));
  RecordingListener listener(p);
  p->attachListener(&listener);
  EXPECT_TRUE(p->bound);
  EXPECT_EQ(session.boundCount, 1u);
  EXPECT_TRUE(session.changeList.empty());

  p->markViewStateChanged(11, 2);
  EXPECT_EQ(p->stateChanged.get(11), 2);
  for (int32_t v = 0; v < kPassView; ++v) EXPECT_FALSE(p->stateChanged.test(v));
  EXPECT_TRUE(session.changeList.empty());

  p->markViewStateChanged(3, 0);
  EXPECT_TRUE(p->stateChanged.test(3));
  EXPECT_TRUE(session.changeList.empty());

  p->markViewStateChanged(0, 0);
  p->markViewStateChanged(0, 0);
  p->markViewChanged(-1, 4);
  ASSERT_EQ(session.changeList.size(), 1u);
  EXPECT_TRUE(p->queued);
  EXPECT_EQ(p->valueChanged.get(11), 4);
  EXPECT_EQ(p->lastSetVariant, 5);

  listener.events.clear();
  p->applyQueuedChange(nullptr);
  EXPECT_FALSE(p->queued);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"value"}));
}

TEST_F(ParameterTest, UnboundParameterIsNeverQueuedAndAttachmentPushesState) {
  PHr* p = add(new PHr(model.get(), 8, 8, 1, "x"));
  p->markViewChanged(-1, 1);
  p->setAvailable(false);
  EXPECT_TRUE(session.changeList.empty());
  RecordingListener listener(p);
  p->attachListener(&listener);
  EXPECT_TRUE(listener.hidden);
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"enabled", "data", "caption", "value", "readonly", "miss"}));
}

TEST_F(ParameterTest, LastListenerLeavingUnbindsParameterAndOwner) {
  PHr* p = add(new PHr(model.get(), 8, 8, 1, "x"));
  PHr* owner = add(new PHr(model.get(), 8, 8, 2, "owner"));
  RecordingListener first(p, owner);
  RecordingListener second(p);
  p->attachListener(&first);
  p->attachListener(&second);
  EXPECT_TRUE(owner->bound);
  EXPECT_EQ(session.boundCount, 2u);

  p->detachListener(&first);
  EXPECT_TRUE(p->bound);
  EXPECT_FALSE(owner->bound);
  EXPECT_EQ(session.boundCount, 1u);
  // An unbound owner queues nothing for the window any more.
  owner->markViewChanged(-1, 1);
  EXPECT_TRUE(session.changeList.empty());

  p->detachListener(&second);
  EXPECT_FALSE(p->bound);
  EXPECT_EQ(session.boundCount, 0u);
  // A second detach of a gone listener changes no count.
  p->detachListener(&second);
  EXPECT_EQ(session.boundCount, 0u);
}

TEST_F(ParameterTest, SearchHitsFollowSearchTextAndSearchable) {
  PHr* p = add(new PHr(model.get(), 8, 8, 1, "Stereo Enhancer Ärger"));
  session.setSearchText(2, "ENHAN");
  EXPECT_TRUE(p->searchHit.test(2));
  session.setSearchText(2, "bass");
  EXPECT_FALSE(p->searchHit.test(2));
  EXPECT_TRUE(p->searchChanged.test(2));
  EXPECT_TRUE(p->searchChanged.test(11));
  session.setSearchText(2, "ärger");
  EXPECT_TRUE(p->searchHit.test(2));
  session.setSearchText(2, "");
  p->setSearchable(false);
  for (int32_t v = 0; v < kPassView; ++v) EXPECT_FALSE(p->searchHit.test(v)) << v;
  p->setSearchable(true);
  EXPECT_TRUE(p->searchHit.test(2));
}

TEST_F(ParameterTest, EnabledFollowsOverrideAndAvailability) {
  uint8_t overrideOn = 1;
  session.overrideFlag = &overrideOn;
  PHr* p = add(new PHr(model.get(), 8, 8, 1, "x"));
  p->setAvailabilityFollowsEnabled(true);
  p->followOverride();
  EXPECT_TRUE(p->overridden);
  EXPECT_TRUE(p->enabledChanged.test(0));
  EXPECT_TRUE(p->enabledChanged.test(11));
  p->setEnabled(false);
  EXPECT_FALSE(p->available);
  p->setEnabled(true);
  EXPECT_TRUE(p->available);
}

TEST_F(ParameterTest, TranslatableFlagAndSetName) {
  model->translations["Channel {0}"] = "Kanal {0}";
  PBegin* marker = add(new PBegin(model.get(), 2, 2, 1, "Channel 1"));
  PHr* header = add(new PHr(model.get(), 8, 8, 2, "Left"));
  model->applyTranslations();
  EXPECT_STREQ(marker->name(), "Channel 1");
  header->setName("Channel 7");
  EXPECT_STREQ(header->name(), "Kanal 7");
  EXPECT_STREQ(header->untranslatedName, "Channel 7");
  EXPECT_TRUE(header->captionChanged.test(11));
  marker->setTranslatable(true);
  EXPECT_STREQ(marker->name(), "Kanal 1");
}

TEST_F(ParameterTest, PagesCarryGroupLabelsAndEditRights) {
  TextPair sections;
  Parameter::setPair(&sections, "Repair", nullptr);
  PSubLevel* page = add(new PSubLevel(model.get(), 8, 8, 22000, 1, "Repair", &sections, "Repair"));
  PSubLevel* plain = add(new PSubLevel(model.get(), 8, 8, 22001, 1, nullptr, nullptr, "P"));
  EXPECT_TRUE(page->hasGroupName);
  EXPECT_FALSE(plain->hasGroupName);
  EXPECT_EQ(page->selectionLabel(false), "Contains Repair settings");
  EXPECT_EQ(page->selectionLabel(true), "Contains other Repair settings");
  EXPECT_STREQ(page->sectionPair()->first, "Repair");
  model->viewEditMask[4] = 2;
  page->updateViewMembership();
  EXPECT_FALSE(page->editableInView(4));
  EXPECT_TRUE(page->editableInView(3));
  EXPECT_TRUE(page->takeEditableChanged(4));
  EXPECT_TRUE(page->editRightChanged.test(11));
  EXPECT_TRUE(page->conditionBlocks());
  EXPECT_FALSE(add(new PBegin(model.get(), 2, 2, 3, "---END---"))->translatable);
}

}  // namespace

namespace {

TEST(MeterGuard, ClampsAndReportsBadReadingsOnce) {
  struct Case {
    float in;
    float out;
  };
  for (Case c : {Case{-3.8e11f, -3.8e11f}, Case{-3.95e11f, -3.9e11f}, Case{NAN, 0.0f},
                 Case{4e11f, 0.0f}, Case{-4e11f, 0.0f}, Case{1.5f, 1.5f}}) {
    float v = c.in;
    Parameter::guardMeterValue(20500, &v, "meter");
    EXPECT_EQ(v, c.out) << c.in;
  }
  EXPECT_EQ(pendingMessage.state.load(), kMessageGlitch);
  std::string text = pendingMessage.text;
  EXPECT_EQ(text.find("GUI: Saw NaN.\n"), 0u);
  size_t first = text.find("(meter)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("(meter)", first + 1), std::string::npos);
}

using SearchTextTest = ParamsFixture;

TEST_F(SearchTextTest, FindSettingTextsReachTheSession) {
  PHr* header = add(new PHr(model.get(), 8, 8, 1, "Bass Boost"));
  PString* find = add(new PString(model.get(), 8, 8, 100703 + 4, 192, "", "Find4", nullptr, nullptr,
                                  "Find setting", "%s"));
  find->setText("treble");
  model->copyValuesToProcessing();
  EXPECT_FALSE(header->searchHit.test(4));
  EXPECT_TRUE(header->searchHit.test(3));
}

}  // namespace

namespace {

TEST(PresetScopes, CategoriesMapToSaveScopes) {
  struct Case {
    int32_t category;
    int32_t scope;
  };
  for (Case c : {Case{0, -1}, Case{1, ID_SAVE_REPAIR}, Case{5, ID_SAVE_ALLSETTINGS},
                 Case{23, ID_SAVE_REPAIR_NOPNR}, Case{24, ID_SUBLEVEL_NCME}, Case{25, -1},
                 Case{10000, -1}, Case{-3, -1}, Case{10001, 10001}, Case{22112, 22112}}) {
    EXPECT_EQ(Parameter::mapKindToGuiIndex(c.category), c.scope) << c.category;
  }
}

}  // namespace

}  // namespace quillon
