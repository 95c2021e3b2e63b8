#include "manager/drop_counts.h"

#include <cstring>

bool DropCounts::Count(LIVE_CODEC kind, const char* reason) {
  if (reason == nullptr) reason = "no reason given";
  for (std::size_t i = 0; i < used_; ++i) {
    Entry& e = entries_[i];
    // The same text may live at another address in another unit of the library.
    if (e.kind == kind && (e.reason == reason || std::strcmp(e.reason, reason) == 0)) {
      ++e.count;
      return false;
    }
  }
  if (used_ == entries_.size()) return false;
  entries_[used_++] = Entry{kind, reason, 1};
  return true;
}
