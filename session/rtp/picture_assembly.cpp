/*
 * Collects one picture's NAL units, each behind a four-byte start code, noting which parameter
 * sets and whether any key NAL unit it holds. EndPacket runs after each packet: it enforces the
 * byte bound and, on the marker, calls Finish. Finish closes an open fragment and prepends the
 * description sets to the first picture or to a key picture missing a full set.
 */
#include "rtp/picture_assembly.h"

namespace {

constexpr char kStartCode[] = {0, 0, 0, 1};

}  // namespace

PictureAssembly::PictureAssembly(std::size_t maxBytes, std::uint8_t allSets)
    : maxBytes_(maxBytes), allSets_(allSets) {
  picture_.reserve(64 * 1024);
}

void PictureAssembly::AddDescriptionSet(std::span<const std::uint8_t> nal) {
  descriptionSets_.append(kStartCode, sizeof kStartCode);
  descriptionSets_.append(reinterpret_cast<const char*>(nal.data()), nal.size());
}

void PictureAssembly::AppendNal(std::span<const std::uint8_t> nal, std::uint8_t setBit, bool key) {
  sets_ |= setBit;
  key_ |= key;
  picture_.append(kStartCode, sizeof kStartCode);
  picture_.append(reinterpret_cast<const char*>(nal.data()), nal.size());
}

void PictureAssembly::Drop() {
  fragment_.Drop(picture_);
  picture_.clear();
  inProgress_ = false;
  sets_ = 0;
  key_ = false;
}

DepacketizeResult PictureAssembly::EndPacket(DepacketizeResult result, bool marker) {
  inProgress_ = true;
  if (picture_.size() > maxBytes_) {
    Drop();
    return DepacketizeResult::Dropped("picture larger than the bound");
  }
  if (!marker) return result;
  const DepacketizeResult finished = Finish();
  // When both are drops, the packet's own reason is reported instead of the empty-picture one.
  if (finished.status == DepacketizeStatus::kDropped && result.status == DepacketizeStatus::kDropped) {
    return result;
  }
  return finished;
}

DepacketizeResult PictureAssembly::Finish() {
  fragment_.Drop(picture_);
  inProgress_ = false;
  if (picture_.empty()) return DepacketizeResult::Dropped("picture without a NAL unit");
  const bool needsSets = key_ || !firstPictureDone_;
  // With H.264's allSets_ of 3, a key picture holding only a PPS has sets_ of 2, and 2 & 3 is not
  // 3, so the description sets are prepended.
  if (needsSets && !descriptionSets_.empty() && (sets_ & allSets_) != allSets_) {
    picture_.insert(0, descriptionSets_);
  }
  firstPictureDone_ = true;
  return DepacketizeResult::Unit();
}
