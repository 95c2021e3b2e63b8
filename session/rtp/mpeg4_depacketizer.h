// MPEG-4 Visual (RFC 6416, "MP4V-ES"): a picture is the payloads of its packets up to the marker
// bit. The object owns the picture buffer and the configuration headers of the description; one
// per received MPEG-4 stream, used by one thread at a time.
#pragma once

#include "rtp/depacketize_result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct CRTPPacket;

// A picture that grows past this without its end is dropped.
constexpr std::size_t kMaxMpeg4PictureBytes = 16 * 1024 * 1024;
// Configuration headers of the description longer than this are not used.
constexpr std::size_t kMaxMpeg4ConfigBytes = 4096;

class Mpeg4Depacketizer {
 public:
  // The "config=" value of the description: the configuration headers (visual object sequence,
  // visual object, video object layer) in hex. They go in front of the first picture and of
  // every key picture (I-VOP) that does not carry its own, so that a decoder opened later can
  // start. False, with none kept, when the text is not whole hex bytes or longer than
  // kMaxMpeg4ConfigBytes.
  bool SetDescriptionConfiguration(std::string_view hex);

  DepacketizeResult Push(const CRTPPacket& packet);

  // A packet was lost: the picture in assembly is dropped, and so is every later one until a
  // picture the decoder can start from: one that carries the configuration headers (its own
  // or the description's) or a key picture. The damaged pictures in between would only show
  // as smeared blocks.
  void OnLoss();

  // After kUnit, until the next Push.
  std::span<const std::uint8_t> Unit() const {
    return {reinterpret_cast<const std::uint8_t*>(picture_.data()), picture_.size()};
  }
  // VOP coding type of the last finished picture that had a VOP header (0 I, 1 P, 2 B, 3 S);
  // -1 before.
  int FrameType() const { return frameType_; }
  // From the last video object layer that could be read (description or picture).
  bool HasSize() const { return hasSize_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool WaitingAfterLoss() const { return waitingAfterLoss_; }
  // Bytes of the picture being assembled (0 when none is).
  std::size_t AssembledBytes() const { return inProgress_ ? picture_.size() : 0; }

 private:
  DepacketizeResult FinishPicture();
  void ReadSize();
  void DropPicture();

  std::string picture_;
  bool inProgress_ = false;
  std::string config_;  // configuration headers of the description, binary
  bool firstPictureDone_ = false;
  bool waitingAfterLoss_ = false;
  bool hasSize_ = false;
  int width_ = 0;
  int height_ = 0;
  int frameType_ = -1;
};
