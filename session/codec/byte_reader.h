// Big-endian reader over received bytes (RTP headers, payload headers, interleaved framing), the
// byte-wise twin of CBitReader. Every read checks the length first. Failure is sticky: once a
// read would pass the end, every later read returns 0 (an empty span for Take) and ok() stays
// false, so a parser reads a whole header and checks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class CByteReader {
 public:
  explicit CByteReader(std::span<const std::uint8_t> data) : data_(data) {}
  explicit CByteReader(std::string_view text)
      : data_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

  bool ok() const { return !failed_; }
  std::size_t Position() const { return position_; }
  std::size_t Left() const { return failed_ ? 0 : data_.size() - position_; }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Read(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Read(2)); }
  std::uint32_t U24() { return Read(3); }
  std::uint32_t U32() { return Read(4); }

  void Skip(std::size_t n) {
    if (n > Left()) {
      Fail();
      return;
    }
    position_ += n;
  }

  // The next n bytes, as a view into the data.
  std::span<const std::uint8_t> Take(std::size_t n) {
    if (n > Left()) {
      Fail();
      return {};
    }
    const auto taken = data_.subspan(position_, n);
    position_ += n;
    return taken;
  }

  // Everything not read yet.
  std::span<const std::uint8_t> Rest() { return Take(Left()); }

  // For a value read correctly but out of its range: the input is malformed.
  void Invalidate() { Fail(); }

 private:
  std::uint32_t Read(std::size_t n) {
    if (n > Left()) {
      Fail();
      return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value = (value << 8) | data_[position_ + i];
    position_ += n;
    return value;
  }

  void Fail() {
    failed_ = true;
    position_ = data_.size();
  }

  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
  bool failed_ = false;
};
