#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/json_request.h"

namespace quillon {

namespace {

// Writes what the parser reports as one line: items as id{key=value,...},
// errors by name.
class RecordingSink : public JsonRequestSink {
 public:
  bool item(const JsonItem& item) override {
    text += std::string(item.id) + "{";
    for (int32_t i = 0; i < item.pairCount; ++i) {
      if (i) text += ",";
      text += std::string(item.keys[i] ? item.keys[i] : "-") + "=" +
              (item.values[i] ? item.values[i] : "-");
    }
    text += "} ";
    return true;
  }
  void error(JsonRequestError e) override { text += std::string(jsonRequestErrorName(e)) + " "; }
  std::string text;
};

std::string parse(std::string request) {
  RecordingSink sink;
  parseJsonRequest(request.data(), sink);
  return sink.text;
}

TEST(JsonRequest, ItemsPairsAndErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"7\":{\"new_value\":\"1\"}}", "7{new_value=1} "},
      {"{'7', \"8\" ,\"9\"}", "7{} 8{} 9{} "},
      {"{}", ""},
      // Every keyed item counts, not only the last one.
      {"{\"1\":{\"a\":\"x\"},\"2\":{\"b\":\"y\"}}", "1{a=x} 2{b=y} "},
      // A nested object inside the pairs keeps the pairs before it.
      {"{\"7\":{\"new_value\":\"1\",\"forced\":{}}}", "7{new_value=1,forced=-} "},
      // Nine pairs: the ninth takes the eighth's place.
      {"{\"7\":{\"a\":\"1\",\"b\":\"2\",\"c\":\"3\",\"d\":\"4\",\"e\":\"5\",\"f\":\"6\",\"g\":"
       "\"7\","
       "\"h\":\"8\",\"new_value\":\"9\"}}",
       "7{a=1,b=2,c=3,d=4,e=5,f=6,g=7,new_value=9} "},
      {"{{{{{{{{", "ERROR_TOO_MANY_OPENING_BRACKETS ERROR_NOT_ALL_BRACKETS_MATCHED "},
      // A request that does not parse hands on no item, not even those
      // before its error.
      {"{\"7\"}}", "ERROR_TOO_MANY_CLOSING_BRACKETS "},
      {"{\"7\":{\"new_value\":\"1\"},\"8\":{\"new_value\":\"2}}",
       "ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"{\"7\":{\"new_value\":\"1\"},\"8\"", "ERROR_NOT_ALL_BRACKETS_MATCHED "},
      // JSON's escapes: an escaped quote is part of the text.
      {"{\"9984\":{\"new_value\":\"<a href=\\\"x\\\">\"}}", "9984{new_value=<a href=\"x\">} "},
      {"{\"7\":{\"new_value\":\"\\\\ \\/ \\t\\n\\r\\b\\f\"}}", "7{new_value=\\ / \t\n\r\b\f} "},
      {"{\"7\":{\"new_value\":\"\\u00e9\\u20AC\\ud83d\\ude00\"}}",
       "7{new_value=\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80} "},
      {"{'7':{'new_value':'it\\'s'}}", "7{new_value=it's} "},
      // Escapes JSON does not have, a lone or broken UTF-16 half, a NUL, or a
      // backslash at the end: nothing applied.
      {"{\"7\":{\"new_value\":\"\\x41\"}}", "ERROR_INVALID_ESCAPE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"{\"7\":{\"new_value\":\"\\'\"}}", "ERROR_INVALID_ESCAPE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"{\"7\":{\"new_value\":\"\\u12\"}}", "ERROR_INVALID_ESCAPE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"{\"7\":{\"new_value\":\"\\ude00\"}}",
       "ERROR_INVALID_ESCAPE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"{\"7\":{\"new_value\":\"\\ud83dx\"}}",
       "ERROR_INVALID_ESCAPE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"{\"7\":{\"new_value\":\"\\u0000\"}}",
       "ERROR_INVALID_ESCAPE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"{\"7\":{\"new_value\":\"\\",
       "ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"}", "ERROR_TOO_MANY_CLOSING_BRACKETS "},
      {"{,", "ERROR_NO_ID_SENT ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {",", "ERROR_NO_ID_SENT "},
      {"{\"7\"::", "ERROR_SEMICOLON_FOUND_WITHOUT_KEY ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"{\"7", "ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE ERROR_NOT_ALL_BRACKETS_MATCHED "},
      {"\"7", "ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE "},
      {"{\"7\"", "ERROR_NOT_ALL_BRACKETS_MATCHED "},
      // Seven levels are allowed, the eighth is not.
      {"{{{{{{{}}}}}}}", ""},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(parse(request), want) << request;
}

// A sink that ends the parse after the first item: later items are not
// reported.
TEST(JsonRequest, SinkEndsTheParse) {
  class FirstOnly : public JsonRequestSink {
   public:
    bool item(const JsonItem&) override {
      ++items;
      return false;
    }
    void error(JsonRequestError) override { ++errors; }
    int items = 0, errors = 0;
  } sink;
  for (std::string request : {"{\"1\",\"2\"}", "{\"1\":{\"a\":\"b\"},\"2\"}"}) {
    sink.items = sink.errors = 0;
    parseJsonRequest(request.data(), sink);
    EXPECT_EQ(sink.items, 1) << request;
  }
}

}  // namespace

}  // namespace quillon
