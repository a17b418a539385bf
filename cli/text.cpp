// The one reading of module texts, and its three renderings.
#include "cli/text.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char32_t kReplacement = 0xFFFD;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts at `at` (shortest forms only, no
// surrogates, nothing above U+10FFFF), its character in *c; 0 when there is none.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, char32_t* c) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  std::size_t length = 0;   // bytes in the sequence
  char32_t value = 0;       // the lead byte's bits of the character
  char32_t smallest = 0;    // the least character a sequence of that length may carry
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    if (!is_continuation(byte)) return 0;
    value = (value << 6) | (byte & 0x3Fu);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return length;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Appends the characters of `bytes` as UTF-8: a backslash and a double quote behind a
// backslash, a control character as `control_prefix` and two hex digits.
void append_escaped(std::string& out, std::string_view bytes, const char* control_prefix) {
  for (const char32_t c : name_characters(bytes)) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (is_control(c)) {
      out += control_prefix;
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
    } else {
      append_utf8(out, c);
    }
  }
}

}  // namespace

std::u32string name_characters(std::string_view bytes) {
  std::u32string utf8;
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c = 0;
    const std::size_t length = utf8_sequence(bytes, at, &c);
    if (length == 0) {
      // Not UTF-8: every byte is a Latin-1 character.
      std::u32string latin1;
      for (const char byte : bytes) latin1 += static_cast<char32_t>(static_cast<unsigned char>(byte));
      return latin1;
    }
    utf8 += c;
    at += length;
  }
  return utf8;
}

std::string display_name(std::string_view bytes) {
  std::string out;
  for (const char32_t c : name_characters(bytes)) append_utf8(out, is_control(c) ? kReplacement : c);
  return out;
}

std::string escape_text(std::string_view bytes) {
  std::string out;
  append_escaped(out, bytes, "\\x");
  return out;
}

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  append_escaped(out, bytes, "\\u00");
  out += '"';
  return out;
}
