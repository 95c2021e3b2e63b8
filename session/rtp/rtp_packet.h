// A read-only view of one RTP packet (RFC 3550) over received bytes; nothing is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct CRTPPacket {
  static constexpr std::size_t kFixedHeaderLength = 12;

  // Fills the view from a packet. False, with the view unusable, when the header, CSRC list,
  // extension and padding together do not fit in length.
  bool Parse(const std::uint8_t* data, std::size_t length);

  std::span<const std::uint8_t> Payload() const { return {payload, payloadLength}; }

  std::uint8_t version = 0;
  std::uint8_t paddingLength = 0;
  bool extension = false;
  std::uint8_t csrcCount = 0;
  bool marker = false;
  std::uint8_t payloadType = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::size_t headerLength = 0;  // 12 + 4 * CSRC count
  std::uint16_t extensionProfile = 0;
  std::uint16_t extensionLength = 0;  // in 32-bit words
  const std::uint8_t* extensionData = nullptr;
  const std::uint8_t* payload = nullptr;
  std::size_t payloadLength = 0;
};
