// Escaping of module texts for the info command's two outputs.
#include "cli/text.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool printable_ascii(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

void append_hex_byte(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

}  // namespace

std::string escape_text(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '"') {
      out += '\\';
      out += c;
    } else if (printable_ascii(byte)) {
      out += c;
    } else {
      out += "\\x";
      append_hex_byte(out, byte);
    }
  }
  return out;
}

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '"') {
      out += '\\';
      out += c;
    } else if (printable_ascii(byte)) {
      out += c;
    } else {
      out += "\\u00";
      append_hex_byte(out, byte);
    }
  }
  out += '"';
  return out;
}
