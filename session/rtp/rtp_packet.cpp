#include "rtp/rtp_packet.h"

#include "codec/byte_reader.h"

bool CRTPPacket::Parse(const std::uint8_t* data, std::size_t length) {
  *this = CRTPPacket{};
  if (data == nullptr) return false;
  CByteReader r({data, length});
  const std::uint8_t first = r.U8();
  const std::uint8_t second = r.U8();
  sequence = r.U16();
  timestamp = r.U32();
  ssrc = r.U32();
  if (!r.ok()) return false;
  version = first >> 6;  // any version is accepted, as servers do not all set 2
  extension = (first & 0x10) != 0;
  csrcCount = first & 0x0F;
  marker = (second & 0x80) != 0;
  payloadType = second & 0x7F;
  headerLength = kFixedHeaderLength + 4u * csrcCount;
  r.Skip(4u * csrcCount);
  if (extension) {
    extensionProfile = r.U16();
    extensionLength = r.U16();
    extensionData = r.Take(4u * extensionLength).data();
  }
  if (!r.ok()) return false;
  if (first & 0x20) {
    // The count of padding bytes is the packet's last byte.
    CByteReader last({data, length});
    last.Skip(length - 1);
    paddingLength = last.U8();
    if (paddingLength > r.Left()) return false;
  }
  const auto body = r.Take(r.Left() - paddingLength);
  payload = body.data();
  payloadLength = body.size();
  return true;
}
