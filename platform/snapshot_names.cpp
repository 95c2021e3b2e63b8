#include "platform/snapshot_names.h"

#include "platform/clock.h"

namespace platform {
namespace {

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Index digits of the largest name SnapshotFileName gives (kMaxSnapshotsPerSecond - 1), and one
// more for names made by an earlier version with a larger bound.
constexpr std::size_t kMaxIndexDigits = 5;

}  // namespace

std::string SnapshotFileName(std::time_t when, int index) {
  const std::tm local = LocalTime(when);
  char stamp[128];
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) stamp[0] = '\0';
  return index == 0 ? std::string(stamp) + ".jpg"
                    : std::string(stamp) + "(" + std::to_string(index) + ").jpg";
}

bool IsSnapshotFileName(std::string_view name) {
  // YYYYMMDD-HHMMSS then ".jpg" or "(n).jpg"
  if (name.size() < 19 || !name.ends_with(".jpg")) return false;
  if (!Digits(name.substr(0, 8)) || name[8] != '-' || !Digits(name.substr(9, 6))) return false;
  std::string_view rest = name.substr(15, name.size() - 15 - 4);
  if (rest.empty()) return true;
  if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') return false;
  rest = rest.substr(1, rest.size() - 2);
  return rest.size() <= kMaxIndexDigits && Digits(rest) && rest.front() != '0';
}

}  // namespace platform
