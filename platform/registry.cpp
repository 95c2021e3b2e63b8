#include "platform/registry.h"

#include "platform/user_dirs.h"
#include "registry_names.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

using registry_names::Lower;

// Creates every missing directory of the parent of `file`.
void MakeParentDirs(const std::string& file) {
  for (std::size_t pos = 1;;) {
    const std::size_t sep = file.find('/', pos);
    if (sep == std::string::npos) break;
    (void)mkdir(file.substr(0, sep).c_str(), 0700);
    pos = sep + 1;
  }
}

// Holds an exclusive flock on the store's lock file. flock locks belong to the open file, and
// each transaction opens its own, so threads of one process exclude each other as well.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class ReadResult { Ok, Missing, Corrupt, IoError };

ReadResult ReadFile(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::IoError;
  out->clear();
  char buf[16384];
  ReadResult result = ReadResult::Ok;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = ReadResult::IoError;
      break;
    }
    if (n == 0) break;
    if (out->size() + static_cast<std::size_t>(n) > kMaxRegistryFileBytes) {
      result = ReadResult::Corrupt;
      break;
    }
    out->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return result;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new file beside the old one, flushed, then renamed over it: readers see the old or the new
// content, never a mixture.
bool ReplaceFile(const std::string& path, std::string_view content) {
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

RegistryData::Key* FindKey(RegistryData& data, std::string_view path) {
  auto it = data.keys.find(Lower(path));
  return it == data.keys.end() ? nullptr : &it->second;
}

bool HasSubkeys(const RegistryData& data, const std::string& lowerPath) {
  auto it = data.keys.upper_bound(lowerPath);
  return it != data.keys.end() && it->first.starts_with(lowerPath + "\\");
}

}  // namespace

const char* RegStatusName(RegStatus status) {
  switch (status) {
    case RegStatus::Ok: return "ok";
    case RegStatus::NotFound: return "not found";
    case RegStatus::WrongType: return "wrong type";
    case RegStatus::InvalidName: return "invalid name";
    case RegStatus::HasSubkeys: return "has subkeys";
    case RegStatus::IoError: return "i/o error";
  }
  return "?";
}

std::string DefaultRegistryPath() { return ConfigHome() + "/corvane/registry"; }

RegistryStore::RegistryStore(std::string filePath)
    : path_(filePath.empty() ? DefaultRegistryPath() : std::move(filePath)) {}

RegStatus RegistryStore::Transact(
    bool write, const std::function<RegStatus(RegistryData&, bool& changed)>& fn) {
  MakeParentDirs(path_);
  FileLock lock(path_ + ".lock");
  if (!lock.held()) return RegStatus::IoError;
  std::string text;
  RegistryData data;
  switch (ReadFile(path_, &text)) {
    case ReadResult::Missing: break;
    case ReadResult::IoError: return RegStatus::IoError;
    case ReadResult::Corrupt: text.clear(); [[fallthrough]];
    case ReadResult::Ok:
      if (auto parsed = ParseRegistry(text)) {
        data = std::move(*parsed);
      } else {
        // Kept for inspection, never read as values.
        (void)rename(path_.c_str(), (path_ + ".corrupt").c_str());
      }
      break;
  }
  bool changed = false;
  const RegStatus status = fn(data, changed);
  if (write && changed && !ReplaceFile(path_, SerializeRegistry(data))) return RegStatus::IoError;
  return status;
}

RegStatus RegistryStore::CreateKey(std::string_view key, bool* created) {
  if (created) *created = false;
  if (!registry_names::ValidKeyPath(key)) return RegStatus::InvalidName;
  return Transact(true, [&](RegistryData& d, bool& changed) {
    if (FindKey(d, key)) return RegStatus::Ok;
    registry_names::EnsureKey(d, key);
    changed = true;
    if (created) *created = true;
    return RegStatus::Ok;
  });
}

bool RegistryStore::KeyExists(std::string_view key) {
  if (!registry_names::ValidKeyPath(key)) return false;
  bool found = false;
  Transact(false, [&](RegistryData& d, bool&) {
    found = FindKey(d, key) != nullptr;
    return RegStatus::Ok;
  });
  return found;
}

RegStatus RegistryStore::DeleteKey(std::string_view key) {
  if (!registry_names::ValidKeyPath(key)) return RegStatus::InvalidName;
  return Transact(true, [&](RegistryData& d, bool& changed) {
    const std::string lower = Lower(key);
    auto it = d.keys.find(lower);
    if (it == d.keys.end()) return RegStatus::NotFound;
    if (HasSubkeys(d, lower)) return RegStatus::HasSubkeys;
    d.keys.erase(it);
    changed = true;
    return RegStatus::Ok;
  });
}

RegStatus RegistryStore::DeleteKeyTree(std::string_view key) {
  if (!registry_names::ValidKeyPath(key)) return RegStatus::InvalidName;
  return Transact(true, [&](RegistryData& d, bool& changed) {
    const std::string lower = Lower(key);
    auto it = d.keys.find(lower);
    if (it == d.keys.end()) return RegStatus::NotFound;
    const std::string prefix = lower + "\\";
    std::erase_if(d.keys, [&](const auto& kv) {
      return kv.first == lower || kv.first.starts_with(prefix);
    });
    changed = true;
    return RegStatus::Ok;
  });
}

RegStatus RegistryStore::SetValue(std::string_view key, std::string_view name, RegValue value) {
  if (!registry_names::ValidKeyPath(key) || !registry_names::ValidValueName(name)) {
    return RegStatus::InvalidName;
  }
  return Transact(true, [&](RegistryData& d, bool& changed) {
    auto& k = registry_names::EnsureKey(d, key);
    const std::string lowerName = Lower(name);
    k.values[lowerName] = std::move(value);
    k.names[lowerName] = std::string(name);
    changed = true;
    return RegStatus::Ok;
  });
}

RegStatus RegistryStore::SetDword(std::string_view key, std::string_view name, DWORD value) {
  return SetValue(key, name, value);
}

RegStatus RegistryStore::SetString(std::string_view key, std::string_view name,
                                   std::string_view value) {
  return SetValue(key, name, std::string(value));
}

RegStatus RegistryStore::GetValue(std::string_view key, std::string_view name, RegValue* value) {
  if (!registry_names::ValidKeyPath(key) || !registry_names::ValidValueName(name)) {
    return RegStatus::InvalidName;
  }
  return Transact(false, [&](RegistryData& d, bool&) {
    RegistryData::Key* k = FindKey(d, key);
    if (!k) return RegStatus::NotFound;
    auto it = k->values.find(Lower(name));
    if (it == k->values.end()) return RegStatus::NotFound;
    if (value) *value = it->second;
    return RegStatus::Ok;
  });
}

RegStatus RegistryStore::GetDword(std::string_view key, std::string_view name, DWORD* value) {
  RegValue v;
  const RegStatus s = GetValue(key, name, &v);
  if (s != RegStatus::Ok) return s;
  const DWORD* d = std::get_if<DWORD>(&v);
  if (!d) return RegStatus::WrongType;
  if (value) *value = *d;
  return RegStatus::Ok;
}

RegStatus RegistryStore::GetString(std::string_view key, std::string_view name,
                                   std::string* value) {
  RegValue v;
  const RegStatus s = GetValue(key, name, &v);
  if (s != RegStatus::Ok) return s;
  std::string* str = std::get_if<std::string>(&v);
  if (!str) return RegStatus::WrongType;
  if (value) *value = std::move(*str);
  return RegStatus::Ok;
}

RegStatus RegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  if (!registry_names::ValidKeyPath(key) || !registry_names::ValidValueName(name)) {
    return RegStatus::InvalidName;
  }
  return Transact(true, [&](RegistryData& d, bool& changed) {
    RegistryData::Key* k = FindKey(d, key);
    if (!k) return RegStatus::NotFound;
    const std::string lowerName = Lower(name);
    if (k->values.erase(lowerName) == 0) return RegStatus::NotFound;
    k->names.erase(lowerName);
    changed = true;
    return RegStatus::Ok;
  });
}

std::vector<std::string> RegistryStore::EnumSubkeys(std::string_view key) {
  std::vector<std::string> out;
  if (!registry_names::ValidKeyPath(key)) return out;
  Transact(false, [&](RegistryData& d, bool&) {
    const std::string prefix = Lower(key) + "\\";
    for (auto it = d.keys.lower_bound(prefix); it != d.keys.end(); ++it) {
      if (!it->first.starts_with(prefix)) break;
      const std::string_view rest = std::string_view(it->second.path).substr(prefix.size());
      if (rest.find('\\') == std::string_view::npos) out.emplace_back(rest);
    }
    return RegStatus::Ok;
  });
  return out;
}

std::vector<std::string> RegistryStore::EnumValues(std::string_view key) {
  std::vector<std::string> out;
  if (!registry_names::ValidKeyPath(key)) return out;
  Transact(false, [&](RegistryData& d, bool&) {
    if (RegistryData::Key* k = FindKey(d, key)) {
      for (const auto& [lower, name] : k->names) out.push_back(name);
    }
    return RegStatus::Ok;
  });
  return out;
}

RegistryData RegistryStore::Snapshot() {
  RegistryData out;
  Transact(false, [&](RegistryData& d, bool&) {
    out = d;
    return RegStatus::Ok;
  });
  return out;
}

}  // namespace platform
