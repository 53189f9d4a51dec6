#include <cstring>

#include "fixture.h"
#include "params/objects/remote_request.h"
#include "params/objects/text_params.h"

namespace quillon {

namespace {

class TextTest : public ParamsFixture {
 protected:
  PString* makeString(int32_t id, int32_t capacity, const char* text = "") {
    return add(
        new PString(model.get(), 8, 8, id, capacity, text, "Key", nullptr, nullptr, "Text", "%s"));
  }
};

TEST_F(TextTest, BoundedCopiesKeepWholeCharacters) {
  char buffer[8];
  struct Case {
    const char* text;
    int32_t capacity;
    const char* stored;
  };
  const Case cases[] = {{"abcdef", 4, "abcd"},
                        {"ab\xE2\x82\xAC", 4, "ab"},
                        {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
                        {"\xF0\x9F\x98\x80", 3, ""}};
  for (const Case& c : cases) {
    std::memset(buffer, 'x', sizeof buffer);
    copyUtf8Bounded(buffer, c.text, c.capacity);
    EXPECT_STREQ(buffer, c.stored) << c.text << " " << c.capacity;
    EXPECT_EQ(buffer[c.capacity], '\0');
  }
  PDisplayText* label = add(
      new PDisplayText(model.get(), 8, 8, 1, TYPE_DISPLAYTEXT, 4, "ab\xE2\x82\xAC", "Label", "%s"));
  EXPECT_STREQ(label->live, "ab\xE2\x82");
}

TEST_F(TextTest, SettingTheSameTextChangesNothing) {
  PString* s = makeString(1, 16, "name");
  EXPECT_FALSE(s->setText("name"));
  EXPECT_FALSE(s->textChanged);
  EXPECT_TRUE(s->setText("other"));
  char copy[17];
  EXPECT_TRUE(s->copyText(copy));
  EXPECT_STREQ(copy, "other");
  EXPECT_FALSE(s->copyText(copy));
}

TEST_F(TextTest, DescriptorAndJson) {
  PString* s = makeString(1, 192, "a\"b");
  int16_t out[8];
  int32_t pos = 0;
  s->appendExtraValue(out, &pos, 0);
  ASSERT_EQ(pos, 7);
  const int16_t expected[7] = {192, 0, 1, 0, 1, -1, -1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  RemoteRequest request{1};
  std::string reply;
  s->writeJson(&request, reply);
  EXPECT_EQ(reply, ", \"value_text\": \"a\\\"b\", \"value\": \"a\\\"b\", \"type\": \"string\"");
}

TEST_F(TextTest, UserNameChangeEmptiesLinkedPasswords) {
  PString* user = makeString(1, 32, "admin");
  PString* password = makeString(2, 64);
  PString* other = makeString(3, 32, "guest");
  password->linkTo(user);
  password->linkTo(user);
  EXPECT_EQ(user->linkedTexts.size(), 1u);
  password->setText("x");
  user->setText("admin");
  EXPECT_STREQ(password->live, "x");
  user->setText("root");
  EXPECT_STREQ(password->live, "");
  password->linkTo(other);
  EXPECT_TRUE(user->linkedTexts.empty());
  EXPECT_EQ(other->linkedTexts.size(), 1u);
}

TEST_F(TextTest, PasswordsAreStoredAsSaltedHashes) {
  PString* user = makeString(1, 32, "admin");
  PString* password = makeString(2, 64);
  password->is_password = 1;
  password->linkTo(user);
  EXPECT_TRUE(password->setFromLocalText("abc", false));
  EXPECT_EQ(std::strncmp(password->live, "$argon2", 7), 0);
  EXPECT_EQ(password->settingText(0).find("abc"), std::string::npos);
  EXPECT_STREQ(password->formatValue(0, password->live), "***");
  RemoteRequest request{0};
  std::string reply;
  password->writeJson(&request, reply);
  EXPECT_EQ(reply, ", \"value_text\": \"***\", \"value\": \"\", \"type\": \"string\"");

  char digest[65];
  hash_password_entry(user, "abc", digest);
  EXPECT_EQ(std::strlen(digest), 64u);
  EXPECT_TRUE(verify_password_entry(password->live, digest));
  hash_password_entry(user, "abd", digest);
  EXPECT_FALSE(verify_password_entry(password->live, digest));

  EXPECT_FALSE(password->setFromLocalText("", false) && password->live[0] != '\0');
  EXPECT_STREQ(password->live, "");
  EXPECT_STREQ(password->formatValue(0, password->live), "");
}

TEST_F(TextTest, OldDigestIsReadAndUpgraded) {
  PString* user = makeString(1, 32, "");
  PString* password = makeString(2, 64);
  password->is_password = 1;
  password->linkTo(user);
  char digest[65];
  hash_password_entry(user, "p", digest);  // user "" + separator + "p" + suffix
  password->loadSetting(0, digest);
  EXPECT_EQ(std::strncmp(password->live, "$argon2", 7), 0);
  EXPECT_TRUE(verify_password_entry(password->live, digest));
  EXPECT_STREQ(password->formatValue(0, password->live), "**********");
  EXPECT_TRUE(verify_password_entry(digest, digest));  // a digest kept elsewhere
  EXPECT_FALSE(verify_password_entry("", digest));
}

TEST_F(TextTest, DisplayTextCaptionUsesNameAsFormat) {
  PDisplayText* status =
      add(new PDisplayText(model.get(), 8, 8, 1, TYPE_DISPLAYTEXT, 16, " ok", "Input%s", ""));
  EXPECT_STREQ(status->name(), "Input ok");
  EXPECT_STREQ(status->formatValue(0, status->live), "");
  EXPECT_FALSE(status->isSaved());
  EXPECT_FALSE(status->editableInView(1));
  EXPECT_TRUE(status->setValue(const_cast<char*>(" lost")));
  EXPECT_STREQ(status->name(), "Input lost");
  EXPECT_TRUE(status->captionChanged.test(3));
  RemoteRequest request{1};
  status->applyJson(&request, "hack");
  EXPECT_STREQ(status->live, " lost");
}

}  // namespace

}  // namespace quillon
