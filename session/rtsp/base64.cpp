#include "rtsp/base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DecodeDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint8_t>(data[i]) << 16 |
                            static_cast<std::uint8_t>(data[i + 1]) << 8 |
                            static_cast<std::uint8_t>(data[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const int a = DecodeDigit(text[i]);
    const int b = DecodeDigit(text[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    const bool pad3 = text[i + 2] == '=';
    const bool pad4 = text[i + 3] == '=';
    const int c = pad3 ? 0 : DecodeDigit(text[i + 2]);
    const int d = pad4 ? 0 : DecodeDigit(text[i + 3]);
    if (c < 0 || d < 0 || (pad3 && !pad4)) return std::nullopt;
    const std::uint32_t v = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                            static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
    out += static_cast<char>(v >> 16 & 0xff);
    if (!pad3) out += static_cast<char>(v >> 8 & 0xff);
    if (!pad4) out += static_cast<char>(v & 0xff);
  }
  return out;
}

std::optional<std::string> Base64DecodeUnpadded(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  if (text.size() % 4 == 0) return Base64Decode(text);
  std::string padded(text);
  padded.append(4 - text.size() % 4, '=');
  return Base64Decode(padded);
}
