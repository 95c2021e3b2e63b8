#include "codec/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

const std::vector<std::uint8_t> kBytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};

struct ReadCase {
  const char* name;
  std::function<std::uint64_t(CByteReader&)> read;  // the reads, folded into one number
  std::uint64_t value;
  bool ok;
  std::size_t position;  // after the reads
};

const ReadCase kCases[] = {
    {"U8", [](CByteReader& r) { return r.U8(); }, 0x12, true, 1},
    {"U16IsBigEndian", [](CByteReader& r) { return r.U16(); }, 0x1234, true, 2},
    {"U24", [](CByteReader& r) { return r.U24(); }, 0x123456, true, 3},
    {"U32", [](CByteReader& r) { return r.U32(); }, 0x12345678, true, 4},
    {"ReadsFollowEachOther",
     [](CByteReader& r) { return std::uint64_t{r.U8()} << 32 | r.U32(); }, 0x12'3456789A, true, 5},
    {"SkipThenRead", [](CByteReader& r) { r.Skip(5); return r.U16(); }, 0xBCDE, true, 7},
    {"LastByteExactly", [](CByteReader& r) { r.Skip(6); return r.U8(); }, 0xDE, true, 7},
    // Past the end: 0, and the reader stays failed for every later read.
    {"U32PastTheEnd", [](CByteReader& r) { r.Skip(4); return r.U32(); }, 0, false, 7},
    {"SkipPastTheEnd", [](CByteReader& r) { r.Skip(8); return r.U8(); }, 0, false, 7},
    {"FailureIsSticky",
     [](CByteReader& r) {
       r.Skip(6);
       r.U16();           // fails: one byte left
       return r.U8() + 1;  // would read 0xDE if the failure were forgotten
     },
     1, false, 7},
    {"TakeAndRest",
     [](CByteReader& r) {
       const auto head = r.Take(2);
       const auto rest = r.Rest();
       return std::uint64_t{head.size()} << 8 | rest.size();
     },
     0x0205, true, 7},
    {"TakePastTheEndIsEmpty", [](CByteReader& r) { return r.Take(8).size(); }, 0, false, 7},
    {"InvalidateFails", [](CByteReader& r) { r.U8(); r.Invalidate(); return r.U8(); }, 0, false, 7},
};

class ByteReaderRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ByteReaderRead, ChecksTheLengthBeforeEveryRead) {
  const ReadCase& c = GetParam();
  CByteReader r(kBytes);
  EXPECT_EQ(c.read(r), c.value);
  EXPECT_EQ(r.ok(), c.ok);
  EXPECT_EQ(r.Position(), c.position);
  if (!c.ok) {
    EXPECT_EQ(r.Left(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, ByteReaderRead, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(ByteReader, EmptyInputFailsOnTheFirstRead) {
  CByteReader r(std::span<const std::uint8_t>{});
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.Rest().empty());
  EXPECT_TRUE(r.ok());  // taking nothing from nothing is fine
  EXPECT_EQ(r.U8(), 0);
  EXPECT_FALSE(r.ok());
}

TEST(ByteReader, TakeViewsTheBytesWithoutCopying) {
  CByteReader r(kBytes);
  r.Skip(1);
  const auto taken = r.Take(3);
  EXPECT_EQ(taken.data(), kBytes.data() + 1);
  EXPECT_EQ(taken.size(), 3u);
}

}  // namespace
