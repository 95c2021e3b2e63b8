// The byte-stream picture that the H.264 and H.265 depacketisers assemble: NAL units behind
// start codes, the fragmented unit open in it (FragmentAssembly), the bound on its size, and
// the description's parameter sets, which go in front of the first picture and of every key
// frame that does not carry all of its own. The codec says of each NAL unit which parameter
// set it is (a bit of the codec's own numbering, 0 for none) and whether it makes the picture
// a key frame.
//
// Usage, per packet:
//   picture_.StartPacket();                    // a picture handed out before is over
//   ... picture_.AppendNal(nal, setBit, key), or picture_.AddFragment(...) ...
//   return picture_.EndPacket(result, packet.marker);  // kUnit: Unit() is the picture
#pragma once

#include "rtp/depacketize_result.h"
#include "rtp/fragment_assembly.h"
#include "rtsp/base64.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class PictureAssembly {
 public:
  // `allSets`: the bits of the parameter sets a picture must carry to go out without the
  // description's.
  PictureAssembly(std::size_t maxBytes, std::uint8_t allSets);

  void ClearDescriptionSets() { descriptionSets_.clear(); }
  void AddDescriptionSet(std::span<const std::uint8_t> nal);

  // Before each packet: the picture handed out by the packet before, if any, is cleared.
  void StartPacket() {
    if (!inProgress_) Drop();
  }
  void AppendNal(std::span<const std::uint8_t> nal, std::uint8_t setBit, bool key);
  // A fragment of a fragmented unit (FragmentAssembly::Add on this picture).
  template <typename AppendHeader>
  DepacketizeResult AddFragment(bool start, bool end, std::span<const std::uint8_t> rest,
                                AppendHeader appendHeader, const char* lostStart) {
    return fragment_.Add(picture_, start, end, rest, appendHeader, lostStart);
  }
  // A packet that is no fragment: the open fragmented unit, if any, lost its end.
  void DropFragment() { fragment_.Drop(picture_); }
  // After the packet's NAL units went in, with what taking them gave: a picture past the bound
  // is dropped; the marker ends the picture. The packet's own drop reason is kept when the
  // picture it ends is dropped too.
  DepacketizeResult EndPacket(DepacketizeResult result, bool marker);
  // A packet was lost: the picture in assembly and any open fragment are dropped.
  void Drop();

  // After kUnit, until the next packet.
  std::span<const std::uint8_t> Unit() const {
    return {reinterpret_cast<const std::uint8_t*>(picture_.data()), picture_.size()};
  }
  bool IsKey() const { return key_; }

 private:
  DepacketizeResult Finish();

  const std::size_t maxBytes_;
  const std::uint8_t allSets_;
  std::string picture_;
  bool inProgress_ = false;
  FragmentAssembly fragment_;
  // Of the picture in assembly: the parameter sets it carries, and whether it is a key frame.
  std::uint8_t sets_ = 0;
  bool key_ = false;
  bool firstPictureDone_ = false;
  std::string descriptionSets_;  // byte-stream form, start codes included
};

// Calls visit(set) for each parameter set of a description list ("sprop-..." values: base64
// each, comma separated, blanks around them, the "=" padding often left out) that decodes to
// minBytes..maxBytes bytes; one that does not is skipped.
template <typename Visit>
void ForEachDescriptionSet(std::string_view list, std::size_t minBytes, std::size_t maxBytes,
                           Visit visit) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view text = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    const auto set = Base64DecodeUnpadded(text);
    if (!set || set->size() < minBytes || set->size() > maxBytes) continue;
    visit(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(set->data()),
                                        set->size()));
  }
}
