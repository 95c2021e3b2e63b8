/*
 * Assembles MPEG-4 Visual pictures by concatenating packet payloads up to the marker bit.
 * FinishPicture prepends the description's configuration to the first picture and to I-VOPs
 * lacking their own, reads the size from configuration at the front, and records the VOP type.
 * After OnLoss, pictures are dropped until one starts with configuration or is an I-VOP.
 */
#include "rtp/mpeg4_depacketizer.h"

#include "codec/mpeg4_vol.h"
#include "platform/hex.h"
#include "rtp/rtp_packet.h"

namespace {

// Visual object sequence (00 00 01 B0), visual object (00..1F) or video object layer (20..2F).
bool StartsWithConfiguration(std::string_view picture) {
  // This needs the 00 00 01 start-code prefix followed by B0 or any code up to 0x2F.
  if (picture.size() < 4 || picture[0] != 0 || picture[1] != 0 || picture[2] != 1) return false;
  const auto code = static_cast<std::uint8_t>(picture[3]);
  return code == 0xB0 || code <= 0x2F;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr int kIntraVop = 0;

}  // namespace

bool Mpeg4Depacketizer::SetDescriptionConfiguration(std::string_view hex) {
  config_.clear();
  // config_ is cleared first, so a rejected text leaves no configuration. "000001B0F5" gives 5
  // bytes, while "ABC" is odd-length and is refused.
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxMpeg4ConfigBytes) return false;
  std::string config;
  config.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = platform::HexValue(hex[i]);
    const int low = platform::HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;  // unreadable: nothing is used
    // The high nibble comes first: "B0" gives 11 << 4 | 0 = 0xB0.
    config.push_back(static_cast<char>(high << 4 | low));
  }
  config_ = std::move(config);
  int width = 0, height = 0;
  // The size is kept only when ParseMpeg4Vol returns 0; otherwise the previous size stays.
  if (vantrel::ParseMpeg4Vol(Bytes(config_), nullptr, nullptr, &width, &height) == 0) {
    hasSize_ = true;
    width_ = width;
    height_ = height;
  }
  return true;
}

void Mpeg4Depacketizer::DropPicture() {
  picture_.clear();
  inProgress_ = false;
}

void Mpeg4Depacketizer::OnLoss() {
  DropPicture();
  waitingAfterLoss_ = true;
}

void Mpeg4Depacketizer::ReadSize() {
  int width = 0, height = 0;
  if (vantrel::ParseMpeg4Vol(Bytes(picture_), nullptr, nullptr, &width, &height) == 0) {
    hasSize_ = true;
    width_ = width;
    height_ = height;
  }
}

DepacketizeResult Mpeg4Depacketizer::FinishPicture() {
  inProgress_ = false;
  if (picture_.empty()) return DepacketizeResult::Dropped("empty picture");
  // -1 stands for no known VOP type, and frameType_ is only updated below for a non-negative
  // value.
  int vopType = -1;
  vantrel::FindVopType(Bytes(picture_), &vopType);
  // The description's configuration goes only where the picture does not start with configuration
  // already, and only on an I-VOP or the first picture.
  if (!config_.empty() && !StartsWithConfiguration(picture_) &&
      (vopType == kIntraVop || !firstPictureDone_)) {
    picture_.insert(0, config_);
  }
  firstPictureDone_ = true;
  // This is checked after the insert, so a prepended description configuration also ends the wait
  // after a loss.
  const bool configured = StartsWithConfiguration(picture_);
  if (configured) ReadSize();
  if (vopType >= 0) frameType_ = vopType;
  if (waitingAfterLoss_) {
    if (!configured && vopType != kIntraVop) {
      return DepacketizeResult::Dropped("waiting for a key picture after a loss");
    }
    waitingAfterLoss_ = false;
  }
  return DepacketizeResult::Unit();
}

DepacketizeResult Mpeg4Depacketizer::Push(const CRTPPacket& packet) {
  if (!inProgress_) {
    // Clearing on the next packet instead of at the finish keeps the handed-out unit readable
    // until then.
    picture_.clear();  // the unit handed out before is over
    inProgress_ = true;
  }
  if (packet.payloadLength > 0) {
    picture_.append(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
  }
  if (picture_.size() > kMaxMpeg4PictureBytes) {
    DropPicture();
    return DepacketizeResult::Dropped("picture larger than the bound");
  }
  if (!packet.marker) return DepacketizeResult::NeedMore();
  return FinishPicture();
}
