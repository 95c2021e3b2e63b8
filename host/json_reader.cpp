/*
 * Parses a page's JSON text into a JsonValue tree within the bounds of JsonLimits, and checks raw
 * UTF-8. ParseJson refuses oversized text before a Reader is built. The Reader then walks the view
 * once by recursive descent: each Read method advances the shared pos_ and records the first
 * failure in error_, so a failure anywhere unwinds with false. Document then reports that message
 * together with the offset where reading stopped.
 */
#include "json_reader.h"

#include "platform/hex.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace corvane::host {
namespace {

// Decodes one UTF-8 sequence at text[pos]; returns its length, 0 when it is malformed.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Leads 0xC0 and 0xC1 could only start an overlong two-byte form, so two-byte sequences need no
  // overlong check below; leads above 0xF4 would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text is
  // malformed rather than read past the end.
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  // Example: E2 82 AC builds 0x20AC with length 3 and is accepted; E0 80 80 builds 0 in three
  // bytes and is refused as overlong.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

// Callers pass at most 0x10FFFF; for example 0xE9 is written as C3 A9.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Recursive-descent reader over a view; the first failure sticks and ends the parse.
class Reader {
 public:
  Reader(std::string_view text, const JsonLimits& limits) : text_(text), limits_(limits) {}

  // The trailing-text check runs only after the value succeeded, so the first error met is the one
  // reported. "[1 2]" gives "',' or ']' expected at byte 3".
  std::optional<JsonValue> Document(std::string* error) {
    JsonValue value;
    SkipSpace();
    if (ReadValue(value, 0)) {
      SkipSpace();
      if (pos_ != text_.size()) Fail("text after the value");
    }
    if (!error_.empty()) {
      if (error) *error = error_ + " at byte " + std::to_string(pos_);
      return std::nullopt;
    }
    return value;
  }

 private:
  // Keeps the first message only, and always returns false so that return Fail(...) ends a Read
  // method.
  bool Fail(const char* what) {
    if (error_.empty()) error_ = what;
    return false;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }
  // substr clamps at the end of the text, so a cut-off "tru" is also an unknown literal.
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Fail("unknown literal");
    pos_ += word.size();
    return true;
  }

  // Any byte that starts no other value falls to ReadNumber, so a stray ']' after a trailing comma
  // reads as "number expected". Only containers add depth: a top-level object is depth 1, and the
  // default 4 lets four containers nest.
  bool ReadValue(JsonValue& out, std::size_t depth) {
    if (AtEnd()) return Fail("value expected");
    switch (Peek()) {
      case '{': return ReadObject(out, depth + 1);
      case '[': return ReadArray(out, depth + 1);
      case '"': out.kind = JsonValue::Kind::String; return ReadString(out.text);
      case 't': out.kind = JsonValue::Kind::Bool; out.boolean = true; return Literal("true");
      case 'f': out.kind = JsonValue::Kind::Bool; out.boolean = false; return Literal("false");
      case 'n': out.kind = JsonValue::Kind::Null; return Literal("null");
      default: out.kind = JsonValue::Kind::Number; return ReadNumber(out.number);
    }
  }

  // A member is stored only after its value is read whole. Duplicate names are all kept in order.
  // The bound is checked before each member, so with 32 the thirty-third member fails.
  bool ReadObject(JsonValue& out, std::size_t depth) {
    if (depth > limits_.maxDepth) return Fail("nested too deeply");
    out.kind = JsonValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (!AtEnd() && Peek() == '}') return ++pos_, true;
    for (;;) {
      if (out.items.size() >= limits_.maxItems) return Fail("too many members");
      SkipSpace();
      // Also refuses a trailing comma, since after ',' a name is required and '}' is found
      // instead.
      if (AtEnd() || Peek() != '"') return Fail("member name expected");
      std::string name;
      if (!ReadString(name)) return false;
      SkipSpace();
      if (AtEnd() || Peek() != ':') return Fail("':' expected");
      ++pos_;
      SkipSpace();
      JsonValue value;
      if (!ReadValue(value, depth)) return false;
      out.names.push_back(std::move(name));
      out.items.push_back(std::move(value));
      SkipSpace();
      if (AtEnd()) return Fail("'}' expected");
      if (Peek() == '}') return ++pos_, true;
      if (Peek() != ',') return Fail("',' or '}' expected");
      ++pos_;
    }
  }

  bool ReadArray(JsonValue& out, std::size_t depth) {
    if (depth > limits_.maxDepth) return Fail("nested too deeply");
    out.kind = JsonValue::Kind::Array;
    ++pos_;
    SkipSpace();
    if (!AtEnd() && Peek() == ']') return ++pos_, true;
    for (;;) {
      if (out.items.size() >= limits_.maxItems) return Fail("too many items");
      SkipSpace();
      JsonValue value;
      if (!ReadValue(value, depth)) return false;
      out.items.push_back(std::move(value));
      SkipSpace();
      if (AtEnd()) return Fail("']' expected");
      if (Peek() == ']') return ++pos_, true;
      if (Peek() != ',') return Fail("',' or ']' expected");
      ++pos_;
    }
  }

  bool ReadHex4(std::uint32_t& code) {
    // pos_ never passes the size, so the subtraction cannot wrap; a negative HexValue marks a byte
    // that is not a hex digit.
    if (text_.size() - pos_ < 4) return Fail("short \\u escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = platform::HexValue(text_[pos_++]);
      if (digit < 0) return Fail("bad \\u escape");
      code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool ReadEscape(std::string& out) {
    if (AtEnd()) return Fail("unterminated string");
    const char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return Fail("bad escape");
    }
    std::uint32_t code = 0;
    if (!ReadHex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return Fail("lone low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(pos_, 2) != "\\u") return Fail("lone high surrogate");
      pos_ += 2;
      if (!ReadHex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, code);
    return true;
  }

  bool ReadString(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (AtEnd()) return Fail("unterminated string");
      // Checked before each character, so one sequence or escape may carry the decoded string a
      // few bytes past the limit; the check at the closing quote then refuses it.
      if (out.size() > limits_.maxStringBytes) return Fail("string too long");
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        return out.size() <= limits_.maxStringBytes || Fail("string too long");
      }
      // DEL and bytes from 0x80 pass on to the UTF-8 check; only raw bytes below 0x20 are refused.
      if (c < 0x20) return Fail("control character in string");
      if (c == '\\') {
        ++pos_;
        if (!ReadEscape(out)) return false;
        continue;
      }
      const std::size_t length = Utf8SequenceLength(text_, pos_);
      if (length == 0) return Fail("invalid UTF-8");
      out.append(text_.substr(pos_, length));
      pos_ += length;
    }
  }

  // The grammar is scanned first and only the scanned span is converted.
  bool ReadNumber(double& out) {
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
      return pos_ - from;
    };
    if (!AtEnd() && Peek() == '-') ++pos_;
    if (AtEnd()) return Fail("number expected");
    // A leading zero is the whole integer part, so in "01" the number ends after 0 and the caller
    // refuses the 1.
    if (Peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return Fail("number expected");
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (digits() == 0) return Fail("digits expected after '.'");
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (digits() == 0) return Fail("digits expected in exponent");
    }
    // The span must be consumed whole and the result must be finite; 1e400 overflows a double and
    // is refused.
    const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, out);
    if (ec != std::errc() || end != text_.data() + pos_ || !std::isfinite(out)) {
      return Fail("number out of range");
    }
    return true;
  }

  std::string_view text_;
  const JsonLimits& limits_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Linear scan; with duplicate names the earliest member wins.
const JsonValue* JsonValue::Find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return &items[i];
  }
  return nullptr;
}

std::optional<JsonValue> ParseJson(std::string_view text, const JsonLimits& limits,
                                   std::string* error) {
  // Refused before any tree is built, and without a byte offset.
  if (text.size() > limits.maxBytes) {
    if (error) *error = "message larger than " + std::to_string(limits.maxBytes) + " bytes";
    return std::nullopt;
  }
  return Reader(text, limits).Document(error);
}

// Empty input counts as valid.
bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace corvane::host
