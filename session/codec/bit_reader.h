// Most-significant-bit-first reader over a byte range, for codec headers (H.264 parameter sets,
// MPEG-4 Visual layer headers). Failure is sticky: once a read would pass the end, every later
// read returns 0 and ok() stays false, so a parser reads a whole header and checks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class CBitReader {
 public:
  explicit CBitReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool ok() const { return !failed_; }
  std::size_t BitPosition() const { return position_; }
  std::size_t BitsLeft() const { return failed_ ? 0 : data_.size() * 8 - position_; }

  // Reads n bits (0..32) as an unsigned number.
  std::uint32_t ReadBits(unsigned n) {
    if (n > 32 || n > BitsLeft()) {
      Fail();
      return 0;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
      const std::uint8_t byte = data_[position_ >> 3];
      value = (value << 1) | ((byte >> (7 - (position_ & 7))) & 1u);
      ++position_;
    }
    return value;
  }

  bool ReadFlag() { return ReadBits(1) != 0; }

  void Skip(std::size_t n) {
    if (n > BitsLeft()) {
      Fail();
      return;
    }
    position_ += n;
  }

  // Moves to the next whole byte; a reader already on a byte boundary stays.
  void AlignToByte() { Skip((8 - (position_ & 7)) & 7); }

  // For a value read correctly but out of its range: the header is corrupt.
  void Invalidate() { Fail(); }

  // Exp-Golomb ue(v): n leading zero bits (at most 32), a one, then n bits.
  std::uint32_t ReadUe() {
    unsigned zeros = 0;
    while (!failed_ && ReadBits(1) == 0) {
      if (++zeros > 32) {
        Fail();
      }
    }
    if (failed_) {
      return 0;
    }
    const std::uint64_t value = ((std::uint64_t{1} << zeros) - 1) + ReadBits(zeros);
    if (failed_ || value > UINT32_MAX) {
      Fail();
      return 0;
    }
    return static_cast<std::uint32_t>(value);
  }

  // Exp-Golomb se(v): k maps to (k + 1) / 2 for odd k and -k / 2 for even k.
  std::int32_t ReadSe() {
    const std::uint32_t k = ReadUe();
    if (k == UINT32_MAX) {
      Fail();  // +2^31 does not fit
      return 0;
    }
    const std::int64_t magnitude = (static_cast<std::int64_t>(k) + 1) / 2;
    return static_cast<std::int32_t>((k & 1) ? magnitude : -magnitude);
  }

 private:
  void Fail() {
    failed_ = true;
    position_ = data_.size() * 8;
  }

  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;  // in bits
  bool failed_ = false;
};
