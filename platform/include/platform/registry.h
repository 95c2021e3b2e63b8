// A small file-backed key/value store standing in for the system registry.
//
// Keys are paths of names separated by '\' ("CLSID\{FE4F5263-...}\InprocServer32",
// "Software\ZMV"); names compare without regard to ASCII case and keep the case they were
// created with. A key holds subkeys and named values; the name "" is the key's default value.
// Values are DWORDs or UTF-8 strings. There is one namespace per user: class registrations
// ("CLSID\...", "<ProgID>\CLSID", "TypeLib\...", "Component Categories\...") and user settings
// ("Software\...") live side by side.
//
// The store is one file, by default $XDG_CONFIG_HOME/corvane/registry (~/.config/... when the
// variable is unset or empty). Every operation reads the file, and every change writes a new
// file and renames it over the old one, under an exclusive flock on "<file>.lock": a change is
// atomic, and processes never lose each other's changes. A file that cannot be read as a store
// (torn, truncated, corrupt, too large) is renamed to "<file>.corrupt" and treated as missing.
//
//   platform::RegistryStore reg;                        // default file
//   bool created = false;
//   reg.CreateKey("Software\\ZMV", &created);
//   reg.SetDword("Software\\ZMV", "DrawMode", 0);
//   DWORD mode = 0;
//   if (reg.GetDword("Software\\ZMV", "DrawMode", &mode) == RegStatus::Ok) { ... }
//   std::string path;
//   reg.GetString("CLSID\\{...}\\InprocServer32", "", &path);
//
// Thread-safe: each call is a whole transaction.
#pragma once

#include "platform/win_types.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

enum class RegStatus {
  Ok,
  NotFound,      // no such key or value
  WrongType,     // the value exists with another type
  InvalidName,   // empty key path, empty path component, or a name with control characters
  HasSubkeys,    // DeleteKey of a key that still has subkeys
  IoError,       // the store file could not be read or written
};

const char* RegStatusName(RegStatus status);

using RegValue = std::variant<DWORD, std::string>;

// The content of a store in memory: key path (as first created) -> values. Parent keys of a key
// are always present. Exposed for the file format and its tests.
struct RegistryData {
  struct Key {
    std::string path;                         // as created
    std::map<std::string, RegValue> values;   // by lower-cased name
    std::map<std::string, std::string> names; // lower-cased name -> name as written
  };
  std::map<std::string, Key> keys;  // by lower-cased path
};

// Upper bound of a store file; a larger file is treated as corrupt.
constexpr std::size_t kMaxRegistryFileBytes = 4 * 1024 * 1024;

// The file format (text, one record per line, fields escaped, a checksum at the end).
std::string SerializeRegistry(const RegistryData& data);
// nullopt when the text is not a complete, intact store.
std::optional<RegistryData> ParseRegistry(std::string_view text);

class RegistryStore {
 public:
  // filePath empty: DefaultRegistryPath().
  explicit RegistryStore(std::string filePath = {});
  // Virtual so that tests can make single operations fail.
  virtual ~RegistryStore() = default;

  const std::string& filePath() const { return path_; }

  // Creates the key and its missing parents; *created (may be null) tells whether it was new.
  virtual RegStatus CreateKey(std::string_view key, bool* created = nullptr);
  virtual bool KeyExists(std::string_view key);
  // Deletes a key without subkeys (HasSubkeys otherwise), with its values.
  virtual RegStatus DeleteKey(std::string_view key);
  // Deletes a key with all its subkeys and values.
  virtual RegStatus DeleteKeyTree(std::string_view key);

  // Setting a value creates its key when missing.
  virtual RegStatus SetDword(std::string_view key, std::string_view name, DWORD value);
  virtual RegStatus SetString(std::string_view key, std::string_view name, std::string_view value);
  RegStatus GetDword(std::string_view key, std::string_view name, DWORD* value);
  RegStatus GetString(std::string_view key, std::string_view name, std::string* value);
  virtual RegStatus GetValue(std::string_view key, std::string_view name, RegValue* value);
  virtual RegStatus DeleteValue(std::string_view key, std::string_view name);

  // Names of the direct subkeys / of the values (as written), sorted.
  std::vector<std::string> EnumSubkeys(std::string_view key);
  std::vector<std::string> EnumValues(std::string_view key);

  // Whole-store view, for tests and diagnostics.
  RegistryData Snapshot();

 private:
  RegStatus SetValue(std::string_view key, std::string_view name, RegValue value);
  // Runs fn on the current content under the lock; writes the result back when fn says so.
  RegStatus Transact(bool write, const std::function<RegStatus(RegistryData&, bool& changed)>& fn);

  std::string path_;
};

// $XDG_CONFIG_HOME/corvane/registry, else ~/.config/corvane/registry.
std::string DefaultRegistryPath();

}  // namespace platform
