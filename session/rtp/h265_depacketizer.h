// H.265 (RFC 7798, without decoding order numbers: sprop-max-don-diff absent or 0): single NAL
// unit packets, aggregation packets and fragmentation units rebuilt into one byte-stream
// picture (start codes before each NAL unit) per marker bit. The object owns the picture
// buffer, the open fragment and the parameter sets; one per received H.265 stream, used by one
// thread at a time.
#pragma once

#include "rtp/depacketize_result.h"
#include "rtp/picture_assembly.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct CRTPPacket;

// A picture that grows past this without its end is dropped: the assembly is bounded whatever a
// server sends.
constexpr std::size_t kMaxH265PictureBytes = 16 * 1024 * 1024;
// A parameter set from the description longer than this is not used.
constexpr std::size_t kMaxH265ParameterSetBytes = 4096;

// Frame types of delivered H.265 pictures (the values H.264 pictures use).
constexpr int kH265KeyFrame = 10;    // the picture holds an IRAP NAL unit (IDR, CRA, BLA)
constexpr int kH265OtherFrame = 11;

class H265Depacketizer {
 public:
  H265Depacketizer();

  // The sets of "sprop-vps", "sprop-sps" and "sprop-pps" (base64 each, comma separated; a
  // missing "=" padding is accepted). A set that cannot be read is skipped. They go in front
  // of the first picture and of every key frame that does not carry all three itself.
  void SetDescriptionParameterSets(std::string_view vps, std::string_view sps,
                                   std::string_view pps);

  DepacketizeResult Push(const CRTPPacket& packet);

  // A packet was lost: the picture in assembly and any open fragment are dropped.
  void Reset();

  // After kUnit, until the next Push: the picture and what it says.
  std::span<const std::uint8_t> Unit() const { return picture_.Unit(); }
  int FrameType() const { return frameType_; }  // 0 before the first picture
  // From the last sequence parameter set that could be read; 0 before.
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool HasParameterSet() const { return haveSps_; }

 private:
  void OnParameterSet(std::span<const std::uint8_t> nal);
  void NoteParameterSets(std::span<const std::uint8_t> nal);
  void AppendNal(std::span<const std::uint8_t> nal);
  DepacketizeResult AppendFragment(std::span<const std::uint8_t> payload);
  DepacketizeResult AppendPacket(std::span<const std::uint8_t> payload, std::uint8_t type);

  // The picture in assembly, its open fragment and the description's parameter sets.
  PictureAssembly picture_;
  bool haveSps_ = false;
  int width_ = 0;
  int height_ = 0;
  int frameType_ = 0;
};
