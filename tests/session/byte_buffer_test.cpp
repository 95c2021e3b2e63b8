// The library keeps frames, stream bytes and texts in std::string. These are the properties the
// receive paths rely on.
#include <gtest/gtest.h>

#include <string>

TEST(ByteBuffer, EmbeddedZerosSurviveAssignAppendAndErase) {
  const char frame[] = {0, 0, 0, 1, 0x67, 0, 0x42, 0};
  std::string b;
  b.assign(frame, sizeof frame);
  b.append(frame, sizeof frame);
  ASSERT_EQ(b.size(), 2 * sizeof frame);
  b.erase(0, 3);
  EXPECT_EQ(b.size(), 2 * sizeof frame - 3);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b.compare(5, sizeof frame, std::string(frame, sizeof frame)), 0);
  EXPECT_EQ(b.data()[b.size()], '\0');  // a terminator follows the content for text routines
}

TEST(ByteBuffer, AppendingItsOwnContentDoublesIt) {
  std::string b = "0123456789abcdefXYZ";  // longer than the small-content storage
  b.append(b.data(), b.size());
  EXPECT_EQ(b, "0123456789abcdefXYZ0123456789abcdefXYZ");
  std::string small = "ab";
  small.append(small);
  EXPECT_EQ(small, "abab");
}

TEST(ByteBuffer, ErasePastTheEndEmptiesAndKeepsCapacity) {
  std::string b(100, 'x');
  const auto capacity = b.capacity();
  b.erase(0, 1000);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), capacity);
  b.assign(0, 'y');
  EXPECT_EQ(b.capacity(), capacity);
  EXPECT_THROW(b.erase(1, 1), std::out_of_range);  // a position past the length is an error
}
