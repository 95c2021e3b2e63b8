// A cursor over a text for line-oriented protocol texts (SDP). Tokens are views into the text,
// cut at kTokenMax characters: a longer run is still skipped whole, only its token is short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class CTextScanner {
 public:
  static constexpr std::size_t kTokenMax = 1023;
  static constexpr std::string_view kWhitespace = "\t\n\v\f\r ";
  static constexpr std::string_view kLineEnd = "\r\n";

  explicit CTextScanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The character at the cursor, or 0 at the end.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  std::string_view Rest() const { return Cut(text_.substr(pos_)); }

  // Up to (not including) the first character of `stops`, or to the end; the cursor stops on it.
  std::string_view ReadUntil(std::string_view stops) {
    const std::size_t start = pos_;
    const std::size_t stop = text_.find_first_of(stops, pos_);
    pos_ = stop == std::string_view::npos ? text_.size() : stop;
    return Cut(text_.substr(start, pos_ - start));
  }
  std::string_view ReadUntil(char stop) { return ReadUntil(std::string_view(&stop, 1)); }
  std::string_view ReadWord() { return ReadUntil(kWhitespace); }

  // The next n characters; when fewer remain, nothing is taken and the cursor stays.
  std::string_view Skip(std::size_t n) {
    if (text_.size() - pos_ < n) {
      return {};
    }
    const std::string_view taken = text_.substr(pos_, n);
    pos_ += n;
    return Cut(taken);
  }

  void SkipWhitespace() {
    while (!AtEnd() && IsWhitespace(text_[pos_])) {
      ++pos_;
    }
  }
  void SkipNonWhitespace() {
    while (!AtEnd() && !IsWhitespace(text_[pos_])) {
      ++pos_;
    }
  }

  // Decimal digits at the cursor (0 when there are none); saturates instead of wrapping.
  std::uint32_t Number() {
    std::uint64_t value = 0;
    while (!AtEnd() && IsDigit(text_[pos_])) {
      value = value * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      if (value > UINT32_MAX) {
        value = UINT32_MAX;
      }
      ++pos_;
    }
    return static_cast<std::uint32_t>(value);
  }

  // Skips the rest of the line and every CR and LF after it; true while text remains.
  bool NextLine() {
    ReadUntil(kLineEnd);
    while (!AtEnd() && (text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
    return !AtEnd();
  }

  static bool IsWhitespace(char c) { return kWhitespace.find(c) != std::string_view::npos; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool StartsWithNoCase(std::string_view text, std::string_view literal) {
    if (text.size() < literal.size()) {
      return false;
    }
    for (std::size_t i = 0; i < literal.size(); ++i) {
      if (Lower(text[i]) != Lower(literal[i])) {
        return false;
      }
    }
    return true;
  }

 private:
  static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
  static std::string_view Cut(std::string_view token) { return token.substr(0, kTokenMax); }

  std::string_view text_;
  std::size_t pos_ = 0;
};
