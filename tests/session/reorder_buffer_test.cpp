// The reorder buffer of UDP sessions: arrival orders in, the order packets go on and the ones
// refused out.
#include "rtp/reorder_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Arrival {
  std::uint16_t sequence;
  int atMs;  // since the first
};

struct ReorderCase {
  const char* name;
  std::vector<Arrival> arrivals;
  std::vector<std::uint16_t> delivered;
  std::vector<std::uint16_t> refused;
};

const std::vector<ReorderCase>& Cases() {
  static const std::vector<ReorderCase> cases = {
      {"InOrderPassesAtOnce", {{1, 0}, {2, 1}, {3, 2}}, {1, 2, 3}, {}},
      {"SwappedPairIsPutRight", {{1, 0}, {3, 1}, {2, 2}, {4, 3}}, {1, 2, 3, 4}, {}},
      {"WifiBurstOutOfOrder", {{10, 0}, {14, 1}, {12, 1}, {13, 2}, {11, 3}, {15, 4}},
       {10, 11, 12, 13, 14, 15}, {}},
      // The gap before 3 is given up once 3 waited 50 ms; 2 then comes too late.
      {"LostPacketGivenUpAfterTheWait", {{1, 0}, {3, 1}, {4, 20}, {5, 51}, {2, 60}},
       {1, 3, 4, 5}, {2}},
      // Eight packets held fill the buffer: the gap is given up without waiting.
      {"FullBufferGivesTheGapUp",
       {{1, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}},
       {1, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
      {"DuplicateRefused", {{1, 0}, {2, 1}, {2, 2}, {4, 3}, {4, 4}, {3, 5}}, {1, 2, 3, 4},
       {2, 4}},
      {"AcrossTheWrap", {{65534, 0}, {0, 1}, {65535, 2}, {1, 3}}, {65534, 65535, 0, 1}, {}},
      // A jump far ahead or back is a new start of the source, not reordering.
      {"RestartFarAway", {{100, 0}, {101, 1}, {40000, 2}, {40001, 3}}, {100, 101, 40000, 40001},
       {}},
      {"RestartFarBack", {{40000, 0}, {7, 1}, {8, 2}}, {40000, 7, 8}, {}},
  };
  return cases;
}

TEST(ReorderBuffer, OrderAndRefusals) {
  for (const ReorderCase& c : Cases()) {
    ReorderBuffer buffer;
    const auto start = ReorderBuffer::Clock::now();
    std::vector<std::uint16_t> delivered, refused;
    for (const Arrival& a : c.arrivals) {
      const std::uint8_t bytes[] = {static_cast<std::uint8_t>(a.sequence >> 8),
                                    static_cast<std::uint8_t>(a.sequence)};
      const bool accepted =
          buffer.Push(a.sequence, bytes, start + std::chrono::milliseconds(a.atMs),
                      [&](std::span<const std::uint8_t> p) {
                        ASSERT_EQ(p.size(), 2u);
                        delivered.push_back(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
                      });
      if (!accepted) refused.push_back(a.sequence);
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
    EXPECT_EQ(buffer.Late() + buffer.Duplicates(), c.refused.size()) << c.name;
  }
}

// The timer's side: held packets go on once the one held longest has waited its time, also
// when it is not the lowest, and the deadline follows what is held.
TEST(ReorderBuffer, FlushAtTheDeadline) {
  ReorderBuffer buffer(1500);
  const auto start = ReorderBuffer::Clock::now();
  std::vector<std::uint16_t> delivered;
  const auto record = [&](std::span<const std::uint8_t> p) {
    delivered.push_back(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
  };
  const auto push = [&](std::uint16_t sequence, int atMs) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(sequence >> 8),
                                  static_cast<std::uint8_t>(sequence)};
    return buffer.Push(sequence, bytes, start + std::chrono::milliseconds(atMs), record);
  };
  push(1, 0);
  EXPECT_EQ(buffer.Deadline(), ReorderBuffer::Clock::time_point{});  // nothing held
  push(5, 0);   // waits for 2, 3, 4
  push(3, 30);  // lower, but younger
  EXPECT_EQ(buffer.Deadline(), start + kReorderWait);
  buffer.Flush(start + 49ms, record);
  EXPECT_EQ(delivered, (std::vector<std::uint16_t>{1}));
  buffer.Flush(start + 50ms, record);
  EXPECT_EQ(delivered, (std::vector<std::uint16_t>{1, 3, 5}));
  EXPECT_EQ(buffer.Held(), 0u);
  EXPECT_FALSE(push(4, 60));  // given up
  EXPECT_EQ(buffer.Late(), 1u);
  EXPECT_FALSE(push(5, 61));
  EXPECT_EQ(buffer.Duplicates(), 1u);
  EXPECT_TRUE(push(6, 62));
}

TEST(ReorderBuffer, ResetDropsWhatIsHeld) {
  ReorderBuffer buffer;
  const auto now = ReorderBuffer::Clock::now();
  int delivered = 0;
  const auto count = [&](std::span<const std::uint8_t>) { ++delivered; };
  const std::uint8_t bytes[] = {0};
  buffer.Push(1, bytes, now, count);
  buffer.Push(3, bytes, now, count);
  EXPECT_EQ(buffer.Held(), 1u);
  buffer.Reset();
  EXPECT_EQ(buffer.Held(), 0u);
  EXPECT_TRUE(buffer.Push(500, bytes, now, count));  // starts the sequence again
  EXPECT_EQ(delivered, 2);
}

}  // namespace
