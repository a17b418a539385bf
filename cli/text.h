// How the korvatune command shows the raw bytes of module texts (titles and names carry no
// character set): printable ASCII as it is, everything else escaped.
#pragma once

#include <string>
#include <string_view>

// For people: printable ASCII as is, except that a backslash becomes "\\" and a double
// quote "\""; every other byte becomes "\xNN" (two upper-case hex digits).
std::string escape_text(std::string_view bytes);

// A JSON string literal, quotes included: '"' and '\' are escaped with a backslash, every
// byte outside printable ASCII becomes "\u00XX" (the byte read as a Latin-1 code point).
std::string json_string(std::string_view bytes);
