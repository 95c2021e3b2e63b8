// JPEG (RFC 2435): a picture is a rebuilt JFIF header followed by the scan data of its
// fragments up to the marker bit. The object owns the picture buffer and the header builder
// (whose in-band tables are remembered per stream); one per received JPEG stream, used by one
// thread at a time.
#pragma once

#include "codec/jpeg_header.h"
#include "rtp/depacketize_result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct CRTPPacket;

// A picture that grows past this without its end is dropped.
constexpr std::size_t kMaxJpegPictureBytes = 16 * 1024 * 1024;

class JpegDepacketizer {
 public:
  JpegDepacketizer() { picture_.reserve(64 * 1024); }

  DepacketizeResult Push(const CRTPPacket& packet);

  // After kUnit, until the next Push.
  std::span<const std::uint8_t> Unit() const {
    return {reinterpret_cast<const std::uint8_t*>(picture_.data()), picture_.size()};
  }
  // Of the picture last started (0 before any).
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  CJpegHeaderBuilder builder_;
  std::string picture_;
  bool inProgress_ = false;
  std::uint32_t scanBytes_ = 0;  // scan data taken so far: the next fragment's offset
  int width_ = 0;
  int height_ = 0;
};
