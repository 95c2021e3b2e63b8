// HTTP Digest access authentication as RTSP servers use it: RFC 2617 (MD5, with and without
// qop=auth) and RFC 7616 (SHA-256, and the "-sess" variants).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class DigestAlgorithm { kMd5, kMd5Sess, kSha256, kSha256Sess };

// Longest challenge parameter we keep; a server that sends more is not answered.
constexpr std::size_t kMaxDigestParameterLength = 512;

struct DigestChallenge {
  DigestAlgorithm algorithm = DigestAlgorithm::kMd5;
  bool algorithmNamed = false;  // the challenge carried "algorithm=", so the answer repeats it
  bool qopAuth = false;         // "auth" was among the offered qop values
  bool stale = false;
  std::string realm;
  std::string nonce;
  std::string opaque;
  bool hasOpaque = false;
};

// Reads the value of one WWW-Authenticate header. Gives nothing unless it is a Digest challenge
// we can answer: realm and nonce present, a known algorithm, and "auth" offered when qop is.
std::optional<DigestChallenge> ParseDigestChallenge(std::string_view headerValue);

// True when `candidate` should replace `current` as the challenge to answer (SHA-256 is preferred
// over MD5 when a server offers both).
bool PreferDigestChallenge(const DigestChallenge& candidate, const DigestChallenge& current);

// The request-digest ("response=") of RFC 2617 / RFC 7616 as lowercase hex. `nonceCount` and
// `cnonce` are used only with qop=auth or a "-sess" algorithm.
std::string DigestResponse(const DigestChallenge& challenge, std::string_view user,
                           std::string_view password, std::string_view method,
                           std::string_view uri, std::uint32_t nonceCount, std::string_view cnonce);

// The whole Authorization header value ("Digest username=..., response=..."). Gives nothing when
// the user name holds a control character, which no header can carry.
std::optional<std::string> DigestAuthorization(const DigestChallenge& challenge,
                                               std::string_view user, std::string_view password,
                                               std::string_view method, std::string_view uri,
                                               std::uint32_t nonceCount, std::string_view cnonce);

// A fresh client nonce: 16 random lowercase hex characters.
std::string MakeDigestCnonce();
