// Builds the JSON text of the messages the host sends to a page.
//
// Usage:
//   JsonWriter w;
//   w.BeginObject().Key("op").String("paint").Key("ctl").Number(3).EndObject();
//   send(w.Take());
//
// Commas are placed by the writer; strings are escaped so that any bytes (including invalid
// UTF-8 coming from a control) yield valid JSON text: bad sequences become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(double value);
  JsonWriter& Integer(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  std::string Take() { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool afterKey_ = false;
};

}  // namespace corvane::host
