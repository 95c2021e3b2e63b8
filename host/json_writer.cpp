/*
 * Appends JSON text to out_ as the builder calls arrive, and places the commas itself. first_
 * holds one flag per open container, and afterKey_ marks that the next value belongs to the key
 * just written. Each Begin must be matched by the End of the same kind, because the End methods
 * only pop first_.
 */
#include "json_writer.h"

#include "json_reader.h"

#include <charconv>
#include <cmath>

namespace corvane::host {

// Example: BeginObject, Key("a"), Integer(1), Key("b") yields {"a":1,"b": because the value after
// a key skips the comma.
void JsonWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  String(name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  Separate();
  out_ += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Tries two to four bytes from i. A valid sequence is copied unchanged; otherwise only the bad
    // byte becomes U+FFFD, and scanning resumes at the next byte, so C3 41 becomes U+FFFD then A.
    if (c >= 0x80) {
      // Copy one well-formed sequence, or replace one bad byte.
      std::size_t length = 2;
      while (length <= 4 && !IsValidUtf8(text.substr(i, length))) ++length;
      if (length <= 4 && i + length <= text.size()) {
        out_.append(text.substr(i, length));
        i += length;
      } else {
        out_ += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 15];
        } else {
          out_ += static_cast<char>(c);
        }
    }
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  // NaN and infinities have no JSON form.
  if (!std::isfinite(value)) return Null();
  Separate();
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, ec == std::errc() ? end : buffer);
  return *this;
}

// Exact over the whole 64-bit range, which a double is not above 2^53.
JsonWriter& JsonWriter::Integer(std::int64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}

}  // namespace corvane::host
