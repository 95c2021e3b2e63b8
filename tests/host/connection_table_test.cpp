// The listener's table of HTTP connections: which one a full table pushes out, and when a new
// one is refused.
#include "connection_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::host {
namespace {

// Connections named by the order they came; a closer records the name.
class Table {
 public:
  explicit Table(ConnectionTable::Limits limits) : table_(limits) {}

  // The id (0: refused), and runs the closers of those pushed out.
  std::uint64_t Add(const std::string& peer, const std::string& name) {
    std::vector<ConnectionTable::Closer> evicted;
    const auto id = table_.Admit(peer, [this, name] { closed.push_back(name); }, &evicted);
    for (auto& close : evicted) close();
    return id;
  }

  ConnectionTable table_;
  std::vector<std::string> closed;
};

TEST(ConnectionTable, AFullTablePushesOutTheConnectionIdleLongest) {
  Table t({.total = 3, .perPeer = 3});
  const auto a = t.Add("127.0.0.1", "a");
  const auto b = t.Add("127.0.0.2", "b");
  t.Add("127.0.0.3", "c");
  // a answered a request and waits for the next: now the newest idle one.
  t.table_.SetIdle(a, false);
  t.table_.SetIdle(a, true);
  // b has a request in work: never pushed out.
  t.table_.SetIdle(b, false);
  EXPECT_NE(t.Add("127.0.0.4", "d"), 0u);
  EXPECT_NE(t.Add("127.0.0.4", "e"), 0u);
  EXPECT_EQ(t.closed, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(t.table_.size(), 3u);
}

TEST(ConnectionTable, APeerAtItsBoundPushesOutItsOwnOldestOnly) {
  Table t({.total = 10, .perPeer = 2});
  t.Add("127.0.0.9", "other");
  t.Add("127.0.0.1", "x1");
  t.Add("127.0.0.1", "x2");
  for (int i = 3; i <= 6; ++i) EXPECT_NE(t.Add("127.0.0.1", "x" + std::to_string(i)), 0u);
  EXPECT_EQ(t.closed, (std::vector<std::string>{"x1", "x2", "x3", "x4"}));
  EXPECT_EQ(t.table_.PeerCount("127.0.0.1"), 2u);
  EXPECT_EQ(t.table_.PeerCount("127.0.0.9"), 1u);
}

TEST(ConnectionTable, AFullTablePushesOutAConnectionOfThePeerThatHoldsTheMost) {
  Table t({.total = 4, .perPeer = 4});
  t.Add("127.0.0.9", "small");  // the oldest, of a peer with one connection
  t.Add("127.0.0.1", "f1");
  t.Add("127.0.0.1", "f2");
  t.Add("127.0.0.1", "f3");
  t.Add("127.0.0.5", "new1");
  t.Add("127.0.0.5", "new2");
  EXPECT_EQ(t.closed, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(t.table_.PeerCount("127.0.0.9"), 1u);
}

TEST(ConnectionTable, WithEveryConnectionBusyANewOneIsRefused) {
  struct Case {
    const char* name;
    ConnectionTable::Limits limits;
    const char* newPeer;
  };
  const Case cases[] = {
      {"total", {.total = 2, .perPeer = 5}, "127.0.0.7"},
      {"per peer", {.total = 5, .perPeer = 2}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    Table t(c.limits);
    t.table_.SetIdle(t.Add("127.0.0.1", "a"), false);
    t.table_.SetIdle(t.Add("127.0.0.1", "b"), false);
    EXPECT_EQ(t.Add(c.newPeer, "c"), 0u) << c.name;
    EXPECT_TRUE(t.closed.empty()) << c.name;
    EXPECT_EQ(t.table_.size(), 2u) << c.name;
  }
}

TEST(ConnectionTable, RemovedAndEvictedConnectionsFreeTheirPlaces) {
  Table t({.total = 4, .perPeer = 4});
  const auto a = t.Add("127.0.0.1", "a");
  const auto b = t.Add("127.0.0.1", "b");
  t.Add("127.0.0.1", "c");
  t.table_.SetIdle(b, false);
  t.table_.Remove(a);
  t.table_.Remove(a);  // twice: nothing
  std::vector<ConnectionTable::Closer> evicted;
  // Connections idle for less than the minimum stay.
  EXPECT_EQ(t.table_.EvictIdle(5, std::chrono::hours(1), &evicted), 0u);
  EXPECT_EQ(t.table_.EvictIdle(5, std::chrono::milliseconds(0), &evicted), 1u);  // c; b is busy
  for (auto& close : evicted) close();
  EXPECT_EQ(t.closed, (std::vector<std::string>{"c"}));
  EXPECT_EQ(t.table_.size(), 1u);
  EXPECT_EQ(t.table_.PeerCount("127.0.0.1"), 1u);
  t.table_.Remove(b);
  EXPECT_EQ(t.table_.size(), 0u);
  EXPECT_EQ(t.table_.PeerCount("127.0.0.1"), 0u);
  // A lowered total counts for the next admission.
  t.table_.SetTotal(1);
  t.Add("127.0.0.1", "d");
  t.Add("127.0.0.2", "e");
  EXPECT_EQ(t.closed, (std::vector<std::string>{"c", "d"}));
}

}  // namespace
}  // namespace corvane::host
