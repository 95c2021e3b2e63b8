#include "rtp/audio_packet.h"

#include <utility>

namespace {

void PutBigEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

}  // namespace

bool BuildAudioPacket(const AudioPacketHeader& header, const std::uint8_t* payload,
                      std::size_t length, bool interleaved, std::uint8_t channel,
                      std::string& out) {
  out.clear();
  if (length > kMaxTalkBackPayload || (length > 0 && payload == nullptr)) return false;
  if (interleaved) {
    out.push_back('\x24');
    out.push_back(static_cast<char>(channel));
    PutBigEndian(out, static_cast<std::uint32_t>(length + 12), 2);
  }
  out.push_back('\x80');  // version 2, no padding, extension or CSRC
  out.push_back(static_cast<char>(kTalkBackPayloadType));  // marker 0
  PutBigEndian(out, header.sequence, 2);
  PutBigEndian(out, header.timestamp, 4);
  PutBigEndian(out, header.ssrc, 4);
  out.append(reinterpret_cast<const char*>(payload), length);
  return true;
}

void SwapAudioData(std::uint8_t* data, std::size_t length) {
  if (data == nullptr) return;
  for (std::size_t i = 0; i + 1 < length; i += 2) std::swap(data[i], data[i + 1]);
}
