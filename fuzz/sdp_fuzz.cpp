// SDP descriptions from a DESCRIBE reply body: any text parses, fields stay within their sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "sdp/sdp.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

template <std::size_t N>
void CheckText(const char (&field)[N]) {
  Check(std::memchr(field, '\0', N) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CSessionDescription sdp;
  sdp.SetBaseUrl("rtsp://10.0.0.5:554/live");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Twice: the second parse must drop everything of the first.
  for (int pass = 0; pass < 2; ++pass) {
    Check(sdp.ParseSdp(text) == 0);
    Check(sdp.MediaCount() <= CSessionDescription::kMaxMedia);
    CheckText(sdp.Session().connectionAddress);
    Check(sdp.Session().attributes.size() <= CSessionDescription::kMaxAttributes);
    for (std::size_t i = 0; i < sdp.MediaCount(); ++i) {
      const SDP_MEDIA_INFO* media = sdp.Media(i);
      Check(media != nullptr);
      CheckText(media->mediaName);
      CheckText(media->transport);
      CheckText(media->connectionAddress);
      CheckText(media->encodingName);
      Check(media->attributes.size() <= CSessionDescription::kMaxAttributes);
      Check(media->rtpmapLines.size() <= CSessionDescription::kMaxAttributes);
      for (const std::uint16_t type : media->payloadTypes) {
        const SDP_MEDIA_INFO* owner = sdp.FindMedia(type);
        Check(owner != nullptr);
      }
    }
    Check(sdp.Media(sdp.MediaCount()) == nullptr);
  }
  return 0;
}
