// Text from the system as shown: what UTF-8 cannot be, and what would show
// nothing, written out so that no two names look alike.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "visibletext.h"

namespace {

TEST(VisibleText, WritesOutWhatWouldNotShowAndKeepsTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"empty", "", ""},
      {"a four-byte character", "\xF0\x9F\x90\xA7", "\xF0\x9F\x90\xA7"},
      {"a space inside", "a b", "a b"},
      {"a leading space", " a", "\\x20a"},
      {"only a space", " ", "\\x20"},
      {"delete", "a\x7F", "a\\x7F"},
      {"a C1 control", "a\xC2\x85", "a\\u{0085}"},
      {"no-break space", "a\xC2\xA0z", "a\\u{00A0}z"},
      {"line separator", "a\xE2\x80\xA8z", "a\\u{2028}z"},
      {"byte order mark", "\xEF\xBB\xBFz", "\\u{FEFF}z"},
      {"a tag character", "a\xF3\xA0\x80\x81", "a\\u{E0001}"},
      {"braille pattern blank", "sshd\xE2\xA0\x80", "sshd\\u{2800}"},
      {"a noncharacter of the first block", "a\xEF\xB7\x90", "a\\u{FDD0}"},
      {"the noncharacter at the end of the first plane", "a\xEF\xBF\xBF", "a\\u{FFFF}"},
      {"a noncharacter of plane 1", "a\xF0\x9F\xBF\xBE", "a\\u{1FFFE}"},
      {"the last code point", "a\xF4\x8F\xBF\xBF", "a\\u{10FFFF}"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"cut short at the end", "ab\xE2\x80", "ab\\xE2\\x80"},
      {"a lone continuation byte", "\x80z", "\\x80z"},
  };
  // For example, E2 80 A8 carries the bits 2, 00 and 28, which make U+2028, while the cut-off E2
  // 80 has no code point and gives \xE2\x80.
  for (const auto& c : cases) EXPECT_EQ(visibleText(c.bytes), c.shown) << c.what;
}

// Names that render alike, or spell each other's escapes, stay apart.
TEST(VisibleText, NoTwoNamesLookTheSame) {
  // Some entries are literal backslash text, such as the four characters \xFF beside the single
  // byte FF. The last is a real U+FFFD, which must differ from an invalid byte.
  const std::string names[] = {
      "bash",        "\xE2\x80\xAEhsab", "ba\xE2\x80\x8Bsh", "bash ", " bash", "bash\n",
      "ba\\x0Ash",   "ba\nsh",           "ba\xC2\xA0sh",     "ba sh", "\xFF",  "\\xFF",
      "\xEF\xBF\xBD"};
  // insert reports false for a string already present, so one shared set compares each name with
  // all those before it.
  std::set<std::string> shown;
  for (const auto& name : names) EXPECT_TRUE(shown.insert(visibleText(name)).second) << visibleText(name);
}

}  // namespace
