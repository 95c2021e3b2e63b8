// Page messages as a browser (or anything else on the machine) may send them to corvane-host:
// any bytes give a message or an error, never a crash; what is accepted keeps its bounds, and
// the JSON the host writes back from it is itself readable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "json_writer.h"
#include "page_message.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedPageMessage parsed = ParsePageMessage(text);
  if (!parsed.message) {
    Check(!parsed.error.empty());  // every refusal says why
    return 0;
  }
  const PageMessage& m = *parsed.message;
  Check(size <= kMaxPageMessageBytes);
  Check(m.args.size() <= kMaxArguments);
  JsonWriter w;
  w.BeginObject().Key("method").String(m.method).Key("args").BeginArray();
  for (const PageValue& arg : m.args) {
    if (const auto* s = std::get_if<std::string>(&arg)) {
      Check(s->size() <= kMaxArgumentBytes);
      Check(IsValidUtf8(*s));
      w.String(*s);
    } else if (const auto* d = std::get_if<double>(&arg)) {
      w.Number(*d);
    } else if (const auto* b = std::get_if<bool>(&arg)) {
      w.Bool(*b);
    } else {
      w.Null();
    }
  }
  const std::string echoed = w.EndArray().EndObject().Take();
  JsonLimits limits;
  limits.maxBytes = 1 << 20;
  limits.maxStringBytes = 1 << 20;
  std::string error;
  Check(ParseJson(echoed, limits, &error).has_value());
  return 0;
}
