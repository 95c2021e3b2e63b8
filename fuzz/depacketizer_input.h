// The input of the depacketiser fuzz targets: a description text up to the first zero byte,
// then packets, each a 16-bit big-endian length and its bytes.
//
// Usage:
//   const DepacketizerInput input(data, size);
//   if (!input.ok()) return 0;
//   depacketizer.SetDescription...(input.description());
//   input.ForEachPacket([&](const CRTPPacket& p) { return UnitOf(depacketizer, depacketizer.Push(p)); });
#pragma once

#include "rtp/depacketize_result.h"
#include "rtp/rtp_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

class DepacketizerInput {
 public:
  DepacketizerInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (zero != nullptr) packetsAt_ = static_cast<std::size_t>(zero - data) + 1;
  }

  // False without a zero byte: the input has no description.
  bool ok() const { return packetsAt_ != 0; }
  std::string_view description() const {
    return {reinterpret_cast<const char*>(data_), packetsAt_ - 1};
  }

  // Calls push(packet) for each packet that parses as RTP, in order; push returns the unit the
  // packet completed (empty: none), whose bytes are all read.
  template <typename Push>
  void ForEachPacket(Push push) const {
    std::size_t at = packetsAt_;
    volatile std::uint8_t sink = 0;
    while (size_ - at >= 2) {
      const std::size_t length = static_cast<std::size_t>(data_[at] << 8 | data_[at + 1]);
      at += 2;
      if (length > size_ - at) break;
      CRTPPacket packet;
      if (packet.Parse(data_ + at, length)) {
        for (std::uint8_t byte : push(packet)) sink = static_cast<std::uint8_t>(sink ^ byte);
      }
      at += length;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t packetsAt_ = 0;  // 0: no zero byte
};

// The unit of `depacketizer` when `result` says it is ready, else nothing.
template <typename Depacketizer>
std::span<const std::uint8_t> UnitOf(const Depacketizer& depacketizer, DepacketizeResult result) {
  if (result.status != DepacketizeStatus::kUnit) return {};
  return depacketizer.Unit();
}
