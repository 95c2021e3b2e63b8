#include "rtp/rtp_packet.h"

namespace {

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

bool CRTPPacket::Parse(const std::uint8_t* data, std::size_t length) {
  *this = CRTPPacket{};
  if (data == nullptr || length < kFixedHeaderLength) return false;
  const std::uint8_t first = data[0];
  version = first >> 6;  // any version is accepted, as servers do not all set 2
  extension = (first & 0x10) != 0;
  csrcCount = first & 0x0F;
  marker = (data[1] & 0x80) != 0;
  payloadType = data[1] & 0x7F;
  sequence = Read16(data + 2);
  timestamp = Read32(data + 4);
  ssrc = Read32(data + 8);
  headerLength = kFixedHeaderLength + 4u * csrcCount;
  std::size_t payloadStart = headerLength;
  if (payloadStart > length) return false;
  if (extension) {
    if (length - payloadStart < 4) return false;
    extensionProfile = Read16(data + payloadStart);
    extensionLength = Read16(data + payloadStart + 2);
    extensionData = data + payloadStart + 4;
    const std::size_t extensionBytes = 4u + 4u * extensionLength;
    if (extensionBytes > length - payloadStart) return false;
    payloadStart += extensionBytes;
  }
  if (first & 0x20) {
    paddingLength = data[length - 1];
    if (paddingLength > length - payloadStart) return false;
  }
  payload = data + payloadStart;
  payloadLength = length - payloadStart - paddingLength;
  return true;
}
