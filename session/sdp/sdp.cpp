/*
 * Parses an SDP text line by line into a session record and one heap record per m= line, and maps
 * each listed payload type to the first media that listed it. ParseSdp resets every result, then
 * passes each line to ParseLine, which dispatches on the type letter. An a= or c= line goes to the
 * most recent media record, or to the session when no media exists yet. A media record copies the
 * session's control URL and connection values when its m= line is read. FmtpParameter later reads
 * values back out of the stored attribute texts.
 */
#include "sdp/sdp.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "sdp/text_scanner.h"

namespace {

constexpr std::string_view kCurrentPrefix = "i=current:";  // matched with case

template <std::size_t N>
void CopyCut(char (&field)[N], std::string_view value) {
  // N - 1 leaves room for the terminator. Example: a 25-character value in transport[20] keeps its
  // first 19 characters.
  const std::size_t n = std::min(value.size(), N - 1);
  std::copy_n(value.begin(), n, field);  // value may be an empty view without storage
  field[n] = '\0';
}

// Saturating at INT_MAX keeps a huge count or rate from turning negative in an int field.
int ToInt(std::uint32_t value) { return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX)); }

template <typename List>
void AppendBounded(List& list, std::string_view value) {
  // Lines past the limit are dropped without notice, which bounds the number of strings one record
  // can hold.
  if (list.size() < CSessionDescription::kMaxAttributes) {
    list.emplace_back(value);
  }
}

// Joins a control URL and a relative value with exactly one "/" between them.
std::string JoinOneSlash(const std::string& prefix, std::string_view value) {
  if (prefix.empty()) {
    return std::string(value);
  }
  const bool prefixSlash = prefix.back() == '/';
  const bool valueSlash = !value.empty() && value.front() == '/';
  std::string url = prefix;
  if (prefixSlash && valueSlash) {
    value.remove_prefix(1);
  } else if (!prefixSlash && !valueSlash) {
    url.push_back('/');
  }
  url.append(value);
  return url;
}

// Payload types with a static assignment that select the kind without an rtpmap line.
std::optional<LIVE_CODEC> StaticKind(std::uint32_t payloadType) {
  switch (payloadType) {
    case 0:
      return LIVE_CODEC_PCMU;
    case 8:
      return LIVE_CODEC_PCMA;
    case 26:
      return LIVE_CODEC_JPEG;
    default:
      return std::nullopt;
  }
}

// Encoding names are matched exactly and with case, as cameras send them.
std::optional<LIVE_CODEC> NamedKind(std::string_view name) {
  if (name == "MP4V-ES") {
    return LIVE_CODEC_MPEG4;
  }
  if (name == "H264") {
    return LIVE_CODEC_H264;
  }
  if (name == "H265") {
    return LIVE_CODEC_H265;
  }
  if (name == "JPEG") {
    return LIVE_CODEC_JPEG;
  }
  if (name == "PCMU") {
    return LIVE_CODEC_PCMU;
  }
  if (name == "PCMA") {
    return LIVE_CODEC_PCMA;
  }
  // Any name starting with 'L' counts as linear PCM; ParseRtpmap reads the bit count from the
  // digits after the L.
  if (!name.empty() && name.front() == 'L') {  // L8, L16, ...
    return LIVE_CODEC_PCM;
  }
  return std::nullopt;
}

}  // namespace

int CSessionDescription::ParseSdp(std::string_view text) {
  // Everything from the first NUL on is dropped. Without a NUL, find returns npos and substr keeps
  // the whole text.
  text = text.substr(0, text.find('\0'));
  session_ = SDP_SESSION_INFO{};
  payloadMap_.clear();
  // Both payload indexes point into the media records cleared below, so they must be emptied
  // together with them.
  rtpPayloadTypes_.fill(nullptr);
  media_.clear();
  startTime_ = 0;
  stopTime_ = 0;
  tool_.clear();
  current_.clear();
  ignoringMedia_ = false;

  CTextScanner scanner(text);
  // The do-while handles the first line before NextLine advances. A text without line ends is
  // still read as one line, and an empty text gives one empty line that ParseLine ignores.
  do {
    ParseLine(scanner.ReadUntil(CTextScanner::kLineEnd));
  } while (scanner.NextLine());
  return 0;
}

SDP_MEDIA_INFO* CSessionDescription::Media(std::size_t index) {
  return index < media_.size() ? media_[index].get() : nullptr;
}

const SDP_MEDIA_INFO* CSessionDescription::Media(std::size_t index) const {
  return index < media_.size() ? media_[index].get() : nullptr;
}

std::optional<std::string_view> FmtpParameter(const SDP_MEDIA_INFO& media,
                                              std::string_view name) {
  constexpr std::string_view kFmtp = "fmtp:";
  if (name.empty()) return std::nullopt;
  for (const std::string& attribute : media.attributes) {
    std::string_view rest(attribute);
    if (!rest.starts_with(kFmtp)) continue;
    // Every occurrence of the name is tried, because it may also appear inside another name or
    // value. Example: "mode" in "fmtp:96 packetization-mode=1" is rejected because '-' stands
    // before it, not ';' or ' '.
    for (std::size_t at = rest.find(name); at != std::string_view::npos;
         at = rest.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      const bool named = at > 0 && (rest[at - 1] == ';' || rest[at - 1] == ' ');
      // The test end >= rest.size() rejects a name that ends the text without any '='.
      if (!named || end >= rest.size() || rest[end] != '=') {
        continue;
      }
      std::string_view value = rest.substr(end + 1);
      // Example: in "fmtp:96 a=1; b=2 " the name "b" gives "2" once the trailing space is cut.
      value = value.substr(0, value.find(';'));
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> FmtpParameter(const CSessionDescription& description,
                                              LIVE_CODEC kind, std::string_view name) {
  // Media are searched in text order. A media of the right kind that lacks the parameter does not
  // end the search.
  for (std::size_t i = 0; i < description.MediaCount(); ++i) {
    const SDP_MEDIA_INFO& media = *description.Media(i);
    if (media.payloadKind != kind) continue;
    if (const auto value = FmtpParameter(media, name)) return value;
  }
  return std::nullopt;
}

SDP_MEDIA_INFO* CSessionDescription::FindMedia(unsigned payloadType) {
  // Types below 128 are answered from the array alone, which holds the same first-lister pointers
  // as the map. The map is consulted only for larger values.
  if (payloadType < rtpPayloadTypes_.size()) return rtpPayloadTypes_[payloadType];
  const auto it = payloadMap_.find(payloadType);
  return it == payloadMap_.end() ? nullptr : it->second;
}

const SDP_MEDIA_INFO* CSessionDescription::FindMedia(unsigned payloadType) const {
  if (payloadType < rtpPayloadTypes_.size()) return rtpPayloadTypes_[payloadType];
  const auto it = payloadMap_.find(payloadType);
  return it == payloadMap_.end() ? nullptr : it->second;
}

void CSessionDescription::ParseLine(std::string_view line) {
  if (line.empty()) {
    return;
  }
  // The value starts behind the type letter and the "=".
  const std::string_view value = line.size() > 2 ? line.substr(2) : std::string_view{};
  // This is chosen before the switch. For an m= line it is the previous record, but the m= case
  // does not use it.
  SDP_MEDIA_INFO* const media = media_.empty() ? nullptr : media_.back().get();
  switch (line.front()) {
    case 'm': {
      // Once 64 records exist, every further m= line sets the flag, so the a= and c= lines that
      // follow are dropped rather than attached to the 64th record.
      ignoringMedia_ = media_.size() >= kMaxMedia;
      if (!ignoringMedia_) {
        auto created = std::make_unique<SDP_MEDIA_INFO>();
        ParseMediaLine(value, *created);
        media_.push_back(std::move(created));
      }
      break;
    }
    case 'a':
      if (!ignoringMedia_) {
        ParseAttribute(value, media);
      }
      break;
    case 'c':
      if (!ignoringMedia_) {
        ParseConnection(value, media);
      }
      break;
    case 'i':
      // The prefix is matched against the whole line, type letter included; other i= lines are
      // ignored.
      if (line.starts_with(kCurrentPrefix)) {
        current_.assign(line.substr(kCurrentPrefix.size()));
      }
      break;
    case 's':
      session_.name.assign(value);
      break;
    case 't':
      // ParseTime gets the whole line and checks the '=' itself.
      ParseTime(line);
      break;
    default:
      break;
  }
}

void CSessionDescription::ParseMediaLine(std::string_view value, SDP_MEDIA_INFO& media) {
  // Defaults come from the session as it stands at this m= line; a later media-level c= line
  // overwrites the copied connection values.
  media.controlUrl = session_.controlUrl;
  std::memcpy(media.connectionAddress, session_.connectionAddress,
              sizeof media.connectionAddress);
  media.ttl = session_.ttl;
  media.addressCount = session_.addressCount;

  CTextScanner scanner(value);
  CopyCut(media.mediaName, scanner.ReadWord());
  scanner.SkipWhitespace();
  CTextScanner port(scanner.ReadWord());  // "5000" or "5000/2"
  // A port word without digits reads as 0. Example: "5000/2" gives port 5000 and portCount 2.
  media.port = port.Number();
  media.portCount = 1;
  if (port.Peek() == '/') {
    port.Skip(1);
    media.portCount = ToInt(port.Number());
  }
  scanner.SkipWhitespace();
  CopyCut(media.transport, scanner.ReadWord());
  scanner.SkipWhitespace();

  while (!scanner.AtEnd()) {
    // A format that is not a number ("m=application 9 TCP wb") is no payload type; reading it
    // as 0 would make the media claim G.711 mu-law.
    if (CTextScanner::IsDigit(scanner.Peek())) {
      const auto payloadType =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(scanner.Number(), UINT16_MAX));
      media.payloadTypes.push_back(payloadType);
      // A later rtpmap line naming a known encoding replaces this kind. Among several static
      // types, the last one listed wins.
      if (const auto kind = StaticKind(payloadType)) {
        media.payloadKind = kind;
      }
      if (payloadMap_.try_emplace(payloadType, &media).second &&  // the first m= line keeps a type
          payloadType < rtpPayloadTypes_.size()) {
        rtpPayloadTypes_[payloadType] = &media;
      }
    }
    // Skipping the whole word also covers non-numeric formats and the rest of a word whose number
    // stopped early, such as "96x".
    scanner.SkipNonWhitespace();
    scanner.SkipWhitespace();
  }
}

void CSessionDescription::ParseConnection(std::string_view value, SDP_MEDIA_INFO* media) {
  // "IN IP4 239.0.0.1/16/2": network type, address type, then address/TTL/count.
  CTextScanner scanner(value);
  std::string_view word;
  // Only the third word is kept; the first two are read and discarded.
  for (int i = 0; i < 3; ++i) {
    scanner.SkipWhitespace();
    word = scanner.ReadWord();
  }
  if (word.empty()) {
    return;  // fewer than three words: not a connection line
  }
  CTextScanner address(word);
  const std::string_view host = address.ReadUntil('/');
  // Without a "/", TTL and count stay 1, which matches the record defaults.
  unsigned ttl = 1;
  int count = 1;
  if (address.Peek() == '/') {
    address.Skip(1);
    ttl = address.Number();
    if (address.Peek() == '/') {
      address.Skip(1);
      count = ToInt(address.Number());
    }
  }
  // A c= line before any m= line sets the session values that later m= lines copy.
  if (media != nullptr) {
    CopyCut(media->connectionAddress, host);
    media->ttl = ttl;
    media->addressCount = count;
  } else {
    CopyCut(session_.connectionAddress, host);
    session_.ttl = ttl;
    session_.addressCount = count;
  }
}

void CSessionDescription::ParseAttribute(std::string_view value, SDP_MEDIA_INFO* media) {
  constexpr std::string_view kControl = "control:";
  constexpr std::string_view kRtpmap = "rtpmap:";
  constexpr std::string_view kTool = "tool:";
  // Attribute names are matched without regard to case, unlike encoding names.
  if (CTextScanner::StartsWithNoCase(value, kControl)) {
    ParseControl(value.substr(kControl.size()), media);
  } else if (CTextScanner::StartsWithNoCase(value, kRtpmap)) {
    // An rtpmap line at session level is dropped; it is not stored among the session attributes.
    if (media != nullptr) {
      ParseRtpmap(value, *media);
    }
  } else if (CTextScanner::StartsWithNoCase(value, kTool)) {
    tool_.assign(value.substr(kTool.size()));
  } else {
    AppendBounded(media != nullptr ? media->attributes : session_.attributes, value);
  }
}

void CSessionDescription::ParseControl(std::string_view value, SDP_MEDIA_INFO* media) {
  const char first = value.empty() ? '\0' : value.front();
  if (media == nullptr) {
    // A session-level "*" leaves controlUrl empty, so a media "*" and a '/' value then fall back
    // to the base URL.
    if (first != '*') {
      session_.controlUrl.assign(value);
    }
    return;
  }
  // A control URL for the whole session, or the request URL when there is none.
  const std::string& sessionUrl = session_.controlUrl.empty() ? baseUrl_ : session_.controlUrl;
  if (value == "*") {
    // "*" names the session URL itself.
    media->controlUrl = sessionUrl;
  } else if (CTextScanner::StartsWithNoCase(value, "rtsp://") ||
             CTextScanner::StartsWithNoCase(value, "rtsps://") || CTextScanner::IsDigit(first)) {
    media->controlUrl.assign(value);
  } else if (CTextScanner::IsLetter(first)) {
    media->controlUrl = JoinOneSlash(baseUrl_, value);
  } else {
    // Everything else, such as a value starting with '/', is joined to the session URL.
    media->controlUrl = JoinOneSlash(sessionUrl, value);
  }
}

void CSessionDescription::ParseRtpmap(std::string_view value, SDP_MEDIA_INFO& media) {
  // "rtpmap:96 H264/90000[/channels]"; the payload type is not used.
  CTextScanner scanner(value);
  // ReadWord consumes "rtpmap:" together with the payload type, and Skip(1) then steps over the
  // space after it.
  scanner.ReadWord();
  scanner.Skip(1);
  // Example: "rtpmap:96 H264/90000" gives the name "H264" and, after the next Skip(1), a clock
  // rate of 90000.
  const std::string_view name = scanner.ReadUntil('/');
  CopyCut(media.encodingName, name);
  // The whole attribute text is kept, including its "rtpmap:" prefix.
  AppendBounded(media.rtpmapLines, value);
  if (const auto kind = NamedKind(name)) {
    media.payloadKind = kind;
    if (*kind == LIVE_CODEC_PCM) {
      // The digits after the L give the bit count: "L16" gives 16, and "L" alone gives 0.
      media.pcmBits = ToInt(CTextScanner(name.substr(1)).Number());
    }
  }
  scanner.Skip(1);
  // With no "/", the name ran to the end of the text, so Skip(1) takes nothing and the clock rate
  // becomes 0.
  media.clockRate = ToInt(scanner.Number());
}

void CSessionDescription::ParseTime(std::string_view line) {
  // "t=<start> <stop>"; a number that is missing leaves its field as it was.
  if (line.size() < 2 || line[1] != '=') {
    return;
  }
  CTextScanner scanner(line.substr(2));
  scanner.SkipWhitespace();
  if (!CTextScanner::IsDigit(scanner.Peek())) {
    return;
  }
  // Number saturates, so a time that is too large reads as UINT32_MAX.
  startTime_ = scanner.Number();
  scanner.SkipWhitespace();
  if (CTextScanner::IsDigit(scanner.Peek())) {
    stopTime_ = scanner.Number();
  }
}
