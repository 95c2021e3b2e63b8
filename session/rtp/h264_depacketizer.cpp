/*
 * Rebuilds H.264 pictures from RTP packets by handing each NAL unit, with its parameter-set bit
 * and IDR flag, to a PictureAssembly that owns the buffer. Push first scans the packet for
 * sequence parameter sets, which record the size and open the gate for pictures. AppendPacket then
 * dispatches by packet type: single NAL units and STAP-A members are appended whole, and FU-A
 * payloads go through the assembly's open fragment. EndPacket bounds the picture and finishes it
 * on the marker bit.
 */
#include "rtp/h264_depacketizer.h"

#include "codec/byte_reader.h"
#include "rtp/rtp_packet.h"

namespace {

constexpr std::uint8_t kNalIdr = 5;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;
constexpr std::uint8_t kNalStapA = 24;
constexpr std::uint8_t kNalFuA = 28;
// Bits of the parameter sets in PictureAssembly's set mask.
constexpr std::uint8_t kSpsBit = 1;
constexpr std::uint8_t kPpsBit = 2;

// Calls visit(nal, size) for each NAL unit of a STAP-A payload (its header byte first). The
// sizes are checked over the whole aggregate first: a malformed one visits nothing.
template <typename Visit>
bool ForEachAggregated(std::span<const std::uint8_t> payload, Visit visit) {
  // Pass 0 only checks the sizes and pass 1 visits, so a truncated aggregate appends nothing. For
  // example, a unit of 3 bytes followed by a size of 5 with only 2 bytes left fails in pass 0.
  for (int pass = 0; pass < 2; ++pass) {
    CByteReader r(payload);
    r.Skip(1);  // the STAP-A header
    int units = 0;
    while (r.ok() && r.Left() > 0) {
      const std::size_t size = r.U16();
      const auto nal = r.Take(size);
      // A zero-size unit is rejected because every visitor reads nal[0].
      if (!r.ok() || size == 0) return false;
      if (pass == 1) visit(nal.data(), nal.size());
      ++units;
    }
    if (!r.ok() || units == 0) return false;  // cut short, or an aggregate of nothing
  }
  return true;
}

}  // namespace

// SPS plus PPS counts as the full set, so a key picture carrying both gets no description sets in
// front.
H264Depacketizer::H264Depacketizer() : picture_(kMaxH264PictureBytes, kSpsBit | kPpsBit) {}

void H264Depacketizer::SetDescriptionParameterSets(std::string_view sets) {
  picture_.ClearDescriptionSets();
  // An SPS from the description also sets haveSps_ and the size, so a stream whose SPS arrives
  // only out of band is not held back.
  ForEachDescriptionSet(sets, 1, kMaxH264ParameterSetBytes, [&](auto nal) {
    if ((nal[0] & 0x1F) == kNalSps) OnParameterSet(nal.data(), nal.size());
    picture_.AddDescriptionSet(nal);
  });
}

void H264Depacketizer::OnParameterSet(const std::uint8_t* nal, std::size_t length) {
  // A set whose size cannot be read still lets pictures through: the decoder may read it.
  haveSps_ = true;
  // The scaling-list scratch is allocated once and reused by every later parse.
  if (!scratch_) scratch_ = std::make_unique<vantrel::H264_SCALING_LISTS>();
  // With fewer than 2 bytes there is nothing after the header byte to parse, but haveSps_ stays
  // set.
  if (length < 2) return;
  int width = 0, height = 0;
  // The one-byte NAL header is skipped, and width and height change only on a successful parse, so
  // an unreadable SPS keeps the previous size.
  if (vantrel::ParseH264Sps({nal + 1, length - 1}, *scratch_, &width, &height)) {
    width_ = width;
    height_ = height;
  }
}

void H264Depacketizer::Reset() { picture_.Drop(); }

void H264Depacketizer::AppendNal(const std::uint8_t* nal, std::size_t length) {
  const std::uint8_t type = nal[0] & 0x1F;
  // The low 5 bits are nal_unit_type: 0x67 gives 7, which is SPS and kSpsBit, and 0x65 gives 5,
  // which is IDR and marks the picture as key.
  const std::uint8_t setBit = type == kNalSps ? kSpsBit : type == kNalPps ? kPpsBit : 0;
  picture_.AppendNal({nal, length}, setBit, type == kNalIdr);
}

DepacketizeResult H264Depacketizer::AppendFragment(std::span<const std::uint8_t> payload) {
  CByteReader r(payload);
  const std::uint8_t indicator = r.U8();
  const std::uint8_t header = r.U8();
  if (!r.ok()) return DepacketizeResult::Dropped("FU-A without its header");
  const bool start = (header & 0x80) != 0;
  const bool end = (header & 0x40) != 0;
  // F and NRI come from the indicator and the type from the FU header. Indicator 0x7C with header
  // 0x85 gives 0x60 | 0x05 = 0x65, an IDR slice with the start bit set.
  const std::uint8_t nalHeader = static_cast<std::uint8_t>((indicator & 0xE0) | (header & 0x1F));
  return picture_.AddFragment(start, end, r.Rest(), [&] { AppendNal(&nalHeader, 1); },
                              "FU-A continuation without its start");
}

DepacketizeResult H264Depacketizer::AppendPacket(const CRTPPacket& packet) {
  const auto payload = packet.Payload();
  // Push has already dropped empty payloads, so the type byte exists.
  const std::uint8_t type = CByteReader(payload).U8() & 0x1F;
  // Any packet other than FU-A closes an open fragment, so an FU-A whose end was lost does not
  // absorb the next NAL unit.
  if (type != kNalFuA) picture_.DropFragment();
  if (type >= 1 && type <= 23) {
    AppendNal(payload.data(), payload.size());
    return DepacketizeResult::NeedMore();
  }
  if (type == kNalStapA) {
    // The result is ignored because Push already checked this same payload.
    ForEachAggregated(payload, [&](auto nal, auto size) { AppendNal(nal, size); });
    return DepacketizeResult::NeedMore();
  }
  if (type == kNalFuA) return AppendFragment(payload);
  return DepacketizeResult::Dropped("H.264 packet type not handled");
}

DepacketizeResult H264Depacketizer::Push(const CRTPPacket& packet) {
  // StartPacket runs before any early return below.
  picture_.StartPacket();
  if (packet.payloadLength == 0) return DepacketizeResult::Dropped("empty payload");
  const auto payload = packet.Payload();
  const std::uint8_t nalHeader = CByteReader(payload).U8();
  const std::uint8_t type = nalHeader & 0x1F;
  // Sets are noted before the gate, so the packet carrying the first SPS is itself let through.
  if (type == kNalStapA) {
    const bool wellFormed = ForEachAggregated(payload, [&](auto nal, auto size) {
      if ((nal[0] & 0x1F) == kNalSps) OnParameterSet(nal, size);
    });
    if (!wellFormed) return DepacketizeResult::Dropped("malformed STAP-A");
  } else if (type == kNalSps) {
    OnParameterSet(payload.data(), payload.size());
  }
  // The NRI bits are read from the packet's first byte, which for STAP-A and FU-A is the payload
  // header. 0x67 gives 10 and 0x41 gives 11. The frame type is set even for packets dropped just
  // below.
  frameType_ = (nalHeader & 0x60) == 0x60 ? 10 : 11;
  if (!haveSps_) return DepacketizeResult::Dropped("no sequence parameter set yet");

  return picture_.EndPacket(AppendPacket(packet), packet.marker);
}
