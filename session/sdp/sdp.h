// The parsed SDP description of a DESCRIBE reply: the media lines in text order, their control
// URLs, connection addresses and payload kinds, and the two device texts "tool:" and
// "i=current:". A small line scanner, not a general SDP implementation: only the line types and
// attributes used by the session are read, everything else is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/live_types.h"

// Fixed-size text fields hold at most size - 1 characters and a terminator; longer values are
// cut.
struct SDP_SESSION_INFO {
  std::string name;                   // s=
  char connectionAddress[16] = {};    // session-level c=, empty when absent
  unsigned ttl = 1;                   // after the first "/" of the c= address
  int addressCount = 1;               // after the second "/"
  std::string controlUrl;             // "control:", empty when absent or "*"
  std::vector<std::string> attributes;  // every other a= line, text after "a="
};

struct SDP_MEDIA_INFO {
  char mediaName[12] = {};  // "video", "audio"
  char transport[20] = {};  // "RTP/AVP"
  // The m= port; the session replaces it with the local RTP port chosen for this media.
  std::uint32_t port = 0;
  int portCount = 1;
  std::vector<std::uint16_t> payloadTypes;
  char connectionAddress[16] = {};  // the session's, until a media-level c= line
  unsigned ttl = 1;
  int addressCount = 1;
  std::vector<std::string> rtpmapLines;  // text after "a="
  std::string controlUrl;                // resolved SETUP URL
  std::vector<std::string> attributes;   // every other a= line of this media
  char encodingName[32] = {};            // from the last rtpmap line
  std::optional<LIVE_CODEC> payloadKind;  // none: packets of this media are dropped
  int pcmBits = 0;                        // linear PCM: "L16" gives 16
  int clockRate = 0;                      // from the last rtpmap line

  // Filled by the RTSP client and the session from SETUP and PLAY replies.
  std::uint32_t ssrc = 0;
  std::uint16_t rtpInfoSeq = 0;
  int multicast = 0;
  std::uint32_t serverPort = 0;
  int interleaved[2] = {0, 0};
  int setupOk = 0;  // the SETUP of this media was answered with 200
};

// The value of the parameter `name` in the media's "fmtp:" attribute ("fmtp:96 a=1; b=2"): the
// text after "name=" up to the next ';', trailing spaces cut. The name counts only where a
// parameter name stands (after the payload type's space or a ';'), not inside another
// parameter's value. None when no fmtp attribute of the media has it.
std::optional<std::string_view> FmtpParameter(const SDP_MEDIA_INFO& media, std::string_view name);

class CSessionDescription;
// The same for the first media of the given kind whose fmtp attribute has the parameter.
std::optional<std::string_view> FmtpParameter(const CSessionDescription& description,
                                              LIVE_CODEC kind, std::string_view name);

class CSessionDescription {
 public:
  // Limits on what one description may create; the DESCRIBE body is already bounded by the
  // reply size, these keep a hostile body from multiplying into many records. Lines past them
  // are ignored.
  static constexpr std::size_t kMaxLineLength = 1023;  // longer lines are cut
  static constexpr std::size_t kMaxMedia = 64;         // further m= lines and their lines ignored
  static constexpr std::size_t kMaxAttributes = 256;   // a= and rtpmap lines kept per record

  CSessionDescription() = default;
  CSessionDescription(const CSessionDescription&) = delete;
  CSessionDescription& operator=(const CSessionDescription&) = delete;

  // The request URL; relative media control values are resolved against it.
  void SetBaseUrl(std::string_view url) { baseUrl_.assign(url); }
  const std::string& BaseUrl() const { return baseUrl_; }

  // Discards the previous result and parses the text (up to its end or a zero byte). Never
  // fails: lines that do not fit leave fields empty or 0. Returns 0.
  int ParseSdp(std::string_view text);

  std::size_t MediaCount() const { return media_.size(); }
  // Null when index is not below MediaCount(). Valid until the next ParseSdp.
  SDP_MEDIA_INFO* Media(std::size_t index);
  const SDP_MEDIA_INFO* Media(std::size_t index) const;

  // The media of the first m= line that lists the payload type, or null.
  SDP_MEDIA_INFO* FindMedia(unsigned payloadType);
  const SDP_MEDIA_INFO* FindMedia(unsigned payloadType) const;

  const SDP_SESSION_INFO& Session() const { return session_; }
  std::uint32_t StartTime() const { return startTime_; }
  std::uint32_t StopTime() const { return stopTime_; }
  const std::string& Tool() const { return tool_; }        // a=tool:
  const std::string& Current() const { return current_; }  // i=current:

 private:
  void ParseLine(std::string_view line);
  void ParseMediaLine(std::string_view value, SDP_MEDIA_INFO& media);
  void ParseConnection(std::string_view value, SDP_MEDIA_INFO* media);
  void ParseAttribute(std::string_view value, SDP_MEDIA_INFO* media);
  void ParseControl(std::string_view value, SDP_MEDIA_INFO* media);
  void ParseRtpmap(std::string_view value, SDP_MEDIA_INFO& media);
  void ParseTime(std::string_view line);

  std::string baseUrl_;
  SDP_SESSION_INFO session_;
  std::vector<std::unique_ptr<SDP_MEDIA_INFO>> media_;  // records keep their address
  std::map<unsigned, SDP_MEDIA_INFO*> payloadMap_;
  // The same for the types an RTP header can carry (7 bits), looked up for every packet.
  std::array<SDP_MEDIA_INFO*, 128> rtpPayloadTypes_{};
  std::uint32_t startTime_ = 0;
  std::uint32_t stopTime_ = 0;
  std::string tool_;
  std::string current_;
  // While past kMaxMedia: the lines of the ignored media must not land on the previous one.
  bool ignoringMedia_ = false;
};
