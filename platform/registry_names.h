// Key paths and value names of the registry store: validation, case folding, parents.
#pragma once

#include "platform/registry.h"

#include <string>
#include <string_view>

namespace platform::registry_names {

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Non-empty, no empty component (so no leading, trailing or doubled '\'), no control bytes.
inline bool ValidKeyPath(std::string_view path) {
  if (path.empty() || path.front() == '\\' || path.back() == '\\' || HasControl(path)) return false;
  return path.find("\\\\") == std::string_view::npos;
}

inline bool ValidValueName(std::string_view name) { return !HasControl(name); }

// The key and every missing parent; returns the key.
inline RegistryData::Key& EnsureKey(RegistryData& data, std::string_view path) {
  RegistryData::Key* key = nullptr;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t sep = path.find('\\', pos);
    const std::string_view prefix = path.substr(0, sep);
    auto [it, inserted] = data.keys.try_emplace(Lower(prefix));
    if (inserted) it->second.path = std::string(prefix);
    key = &it->second;
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  return *key;
}

}  // namespace platform::registry_names
