// H.264 (RFC 6184, non-interleaved mode): single NAL units, FU-A fragments and STAP-A
// aggregates rebuilt into one byte-stream picture (start codes before each NAL unit) per marker
// bit. The object owns the picture buffer, the open fragment and the parameter sets; one per
// received H.264 stream, used by one thread at a time.
#pragma once

#include "rtp/depacketize_result.h"
#include "rtp/picture_assembly.h"
#include "codec/h264_sps.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct CRTPPacket;

// A picture that grows past this without its end is dropped: the assembly is bounded whatever a
// server sends.
constexpr std::size_t kMaxH264PictureBytes = 16 * 1024 * 1024;
// A parameter set from the description longer than this is not used.
constexpr std::size_t kMaxH264ParameterSetBytes = 4096;

class H264Depacketizer {
 public:
  H264Depacketizer();

  // The sets of "sprop-parameter-sets" (base64, comma separated; cameras often leave out the
  // "=" padding). Each set is decoded on its own: one that cannot be read is skipped. The sets
  // go in front of the first picture and of every key frame that does not carry its own, so
  // that a decoder opened again later, or one that lost the first picture, can start.
  void SetDescriptionParameterSets(std::string_view sprop);

  DepacketizeResult Push(const CRTPPacket& packet);

  // A packet was lost: the picture in assembly and any open fragment are dropped.
  void Reset();

  // After kUnit, until the next Push: the picture and what it says.
  std::span<const std::uint8_t> Unit() const { return picture_.Unit(); }
  // 10 when the last packet's nal_ref_idc was 3, else 11 (0 before any packet).
  int FrameType() const { return frameType_; }
  // From the last sequence parameter set that could be read; 0 before.
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool HasParameterSet() const { return haveSps_; }

 private:
  void OnParameterSet(const std::uint8_t* nal, std::size_t length);
  void AppendNal(const std::uint8_t* nal, std::size_t length);
  DepacketizeResult AppendFragment(std::span<const std::uint8_t> payload);
  DepacketizeResult AppendPacket(const CRTPPacket& packet);

  // The picture in assembly, its open fragment and the description's parameter sets.
  PictureAssembly picture_;
  bool haveSps_ = false;
  std::unique_ptr<vantrel::H264_SCALING_LISTS> scratch_;
  int width_ = 0;
  int height_ = 0;
  int frameType_ = 0;
};
