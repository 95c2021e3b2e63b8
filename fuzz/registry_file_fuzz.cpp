// Registry store files as found on disk (edited, torn, written by something else): any text is
// either refused or parses into a store that serialises back to a file parsing the same way.
#include "platform/registry.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = platform::ParseRegistry(text);
  if (!parsed) return 0;
  const std::string again = platform::SerializeRegistry(*parsed);
  auto reparsed = platform::ParseRegistry(again);
  if (!reparsed || platform::SerializeRegistry(*reparsed) != again) __builtin_trap();
  return 0;
}
