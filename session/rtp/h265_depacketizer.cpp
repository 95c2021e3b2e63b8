#include "rtp/h265_depacketizer.h"

#include "codec/byte_reader.h"
#include "codec/h265_sps.h"
#include "rtp/rtp_packet.h"
#include "rtsp/base64.h"

namespace {

constexpr char kStartCode[] = {0, 0, 0, 1};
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

H265Depacketizer::H265Depacketizer() { picture_.reserve(64 * 1024); }

void H265Depacketizer::SetDescriptionParameterSets(std::string_view vps, std::string_view sps,
                                                   std::string_view pps) {
  descriptionSets_.clear();
  descriptionSetKinds_ = 0;
  for (const std::string_view list : {vps, sps, pps}) AddDescriptionSets(list);
}

void H265Depacketizer::AddDescriptionSets(std::string_view list) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view text = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    const auto set = Base64DecodeUnpadded(text);
    if (!set || set->size() < kNalHeaderBytes || set->size() > kMaxH265ParameterSetBytes) continue;
    const std::span<const std::uint8_t> nal(reinterpret_cast<const std::uint8_t*>(set->data()),
                                            set->size());
    const std::uint8_t type = NalType(nal[0]);
    if (SetBit(type) == 0) continue;  // only parameter sets belong here
    if (type == kNalSps) OnParameterSet(nal);
    descriptionSetKinds_ |= SetBit(type);
    descriptionSets_.append(kStartCode, sizeof kStartCode);
    descriptionSets_.append(*set);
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

void H265Depacketizer::Reset() { DropPicture(); }

void H265Depacketizer::DropPicture() {
  fragment_.Drop(picture_);
  picture_.clear();
  inProgress_ = false;
  pictureSets_ = 0;
  pictureIsKey_ = false;
}

void H265Depacketizer::AppendNal(std::span<const std::uint8_t> nal) {
  const std::uint8_t type = NalType(nal[0]);
  pictureSets_ |= SetBit(type);
  pictureIsKey_ |= type >= kNalIrapFirst && type <= kNalIrapLast;
  picture_.append(kStartCode, sizeof kStartCode);
  picture_.append(reinterpret_cast<const char*>(nal.data()), nal.size());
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
    fragment_.Drop(picture_);
    return DepacketizeResult::Dropped("FU of an aggregation or fragmentation unit");
  }
  // The NAL unit header: the payload header with the fragment's type in place of 49.
  const std::uint8_t nalHeader[] = {static_cast<std::uint8_t>((header0 & 0x81) | (fuType << 1)),
                                    header1};
  return fragment_.Add(picture_, start, end, r.Rest(), [&] { AppendNal(nalHeader); },
                       "FU continuation without its start");
}

DepacketizeResult H265Depacketizer::AppendPacket(std::span<const std::uint8_t> payload,
                                                 std::uint8_t type) {
  if (type != kNalFu) fragment_.Drop(picture_);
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

DepacketizeResult H265Depacketizer::FinishPicture() {
  fragment_.Drop(picture_);
  inProgress_ = false;
  if (picture_.empty()) return DepacketizeResult::Dropped("picture without a NAL unit");
  const bool needsSets = pictureIsKey_ || !firstPictureDone_;
  if (needsSets && !descriptionSets_.empty() && (pictureSets_ & kAllSets) != kAllSets) {
    picture_.insert(0, descriptionSets_);
  }
  frameType_ = pictureIsKey_ ? kH265KeyFrame : kH265OtherFrame;
  firstPictureDone_ = true;
  return DepacketizeResult::Unit();
}

DepacketizeResult H265Depacketizer::Push(const CRTPPacket& packet) {
  if (!inProgress_) DropPicture();  // the unit handed out before is over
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

  inProgress_ = true;
  DepacketizeResult result = AppendPacket(payload, type);
  if (picture_.size() > kMaxH265PictureBytes) {
    DropPicture();
    return DepacketizeResult::Dropped("picture larger than the bound");
  }
  if (!packet.marker) return result;
  const DepacketizeResult finished = FinishPicture();
  if (finished.status == DepacketizeStatus::kDropped && result.status == DepacketizeStatus::kDropped) {
    return result;
  }
  return finished;
}
