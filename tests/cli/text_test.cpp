// The one reading of module texts: UTF-8 when the bytes are UTF-8, else Latin-1, and control
// characters never passed on as they are, in tags, info's text and JSON alike.
#include "cli/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* name;
  std::string bytes;     // as the module holds them
  std::string display;   // tags and terminal lines
  std::string text;      // info's text
  std::string json;      // info --json
};

TEST(ModuleText, OneRuleForTagsTextAndJson) {
  const NameCase cases[] = {
      {"plain ASCII", "Night 1", "Night 1", "Night 1", "\"Night 1\""},
      {"UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9", "Caf\xC3\xA9", "\"Caf\xC3\xA9\""},
      {"UTF-8 beyond the BMP", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5",
       "\"\xF0\x9F\x8E\xB5\""},
      {"Latin-1", "Caf\xE9", "Caf\xC3\xA9", "Caf\xC3\xA9", "\"Caf\xC3\xA9\""},
      // One byte that is not UTF-8 makes every byte Latin-1, the valid pairs too.
      {"mixed", "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9", "\xC3\x83\xC2\xA9\xC3\xA9",
       "\"\xC3\x83\xC2\xA9\xC3\xA9\""},
      {"overlong form is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF", "\xC3\x80\xC2\xAF",
       "\"\xC3\x80\xC2\xAF\""},
      // U+00A0 is a character, U+0080 a control.
      {"surrogate is not UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xEF\xBF\xBD",
       "\xC3\xAD\xC2\xA0\\x80", "\"\xC3\xAD\xC2\xA0\\u0080\""},
      {"cut sequence is not UTF-8", "ab\xE2\x82", "ab\xC3\xA2\xEF\xBF\xBD", "ab\xC3\xA2\\x82",
       "\"ab\xC3\xA2\\u0082\""},
      {"C0 controls", "a\tb\x1B[2J", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD[2J", "a\\x09b\\x1B[2J",
       "\"a\\u0009b\\u001B[2J\""},
      {"DEL", "a\x7F", "a\xEF\xBF\xBD", "a\\x7F", "\"a\\u007F\""},
      {"C1 control as Latin-1", "\x9B" "31m", "\xEF\xBF\xBD" "31m", "\\x9B31m", "\"\\u009B31m\""},
      {"C1 control as UTF-8", "\xC2\x9B" "31m", "\xEF\xBF\xBD" "31m", "\\x9B31m",
       "\"\\u009B31m\""},
      {"quote and backslash", "a\"b\\c", "a\"b\\c", "a\\\"b\\\\c", "\"a\\\"b\\\\c\""},
      {"empty", "", "", "", "\"\""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(display_name(c.bytes), c.display) << c.name;
    EXPECT_EQ(escape_text(c.bytes), c.text) << c.name;
    EXPECT_EQ(json_string(c.bytes), c.json) << c.name;
  }
}

TEST(ModuleText, LatinOneBytesAreTheirOwnCodePoints) {
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::u32string characters = name_characters(every_byte);
  ASSERT_EQ(characters.size(), 255u);
  for (int b = 1; b < 256; ++b) EXPECT_EQ(characters[static_cast<std::size_t>(b - 1)], static_cast<char32_t>(b));
}

}  // namespace
