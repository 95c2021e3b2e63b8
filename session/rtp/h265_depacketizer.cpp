#include "rtp/h265_depacketizer.h"

#include "codec/byte_reader.h"
#include "codec/h265_sps.h"
#include "rtp/rtp_packet.h"

namespace {

constexpr std::size_t kNalHeaderBytes = 2;
// NAL unit types (the 6 bits after the forbidden bit of the first header byte).
constexpr std::uint8_t kNalIrapFirst = 16;  // BLA_W_LP .. RSV_IRAP_VCL23
constexpr std::uint8_t kNalIrapLast = 23;
constexpr std::uint8_t kNalVps = 32;
constexpr std::uint8_t kNalSps = 33;
constexpr std::uint8_t kNalPps = 34;
constexpr std::uint8_t kNalAp = 48;  // aggregation packet
constexpr std::uint8_t kNalFu = 49;  // fragmentation unit
constexpr std::uint8_t kAllSets = (1u << 0) | (1u << 1) | (1u << 2);  // VPS, SPS, PPS

std::uint8_t NalType(std::uint8_t firstHeaderByte) { return (firstHeaderByte >> 1) & 0x3F; }

// Bit of a parameter set type in a set mask; 0 for any other type.
std::uint8_t SetBit(std::uint8_t type) {
  return type >= kNalVps && type <= kNalPps ? static_cast<std::uint8_t>(1u << (type - kNalVps)) : 0;
}

// Calls visit(nal) for each NAL unit of an aggregation packet (its two header bytes first). The
// sizes are checked over the whole packet first: a malformed one visits nothing.
template <typename Visit>
bool ForEachAggregated(std::span<const std::uint8_t> payload, Visit visit) {
  for (int pass = 0; pass < 2; ++pass) {
    CByteReader r(payload);
    r.Skip(kNalHeaderBytes);  // the payload header
    int units = 0;
    while (r.ok() && r.Left() > 0) {
      const std::size_t size = r.U16();
      const auto nal = r.Take(size);
      if (!r.ok() || size < kNalHeaderBytes) return false;
      if (pass == 1) visit(nal);
      ++units;
    }
    if (!r.ok() || units == 0) return false;  // cut short, or an aggregate of nothing
  }
  return true;
}

}  // namespace

H265Depacketizer::H265Depacketizer() : picture_(kMaxH265PictureBytes, kAllSets) {}

void H265Depacketizer::SetDescriptionParameterSets(std::string_view vps, std::string_view sps,
                                                   std::string_view pps) {
  picture_.ClearDescriptionSets();
  for (const std::string_view list : {vps, sps, pps}) {
    ForEachDescriptionSet(list, kNalHeaderBytes, kMaxH265ParameterSetBytes, [&](auto nal) {
      const std::uint8_t type = NalType(nal[0]);
      if (SetBit(type) == 0) return;  // only parameter sets belong here
      if (type == kNalSps) OnParameterSet(nal);
      picture_.AddDescriptionSet(nal);
    });
  }
}

void H265Depacketizer::OnParameterSet(std::span<const std::uint8_t> nal) {
  // A set whose size cannot be read still lets pictures through: the decoder may read it.
  haveSps_ = true;
  int width = 0, height = 0;
  if (vantrel::ParseH265Sps(nal.subspan(kNalHeaderBytes), &width, &height)) {
    width_ = width;
    height_ = height;
  }
}

void H265Depacketizer::NoteParameterSets(std::span<const std::uint8_t> nal) {
  if (NalType(nal[0]) == kNalSps) OnParameterSet(nal);
}

void H265Depacketizer::Reset() { picture_.Drop(); }

void H265Depacketizer::AppendNal(std::span<const std::uint8_t> nal) {
  const std::uint8_t type = NalType(nal[0]);
  picture_.AppendNal(nal, SetBit(type), type >= kNalIrapFirst && type <= kNalIrapLast);
}

DepacketizeResult H265Depacketizer::AppendFragment(std::span<const std::uint8_t> payload) {
  CByteReader r(payload);
  const std::uint8_t header0 = r.U8();
  const std::uint8_t header1 = r.U8();
  const std::uint8_t fuHeader = r.U8();
  if (!r.ok()) return DepacketizeResult::Dropped("FU without its header");
  const bool start = (fuHeader & 0x80) != 0;
  const bool end = (fuHeader & 0x40) != 0;
  const std::uint8_t fuType = fuHeader & 0x3F;
  if (fuType == kNalAp || fuType == kNalFu) {
    picture_.DropFragment();
    return DepacketizeResult::Dropped("FU of an aggregation or fragmentation unit");
  }
  // The NAL unit header: the payload header with the fragment's type in place of 49.
  const std::uint8_t nalHeader[] = {static_cast<std::uint8_t>((header0 & 0x81) | (fuType << 1)),
                                    header1};
  return picture_.AddFragment(start, end, r.Rest(), [&] { AppendNal(nalHeader); },
                              "FU continuation without its start");
}

DepacketizeResult H265Depacketizer::AppendPacket(std::span<const std::uint8_t> payload,
                                                 std::uint8_t type) {
  if (type != kNalFu) picture_.DropFragment();
  if (type < kNalAp) {
    AppendNal(payload);
    return DepacketizeResult::NeedMore();
  }
  if (type == kNalAp) {
    ForEachAggregated(payload, [&](auto nal) { AppendNal(nal); });
    return DepacketizeResult::NeedMore();
  }
  if (type == kNalFu) return AppendFragment(payload);
  return DepacketizeResult::Dropped("H.265 packet type not handled");
}

DepacketizeResult H265Depacketizer::Push(const CRTPPacket& packet) {
  picture_.StartPacket();
  const auto payload = packet.Payload();
  if (payload.size() < kNalHeaderBytes) {
    return DepacketizeResult::Dropped("H.265 payload shorter than its header");
  }
  const std::uint8_t type = NalType(payload[0]);
  if (type == kNalAp) {
    const bool wellFormed = ForEachAggregated(payload, [&](auto nal) { NoteParameterSets(nal); });
    if (!wellFormed) return DepacketizeResult::Dropped("malformed aggregation packet");
  } else if (type < kNalAp) {
    NoteParameterSets(payload);
  }
  // The video parameter set comes before the sequence parameter set: parameter sets are kept
  // from the start, pictures only once a sequence parameter set was seen.
  if (!haveSps_ && SetBit(type) == 0) {
    return DepacketizeResult::Dropped("no sequence parameter set yet");
  }

  const DepacketizeResult result = picture_.EndPacket(AppendPacket(payload, type), packet.marker);
  if (result.status == DepacketizeStatus::kUnit) {
    frameType_ = picture_.IsKey() ? kH265KeyFrame : kH265OtherFrame;
  }
  return result;
}
