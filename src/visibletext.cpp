#include "visibletext.h"

#include <cstdint>
#include <cstdio>

namespace {

struct Range {
  char32_t first, last;
};

// Characters that draw nothing, or move text, yet are not controls: format
// characters (Cf), the line and paragraph separators, spaces other than the
// ASCII one, the other default-ignorable code points (Unicode 15), and the
// blanks that are none of these yet draw as a space (the Hangul fillers,
// the braille pattern blank).
constexpr Range kInvisible[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
    {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// The 66 noncharacters: no font draws them, and any program may use them.
bool noncharacter(char32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

bool invisible(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // controls
  if (noncharacter(c)) return true;
  for (const Range& r : kInvisible)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// The length of the well-formed UTF-8 sequence at the start of s and its code
// point; 0 when the first byte does not start one (overlong forms, surrogates
// and values past U+10FFFF included).
std::size_t decode(std::string_view s, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(0);
  std::size_t n;
  char32_t min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, min = 0x80, out = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, min = 0x800, out = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, min = 0x10000, out = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(i) & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return n;
}

void appendEscape(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string visibleText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    std::size_t n = decode(bytes.substr(i), c);
    bool edge = i == 0 || i + n == bytes.size();
    if (n == 0) {
      appendEscape(out, "\\x%02X", static_cast<std::uint8_t>(bytes[i]));
      n = 1;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x80 && (invisible(c) || (c == ' ' && edge))) {
      appendEscape(out, "\\x%02X", static_cast<unsigned>(c));
    } else if (invisible(c)) {
      appendEscape(out, "\\u{%04X}", static_cast<unsigned>(c));
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return out;
}
