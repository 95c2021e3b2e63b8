// The store's file format. Text, one record per line:
//   corvane-registry 1
//   K @<key path>
//   D @<value name> <decimal DWORD>
//   S @<value name> @<string>
//   end <FNV-1a 64 of every byte before this line, 16 hex digits>
// Fields start with '@' (so that an empty name is still a field) and escape bytes below 0x21,
// '%' and 0x7F as %XX. Values belong to the K line above them. A file without its intact end
// line (a torn write, an edit, a different program) is not a store.
#include "platform/hex.h"
#include "platform/registry.h"

#include "registry_names.h"

#include <charconv>
#include <cstdio>

namespace platform {
namespace {

constexpr std::string_view kHeader = "corvane-registry 1\n";

std::uint64_t Fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void AppendField(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '@';
  for (unsigned char c : raw) {
    if (c < 0x21 || c == '%' || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::optional<std::string> DecodeField(std::string_view field) {
  if (field.empty() || field.front() != '@') return std::nullopt;
  field.remove_prefix(1);
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (field.size() - i < 3) return std::nullopt;
    const int hi = HexValue(field[i + 1]), lo = HexValue(field[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>((hi << 4) | lo);
    i += 2;
  }
  return out;
}

// Splits a record line into its space-separated fields (fields hold no raw spaces).
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sp = line.find(' ', start);
    out.push_back(line.substr(start, sp == std::string_view::npos ? sp : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return out;
}

}  // namespace

std::string SerializeRegistry(const RegistryData& data) {
  std::string out(kHeader);
  for (const auto& [lower, key] : data.keys) {
    out += 'K';
    out += ' ';
    AppendField(out, key.path);
    out += '\n';
    for (const auto& [lowerName, value] : key.values) {
      const auto nameIt = key.names.find(lowerName);
      const std::string& name = nameIt != key.names.end() ? nameIt->second : lowerName;
      if (const DWORD* d = std::get_if<DWORD>(&value)) {
        out += "D ";
        AppendField(out, name);
        out += ' ';
        out += std::to_string(*d);
      } else {
        out += "S ";
        AppendField(out, name);
        out += ' ';
        AppendField(out, std::get<std::string>(value));
      }
      out += '\n';
    }
  }
  char end[32];
  std::snprintf(end, sizeof end, "end %016llx\n", static_cast<unsigned long long>(Fnv1a(out)));
  out += end;
  return out;
}

std::optional<RegistryData> ParseRegistry(std::string_view text) {
  if (text.size() > kMaxRegistryFileBytes || !text.starts_with(kHeader)) return std::nullopt;
  // The end line: the last line of the file, and a checksum over all before it.
  if (text.size() < kHeader.size() + 21 || text.back() != '\n') return std::nullopt;
  const std::size_t endLine = text.rfind('\n', text.size() - 2) + 1;
  const std::string_view end = text.substr(endLine, text.size() - 1 - endLine);
  if (end.size() != 20 || !end.starts_with("end ")) return std::nullopt;
  std::uint64_t sum = 0;
  const auto [p, ec] = std::from_chars(end.data() + 4, end.data() + end.size(), sum, 16);
  if (ec != std::errc() || p != end.data() + end.size()) return std::nullopt;
  const std::string_view body = text.substr(0, endLine);
  if (Fnv1a(body) != sum) return std::nullopt;

  RegistryData data;
  RegistryData::Key* current = nullptr;
  std::string_view rest = body.substr(kHeader.size());
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    const auto f = Fields(line);
    if (f[0] == "K" && f.size() == 2) {
      auto path = DecodeField(f[1]);
      if (!path || !registry_names::ValidKeyPath(*path)) return std::nullopt;
      const std::string lower = registry_names::Lower(*path);
      if (data.keys.count(lower)) return std::nullopt;
      current = &registry_names::EnsureKey(data, *path);
    } else if ((f[0] == "D" || f[0] == "S") && f.size() == 3 && current) {
      auto name = DecodeField(f[1]);
      if (!name || !registry_names::ValidValueName(*name)) return std::nullopt;
      const std::string lowerName = registry_names::Lower(*name);
      if (current->values.count(lowerName)) return std::nullopt;
      if (f[0] == "D") {
        DWORD v = 0;
        const auto [q, e] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), v, 10);
        if (e != std::errc() || q != f[2].data() + f[2].size()) return std::nullopt;
        current->values[lowerName] = v;
      } else {
        auto value = DecodeField(f[2]);
        if (!value) return std::nullopt;
        current->values[lowerName] = std::move(*value);
      }
      current->names[lowerName] = std::move(*name);
    } else {
      return std::nullopt;
    }
  }
  return data;
}

}  // namespace platform
