// A bounded JSON reader for the messages a page sends to the host.
//
// Usage:
//   JsonLimits limits;                       // defaults fit page messages
//   std::string error;
//   auto value = ParseJson(text, limits, &error);
//   if (!value) reply(error);                // nothing half-filled is returned
//
// Everything a page sends is untrusted: the text, the nesting, the number of members and the
// string lengths all have named upper bounds, strings must be valid UTF-8 (escapes included:
// a lone surrogate is refused) and numbers follow the JSON grammar exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host {

struct JsonLimits {
  std::size_t maxBytes = 64 * 1024;      // whole message
  std::size_t maxDepth = 4;              // objects and arrays nested
  std::size_t maxStringBytes = 4096;     // one string, after unescaping
  std::size_t maxItems = 32;             // members of one object or items of one array
};

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;         // Array items; Object: the member values
  std::vector<std::string> names;       // Object: the member names, parallel to items

  // First member named key of an object, or null.
  const JsonValue* Find(std::string_view key) const;
};

std::optional<JsonValue> ParseJson(std::string_view text, const JsonLimits& limits,
                                   std::string* error);

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

}  // namespace corvane::host
