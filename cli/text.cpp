// Escaping of module texts for the info command's two outputs.
#include "cli/text.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool printable_ascii(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

void append_hex_byte(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Appends `bytes` with backslash and double quote escaped and every byte outside printable
// ASCII written as `hex_prefix` and two hex digits.
void append_escaped(std::string& out, std::string_view bytes, const char* hex_prefix) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '"') {
      out += '\\';
      out += c;
    } else if (printable_ascii(byte)) {
      out += c;
    } else {
      out += hex_prefix;
      append_hex_byte(out, byte);
    }
  }
}

}  // namespace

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
