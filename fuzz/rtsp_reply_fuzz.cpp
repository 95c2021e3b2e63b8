// RTSP replies as they come off the network: ParseResponse with and without a media record,
// and the Digest challenge reader on each line.
#include "rtsp/digest_auth.h"
#include "rtsp/rtsp_client.h"
#include "rtsp/rtsp_reply.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

constexpr char kSdp[] =
    "v=0\r\ns=x\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:rtsp://cam/v\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:rtsp://cam/a\r\n";

CRTSPClient& Client() {
  static CRTSPClient* client = [] {
    auto* c = new CRTSPClient(-1, "cam", 554);  // never sends: only replies are parsed
    c->GetDescription().ParseSdp(kSdp);
    return c;
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CRTSPClient& client = Client();
  client.ParseResponse(text.data(), text.size(), nullptr);
  client.ParseResponse(text.data(), text.size(), client.GetDescription().Media(0));

  RtspReply reply;
  const char* error = nullptr;
  if (ParseRtspReply(text, reply, error) == RtspReplyResult::kComplete && reply.length > text.size()) {
    __builtin_trap();  // a reply can never be longer than its text
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    ParseDigestChallenge(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
