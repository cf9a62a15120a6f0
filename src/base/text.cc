/*
 * Decodes UTF-8 one sequence at a time with decode_one, and every public function here except
 * percent_encode walks its input through it. Validation stops at the first bad sequence, lossy
 * decoding swaps each bad part for U+FFFD, display width asks utf8proc for each code point, and
 * trimming tests each end against the White_Space set. decode_one always advances by at least one
 * byte, valid or not, so every loop ends. percent_encode works on raw bytes and does no decoding.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>

namespace quorl {
namespace {

// The defaults describe a one-byte invalid part, which is what decode_one returns for a byte that
// cannot start any sequence.
struct Decoded {
  char32_t code_point = 0;
  // Bytes taken: the sequence on success, else the maximal invalid subpart (at least 1).
  std::size_t length = 1;
  bool valid = false;
};

// Decodes one UTF-8 sequence at the front of `bytes` (which is not empty), following the
// Unicode rule for maximal subparts so that lossy decoding replaces what other tools replace.
Decoded decode_one(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  // ASCII is one byte and is its own code point.
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  // low and high bound only the first continuation byte; E0, ED, F0 and F4 narrow it so that
  // overlong forms, surrogates and values above U+10FFFF are rejected, and the loop widens it back
  // to 80..BF after that byte.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only form overlong two-byte sequences, and continuation bytes or F5..FF start
  // nothing, so all of these reach the empty return below with length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // A missing or out-of-range continuation ends the invalid part just before byte i; for example
    // E0 41 gives length 1, so 41 is decoded next as 'A'.
    if (i >= bytes.size()) return {0, i, false};
    const unsigned char next = byte(i);
    if (next < low || next > high) return {0, i, false};
    low = 0x80;
    high = 0xBF;
    // Example: E2 82 AC starts with cp 2, then (2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC, with length 3.
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, need + 1, true};
}

bool is_white_space(char32_t cp) {
  constexpr std::array<char32_t, 9> kOthers = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                               0x2029, 0x202F, 0x205F, 0x3000};
  // Tab, line feed, vertical tab, form feed and carriage return.
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  for (char32_t other : kOthers) {
    if (cp == other) return true;
  }
  return false;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (!d.valid) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (d.valid) {
      // A valid sequence is copied as its original bytes, not re-encoded.
      out.append(bytes.substr(0, d.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

std::size_t first_character_length(std::string_view text) {
  return text.empty() ? 0 : decode_one(text).length;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    if (d.valid) {
      const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(d.code_point));
      // Only positive widths are added, so combining marks and other zero-width code points cost
      // nothing.
      if (w > 0) width += static_cast<std::size_t>(w);
    } else {
      // Each invalid part counts as one column.
      width += 1;
    }
    text.remove_prefix(d.length);
  }
  return width;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading: decode forwards.
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    if (!d.valid || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  // Trailing: find the start of the last sequence by skipping continuation bytes.
  while (!text.empty()) {
    // Backs up over continuation bytes (10xxxxxx) to the last lead byte, or to index 0.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode_one(text.substr(start));
    // Stops unless the tail is one complete valid sequence ending exactly at the end; with C3 A9
    // 80 the scan backs up to C3, decodes two bytes, and 0 + 2 != 3 ends the loop.
    if (!d.valid || start + d.length != text.size() || !is_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves the worst case, in which every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High nibble then low nibble, so a space (0x20) becomes %20 and byte 0xFF becomes %FF.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace quorl
