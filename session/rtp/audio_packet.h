// The RTP packets of talk-back audio: one packet per block of the caller's PCM, payload type 97,
// optionally behind the 4-byte '$' prefix of an interleaved stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::uint8_t kTalkBackPayloadType = 97;
// The length field of the interleaved prefix is 16 bits and counts the 12-byte RTP header too.
constexpr std::size_t kMaxTalkBackPayload = 65535 - 12;

struct AudioPacketHeader {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};

// Writes the packet into `out` (replacing what it held, reusing its capacity). With
// `interleaved`, the prefix 0x24, channel, 16-bit length comes first. False, with `out` empty,
// when the payload is longer than kMaxTalkBackPayload.
bool BuildAudioPacket(const AudioPacketHeader& header, const std::uint8_t* payload,
                      std::size_t length, bool interleaved, std::uint8_t channel,
                      std::string& out);

// Exchanges the two bytes of every whole 16-bit sample in place; an odd last byte stays.
void SwapAudioData(std::uint8_t* data, std::size_t length);
