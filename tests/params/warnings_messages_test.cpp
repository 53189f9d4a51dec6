#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "params/messages/message_list.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

class MessageListTest : public ParamsFixture {
 protected:
  MessageListTest() { list = add(new PCorvaneKoekError(model.get(), 2, 2, kErrorListId)); }
  int dismiss(std::vector<int32_t> values) {
    RemoteRequest request;
    values.insert(values.begin(), kErrorListId);
    return list->applyRemoteValue(&request, values.data(), static_cast<int32_t>(values.size()) - 1,
                                  nullptr);
  }
  const ErrorListEntry& entry(int i) { return list->list.slots[i]; }
  std::vector<int16_t> record(int32_t view) {
    RemoteRequest request;
    request.view = view;
    std::vector<int16_t> out(8192);
    int32_t pos = 0;
    list->appendChangedValue(&request, nullptr, out.data(), &pos);
    out.resize(static_cast<size_t>(pos));
    return out;
  }
  PCorvaneKoekError* list;
};

TEST_F(MessageListTest, RepeatsCountAndIdsReplace) {
  for (int i = 0; i < 3; ++i) session.addErrorMessage("Card lost", 0);
  session.addErrorMessage("first", -2);
  session.addErrorMessage("second", -2);
  EXPECT_EQ(entry(0).count, 3);
  EXPECT_EQ(entry(1).text, "second");
  EXPECT_EQ(entry(1).count, 1);
  EXPECT_EQ(entry(2).count, 0);
}

TEST_F(MessageListTest, OverflowAndDismissal) {
  for (int i = 0; i < 63; ++i) session.addErrorMessage(("text " + std::to_string(i)).c_str(), 0);
  session.addErrorMessage("one too many", 0);
  EXPECT_EQ(entry(63).text, "Cannot display any more errors");
  EXPECT_EQ(entry(63).count, 1);
  EXPECT_EQ(entry(62).text, "text 62");

  EXPECT_EQ(dismiss({5}), 1);
  EXPECT_EQ(entry(5).count, 0);
  EXPECT_EQ(entry(63).count, 0);         // every dismissal removes the overflow notice
  EXPECT_EQ(dismiss({5, 77}), 0);        // already dismissed, out of range
  session.addErrorMessage("text 5", 0);  // its own text brings it back
  EXPECT_EQ(entry(5).count, 1);
  EXPECT_EQ(dismiss({5}), 1);
  session.addErrorMessage("brand new", 0);  // takes the dismissed entry
  EXPECT_EQ(entry(5).text, "brand new");

  EXPECT_EQ(dismiss({-1}), 1);
  for (const ErrorListEntry& e : list->list.slots) EXPECT_EQ(e.count, 0);
  EXPECT_EQ(dismiss({-1}), 0);
}

TEST_F(MessageListTest, JsonDismissReadsANumber) {
  session.addErrorMessage("a", 0);
  session.addErrorMessage("b", 0);
  RemoteRequest request;
  list->applyJson(&request, nullptr);
  list->applyJson(&request, "x");  // reads as 0
  EXPECT_EQ(entry(0).count, 0);
  EXPECT_EQ(entry(1).count, 1);
  list->applyJson(&request, "-1");
  EXPECT_EQ(entry(1).count, 0);
}

TEST_F(MessageListTest, BinaryRecord) {
  EXPECT_TRUE(record(1).empty());  // nothing changed for view 1 yet
  list->markValueChangedAll();
  EXPECT_EQ(record(1), std::vector<int16_t>{64});
  session.addErrorMessage("ab", 0);
  std::vector<int16_t> words = record(1);
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 1);
  EXPECT_EQ(words[2], 2);
  EXPECT_EQ(words[3], 0x6162);
  EXPECT_EQ(words[4], static_cast<int16_t>(std::strlen(entry(0).timeText)));
  EXPECT_TRUE(record(1).empty());
}

TEST_F(MessageListTest, JsonEscapesTexts) {
  session.addErrorMessage("line\r\nquote\" back\\ bell\a", 0);
  std::string reply;
  RemoteRequest request;
  list->writeJson(&request, reply);
  std::string expected =
      ", \"0\": { \"count\": 1, \"text\": \"line\\n\\nquote\\\" back\\\\ bell\\u0007\", "
      "\"timestamp\": \"";
  EXPECT_EQ(reply.substr(0, expected.size()), expected);
  EXPECT_EQ(reply.substr(reply.size() - 3), "\" }");
}

TEST_F(MessageListTest, JsonTextStopsAfter256Bytes) {
  std::string out;
  appendMessageJson(out, std::string(300, 'x'), 256);
  EXPECT_EQ(out.size(), 256u);
  out.clear();
  appendMessageJson(out, std::string(255, 'x') + "\"yy", 256);
  EXPECT_EQ(out, std::string(255, 'x') + "\\\"");
}

TEST_F(MessageListTest, TranslatesLabelsButNotNone) {
  model->translations["{0} messages"] = "{0} Meldungen";
  model->translations["No messages"] = "Keine";
  model->translations["{0} message"] = "{0} Meldung";
  list->applyTranslation();
  EXPECT_STREQ(list->manyFormat, "%d Meldungen");
  EXPECT_STREQ(list->oneText, "1 Meldung");
  EXPECT_STREQ(list->noneText, "No messages");
}

}  // namespace

}  // namespace quillon
