// The player's key decoding: plain keys, arrows in both cursor modes, sequences split across
// reads, and bytes that are no key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/play/terminal.h"

namespace {

// Feeds raw terminal bytes to decode_keys and checks both of its results: the keys appended and
// the bytes left in the pending buffer. The table cases each make a single call on a fresh buffer,
// while the last test carries one buffer through three calls, as successive reads would.
struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
  std::string left;  // bytes kept for the next read
};
// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by name rather
// than as a dump of the struct's bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class DecodeKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DecodeKeys, TakesCompleteSequencesAndKeepsTheRest) {
  std::string pending = GetParam().bytes;
  std::vector<Key> keys;
  decode_keys(&pending, &keys);
  EXPECT_EQ(keys, GetParam().keys);
  EXPECT_EQ(pending, GetParam().left);
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits or
// underscores. A sequence that is complete but no key is swallowed whole: "\x1b[1;5Cq" gives just
// quit, while the cut "\x1b[1;5" stays pending.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeKeys,
    ::testing::Values(
        KeyCase{"PlainKeys", " np[]lq",
                {Key::pause, Key::next_file, Key::previous_file, Key::previous_song,
                 Key::next_song, Key::loop, Key::quit},
                ""},
        KeyCase{"CapitalLetters", "NPLQ",
                {Key::next_file, Key::previous_file, Key::loop, Key::quit}, ""},
        KeyCase{"ArrowsNormalMode", "\x1b[A\x1b[B\x1b[C\x1b[D",
                {Key::volume_up, Key::volume_down, Key::seek_forward, Key::seek_back}, ""},
        KeyCase{"ArrowsApplicationMode", "\x1bOC\x1bOD", {Key::seek_forward, Key::seek_back}, ""},
        KeyCase{"OtherBytesDropped", "xz\r\n\x7f", {}, ""},
        KeyCase{"ModifiedArrowIsNoKey", "\x1b[1;5Cq", {Key::quit}, ""},
        KeyCase{"FunctionKeyIsNoKey", "\x1b[15~n", {Key::next_file}, ""},
        KeyCase{"LoneEscapeWaits", "n\x1b", {Key::next_file}, "\x1b"},
        KeyCase{"CutAfterIntroducerWaits", "\x1b[", {}, "\x1b["},
        KeyCase{"CutInParametersWaits", "q\x1b[1;5", {Key::quit}, "\x1b[1;5"},
        KeyCase{"AltKeyGivesTheKey", "\x1bq", {Key::quit}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeKeys, SequenceSplitAcrossReadsGivesOneKey) {
  std::string pending = "\x1b";
  std::vector<Key> keys;
  decode_keys(&pending, &keys);
  pending += "[";
  decode_keys(&pending, &keys);
  EXPECT_TRUE(keys.empty());
  // The D completes "\x1b[D", and the space after it must still decode as pause in the same call.
  pending += "D ";
  decode_keys(&pending, &keys);
  EXPECT_EQ(keys, (std::vector<Key>{Key::seek_back, Key::pause}));
  EXPECT_EQ(pending, "");
}

}  // namespace
