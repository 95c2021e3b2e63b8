// What a camera puts on the wire, for the session tests: RTP packets, RTSP interleaved frames,
// and the H.264 stream most of them play.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Version 2, no padding, extension or CSRC.
inline Bytes RtpPacket(std::uint8_t payloadType, std::uint16_t sequence, std::uint32_t timestamp,
                       bool marker, const Bytes& payload, std::uint32_t ssrc = 0x11111111) {
  const Bytes header = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | payloadType),
                        static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                        static_cast<std::uint8_t>(timestamp >> 24),
                        static_cast<std::uint8_t>(timestamp >> 16),
                        static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                        static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
                        static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
  return header + payload;
}

// An RTSP interleaved frame: '$', the channel, the length in 16 bits, the packet.
inline std::string InterleavedFrame(std::uint8_t channel, const Bytes& packet) {
  std::string out = {'$', static_cast<char>(channel), static_cast<char>(packet.size() >> 8),
                     static_cast<char>(packet.size() & 0xFF)};
  out.append(packet.begin(), packet.end());
  return out;
}

// A 704 x 480 baseline H.264 stream: its IDR slice, and a description that carries its
// parameter sets, so that every IDR packet is a picture.
inline const Bytes kH264Idr = {0x65, 0x88, 0x84, 0x00, 0x33};
inline constexpr const char* kH264SdpWithSets =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\nc=IN IP4 0.0.0.0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtoCwPbAWoMDA1KAAAADAIAAABlHixdQ,"
    "aM48gA==\r\na=control:trackID=1\r\n";

}  // namespace corvane::test
