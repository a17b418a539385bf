// How the korvatune command reads module texts (titles, song and instrument names), which are
// bytes without a declared character set. One rule everywhere they are shown: the bytes are
// UTF-8 when they are valid UTF-8 (plain ASCII is), otherwise each byte is one Latin-1
// character. Control characters (U+0000-U+001F, U+007F-U+009F) never pass through as they
// are: tags and terminals get U+FFFD in their place, info's text and JSON an escape.
#pragma once

#include <string>
#include <string_view>

// The characters of `bytes` read by the rule above.
std::u32string name_characters(std::string_view bytes);

// For tags and terminal lines: the characters as UTF-8, every control character as U+FFFD.
std::string display_name(std::string_view bytes);

// For info's text: the characters as UTF-8; a backslash becomes "\\", a double quote "\"",
// a control character "\xNN" (its code, two upper-case hex digits).
std::string escape_text(std::string_view bytes);

// A JSON string literal, quotes included: the characters as UTF-8, '"' and '\' escaped with a
// backslash, a control character as "\u00XX".
std::string json_string(std::string_view bytes);
