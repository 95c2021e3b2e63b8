#include "media/frame_queue.h"

#include <gtest/gtest.h>

#include <vector>
#include <thread>

namespace media {
namespace {

LIVE_FRAME Frame(std::vector<std::uint8_t>& bytes, std::uint32_t kind = LIVE_CODEC_H264) {
  LIVE_FRAME f{};
  f.kind = kind;
  f.data = bytes.data();
  f.length = std::uint32_t(bytes.size());
  return f;
}

TEST(FrameQueueTest, KeepsTheRecordAndACopyOfTheBytes) {
  CFrameQueue queue;
  std::vector<std::uint8_t> a{1, 2, 3}, b{4};
  LIVE_FRAME f = Frame(a);
  f.width = 704;
  f.frameType = 10;
  f.arrivalTime = 77;
  queue.Push(f);
  a[0] = 9;  // the library reuses its buffer after OnFrame
  queue.Push(Frame(b));
  FrameEntry e;
  ASSERT_TRUE(queue.TakeWithSuccessor(e));
  EXPECT_EQ(e.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(e.record.data, nullptr);
  EXPECT_EQ(e.record.length, 3u);
  EXPECT_EQ(e.record.width, 704);
  EXPECT_EQ(e.record.frameType, 10);
  EXPECT_EQ(e.record.arrivalTime, 77u);
  EXPECT_FALSE(queue.TakeWithSuccessor(e));  // the last unit waits for its successor
}

TEST(FrameQueueTest, DropsTheOldestPastTheBoundAndCountsThem) {
  CFrameQueue queue(100);
  std::vector<std::uint8_t> forty(40, 0);
  for (std::uint8_t id = 1; id <= 3; ++id) {
    forty[0] = id;
    queue.Push(Frame(forty));
  }
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.QueuedBytes(), 80u);
  EXPECT_EQ(queue.DroppedCount(), 1u);
  FrameEntry e;
  ASSERT_TRUE(queue.TakeWithSuccessor(e));
  EXPECT_EQ(e.bytes[0], 2);

  std::vector<std::uint8_t> tooLarge(101, 0);
  queue.Push(Frame(tooLarge));
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue.DroppedCount(), 2u);
}

TEST(FrameQueueTest, AUnitWithoutBytesOfItsLengthIsDropped) {
  CFrameQueue queue;
  LIVE_FRAME f{};
  f.length = 10;
  queue.Push(f);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.DroppedCount(), 1u);
}

TEST(FrameQueueTest, GrowsPastItsFirstSlotsInOrder) {
  CFrameQueue queue;
  std::vector<std::uint8_t> bytes{0};
  for (int i = 0; i < 100; ++i) {
    bytes[0] = std::uint8_t(i);
    queue.Push(Frame(bytes));
    if (i % 3 == 0 && i > 0) {
      FrameEntry e;
      ASSERT_TRUE(queue.TakeWithSuccessor(e));
    }
  }
  FrameEntry e;
  int expected = 33;
  while (queue.TakeWithSuccessor(e)) EXPECT_EQ(e.bytes[0], expected++);
  EXPECT_EQ(expected, 99);
}

TEST(FrameQueueTest, SteadyStreamingReusesTheBuffersItHandsOut) {
  CFrameQueue queue;
  std::vector<std::uint8_t> bytes(1000, 7);
  queue.Push(Frame(bytes));
  queue.Push(Frame(bytes));
  FrameEntry e;
  ASSERT_TRUE(queue.TakeWithSuccessor(e));
  const std::uint8_t* first = e.bytes.data();
  queue.Push(Frame(bytes));
  ASSERT_TRUE(queue.TakeWithSuccessor(e));  // hands the first buffer back
  queue.Push(Frame(bytes));                 // copies into it
  ASSERT_TRUE(queue.TakeWithSuccessor(e));
  queue.Push(Frame(bytes));
  ASSERT_TRUE(queue.TakeWithSuccessor(e));
  EXPECT_EQ(e.bytes.data(), first);
}

TEST(FrameQueueTest, ClearEmptiesTheQueue) {
  CFrameQueue queue;
  std::vector<std::uint8_t> bytes(10);
  for (int i = 0; i < 5; ++i) queue.Push(Frame(bytes));
  queue.Clear();
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.QueuedBytes(), 0u);
  EXPECT_EQ(queue.DroppedCount(), 0u);
}

// The worker's first wait ends at the first unit, which it gets a copy of and which stays
// queued; later waits are for two units again. A stop ends the wait while nothing is queued.
TEST(FrameQueueConcurrency, WaitForFirstWakesAtTheFirstUnitAndLeavesItQueued) {
  CFrameQueue queue;
  FrameEntry first;
  bool got = false;
  std::thread worker([&] { got = queue.WaitForFirst(first); });
  std::vector<std::uint8_t> bytes{7, 8, 9};
  queue.Push(Frame(bytes));
  worker.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(first.bytes, bytes);
  EXPECT_EQ(queue.Size(), 1u);
  FrameEntry taken;
  EXPECT_FALSE(queue.TakeWithSuccessor(taken));
  queue.Push(Frame(bytes));
  ASSERT_TRUE(queue.TakeWithSuccessor(taken));
  EXPECT_EQ(taken.bytes, bytes);

  CFrameQueue empty;
  std::thread waiting([&] { got = empty.WaitForFirst(first); });
  empty.RequestStop();
  waiting.join();
  EXPECT_FALSE(got);
}

TEST(FrameQueueTest, StopRequestEndsWaitsUntilReset) {
  CFrameQueue queue;
  EXPECT_FALSE(queue.WaitForStop(1));
  queue.RequestStop();
  EXPECT_TRUE(queue.StopRequested());
  EXPECT_FALSE(queue.WaitForWork());
  EXPECT_TRUE(queue.WaitForStop(1000));
  queue.ResetStop();
  std::vector<std::uint8_t> bytes(1);
  queue.Push(Frame(bytes));
  queue.Push(Frame(bytes));
  EXPECT_TRUE(queue.WaitForWork());  // two units: work at once
}

}  // namespace
}  // namespace media
