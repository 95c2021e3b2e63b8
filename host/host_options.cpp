/*
 * Parses the corvane-host command line into HostOptions, walking argv from index 1 and starting
 * from the struct's defaults. The first malformed or unknown option ends parsing with an empty
 * optional and a message in error. --help returns at once and ignores anything after it. A
 * repeated option overwrites its earlier value, except --allow-origin, which collects each one.
 */
#include "host_options.h"

#include "access_policy.h"
#include "static_files.h"

#include <charconv>
#include <string_view>

namespace corvane::host {

std::optional<HostOptions> ParseHostOptions(int argc, const char* const* argv, std::string* error) {
  HostOptions options;
  // Every option but --help and --register takes the value after it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // needValue consumes the next argument by advancing i, so the loop skips it; on the last
    // argument it sets error instead.
    auto needValue = [&]() {
      if (value) {
        ++i;
        return true;
      }
      *error = std::string(arg) + " needs a value";
      return false;
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--register") {
      options.registerModule = true;
    } else if (arg == "--port") {
      if (!needValue()) return std::nullopt;
      const std::string_view text = value;
      unsigned port = 0;
      // The whole text must parse and fit in 16 bits: "8080x" and "70000" are refused, "0" is
      // accepted.
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (ec != std::errc() || end != text.data() + text.size() || port > 65535) {
        *error = "--port wants a number from 0 to 65535";
        return std::nullopt;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--bind") {
      if (!needValue()) return std::nullopt;
      options.bind = value;
    } else if (arg == "--allow-origin") {
      if (!needValue()) return std::nullopt;
      if (AccessPolicy::NormalizeOrigin(value).empty()) {
        *error = "--allow-origin wants an origin such as http://192.0.2.7:8080";
        return std::nullopt;
      }
      options.allowOrigins.emplace_back(value);
    } else if (arg == "--web-root") {
      if (!needValue()) return std::nullopt;
      options.webRoot = value;
    } else if (arg == "--module") {
      if (!needValue()) return std::nullopt;
      options.module = value;
    } else if (arg == "--page") {
      if (!needValue()) return std::nullopt;
      options.page = value;
      // The name is checked with a leading slash added, in the form a request path has.
      if (!StaticFiles::IsSafePath("/" + options.page)) {
        *error = "--page wants a file name under the web folder";
        return std::nullopt;
      }
    } else {
      *error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace corvane::host
