/*
 * Parses a Digest challenge from a WWW-Authenticate value and builds the matching Authorization
 * value. ParseDigestChallenge runs ParamReader over the auth-param list and fills a
 * DigestChallenge. It rejects any challenge it cannot answer. DigestAuthorization then quotes the
 * challenge fields back and calls DigestResponse, which chains the MD5 or SHA-256 hashes chosen by
 * the challenge's algorithm. MakeDigestCnonce supplies the client nonce that the qop and "-sess"
 * paths mix in.
 */
#include "rtsp/digest_auth.h"

#include "rtsp/md5.h"
#include "rtsp/sha256.h"

#include <cstdio>
#include <random>

namespace {

// Only space and tab count as blanks; CR and LF are treated as ordinary characters everywhere they
// are tested.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// ASCII-only case folding: "Digest" matches "DIGEST", but bytes outside A-Z must be identical.
// Views of different length never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Cursor over the auth-param list "name=value, name="quoted value", ...".
class ParamReader {
 public:
  // Holds only a view, so the header text must outlive the reader. The cursor starts at offset 0
  // and only moves forward.
  explicit ParamReader(std::string_view text) : text_(text) {}

  // Reads the next name/value pair; false at the end or on malformed text (sets failed()).
  bool Next(std::string_view& name, std::string& value) {
    while (pos_ < text_.size() && (IsSpace(text_[pos_]) || text_[pos_] == ',')) ++pos_;
    // Leading blanks and stray commas are skipped first, so ", ,realm=x" reads the same as
    // "realm=x". Running out here is the normal end and does not set failed().
    if (pos_ >= text_.size()) return false;
    const size_t nameStart = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && !IsSpace(text_[pos_]) && text_[pos_] != ',') ++pos_;
    name = text_.substr(nameStart, pos_ - nameStart);
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    // A name must be followed by '=' (blanks allowed around it). A bare token such as "stale" or
    // "a b=c" marks the whole list malformed.
    if (name.empty() || pos_ >= text_.size() || text_[pos_] != '=') return Fail();
    ++pos_;
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    value.clear();
    // A quoted value may hold commas and blanks. A backslash keeps the next byte literally, so
    // "a\"b" yields a"b.
    if (pos_ < text_.size() && text_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) return Fail();  // unterminated quoted string
        char c = text_[pos_++];
        if (c == '"') break;
        if (c == '\\') {
          if (pos_ >= text_.size()) return Fail();
          c = text_[pos_++];
        }
        // Checked before appending, so a quoted value keeps at most kMaxDigestParameterLength
        // characters after unescaping. The next one fails the read.
        if (value.size() >= kMaxDigestParameterLength) return Fail();
        value += c;
      }
    } else {
      const size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != ',' && !IsSpace(text_[pos_])) ++pos_;
      // An unquoted value ends at a comma or blank and has the same length cap as a quoted one.
      if (pos_ - start > kMaxDigestParameterLength) return Fail();
      value.assign(text_.substr(start, pos_ - start));
    }
    return true;
  }

  bool failed() const { return failed_; }

 private:
  // Recording the failure lets the caller tell a malformed list from its normal end, since Next
  // returns false for both.
  bool Fail() {
    failed_ = true;
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Matching is case-insensitive. On an unknown name the output is left untouched and false is
// returned.
bool ParseAlgorithm(std::string_view name, DigestAlgorithm& algorithm) {
  if (EqualsNoCase(name, "MD5")) algorithm = DigestAlgorithm::kMd5;
  else if (EqualsNoCase(name, "MD5-sess")) algorithm = DigestAlgorithm::kMd5Sess;
  else if (EqualsNoCase(name, "SHA-256")) algorithm = DigestAlgorithm::kSha256;
  else if (EqualsNoCase(name, "SHA-256-sess")) algorithm = DigestAlgorithm::kSha256Sess;
  else return false;
  return true;
}

// Gives back the canonical spelling for the answer. Any value outside the four enumerators falls
// back to "MD5".
const char* AlgorithmName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kMd5: return "MD5";
    case DigestAlgorithm::kMd5Sess: return "MD5-sess";
    case DigestAlgorithm::kSha256: return "SHA-256";
    case DigestAlgorithm::kSha256Sess: return "SHA-256-sess";
  }
  return "MD5";
}

bool IsSha256(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kSha256 || algorithm == DigestAlgorithm::kSha256Sess;
}

bool IsSess(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kMd5Sess || algorithm == DigestAlgorithm::kSha256Sess;
}

// The "-sess" variants use the same hash as their base algorithm. Only the A1 construction
// differs, in DigestResponse.
std::string Hash(DigestAlgorithm algorithm, std::string_view data) {
  return IsSha256(algorithm) ? Sha256Hex(data) : Md5Hex(data);
}

// The qop list is a comma-separated quoted string ("auth,auth-int").
bool OffersAuth(std::string_view list) {
  // Splits on commas and trims blanks from each item. For "auth-int, auth", the first item fails
  // and the second trims to "auth", which matches. An empty list yields one empty item, so the
  // result is false.
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(pos, end - pos);
    while (!item.empty() && IsSpace(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsSpace(item.back())) item.remove_suffix(1);
    if (EqualsNoCase(item, "auth")) return true;
    pos = end + 1;
  }
  return false;
}

// Escapes '"' and '\' with a backslash, the inverse of ParamReader's unquoting. A value read from
// a challenge therefore goes back out byte for byte.
void AppendQuoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Bytes 0x80 and above pass, because the cast makes them compare as large unsigned values.
bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

// The scheme word must be followed by exactly one space or tab. "Digest\trealm=..." is accepted,
// but "Digestrealm=..." and a bare "Digest" are not.
std::optional<DigestChallenge> ParseDigestChallenge(std::string_view value) {
  while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
  if (value.size() < 7 || !EqualsNoCase(value.substr(0, 6), "Digest") || !IsSpace(value[6])) {
    return std::nullopt;
  }
  ParamReader reader(value.substr(7));
  DigestChallenge challenge;
  bool hasRealm = false, hasNonce = false, hasQop = false;
  std::string_view name;
  std::string param;
  // Unknown parameters are ignored, and a repeated one keeps its last value. An unknown algorithm
  // rejects the whole challenge at once.
  while (reader.Next(name, param)) {
    if (EqualsNoCase(name, "realm")) {
      challenge.realm = param;
      hasRealm = true;
    } else if (EqualsNoCase(name, "nonce")) {
      challenge.nonce = param;
      hasNonce = true;
    } else if (EqualsNoCase(name, "opaque")) {
      challenge.opaque = param;
      challenge.hasOpaque = true;
    } else if (EqualsNoCase(name, "algorithm")) {
      if (!ParseAlgorithm(param, challenge.algorithm)) return std::nullopt;
      challenge.algorithmNamed = true;
    } else if (EqualsNoCase(name, "qop")) {
      hasQop = true;
      challenge.qopAuth = OffersAuth(param);
    } else if (EqualsNoCase(name, "stale")) {
      // Only "true", in any case, sets stale. Any other value leaves it false.
      challenge.stale = EqualsNoCase(param, "true");
    }
  }
  // A malformed tail rejects the challenge even when realm and nonce were already read.
  if (reader.failed() || !hasRealm || !hasNonce) return std::nullopt;
  if (hasQop && !challenge.qopAuth) return std::nullopt;  // only auth-int offered: body hashing unsupported
  // Realm, nonce and opaque are quoted back into the Authorization header. A control byte that
  // arrived escaped inside a quoted string would break that header line.
  if (HasControlCharacter(challenge.realm) || HasControlCharacter(challenge.nonce) ||
      HasControlCharacter(challenge.opaque)) {
    return std::nullopt;
  }
  return challenge;
}

// Only a move from the MD5 family to the SHA-256 family counts. Between equal families the
// challenge already held is kept.
bool PreferDigestChallenge(const DigestChallenge& candidate, const DigestChallenge& current) {
  return IsSha256(candidate.algorithm) && !IsSha256(current.algorithm);
}

std::string DigestResponse(const DigestChallenge& c, std::string_view user, std::string_view password,
                           std::string_view method, std::string_view uri, std::uint32_t nonceCount,
                           std::string_view cnonce) {
  // HA1 = H(user:realm:password). For "-sess" it becomes H(HA1:nonce:cnonce), so the cnonce must
  // match the one later sent in the header.
  std::string a1;
  a1.append(user).append(":").append(c.realm).append(":").append(password);
  std::string ha1 = Hash(c.algorithm, a1);
  if (IsSess(c.algorithm)) {
    std::string sess = ha1;
    sess.append(":").append(c.nonce).append(":").append(cnonce);
    ha1 = Hash(c.algorithm, sess);
  }
  std::string a2;
  a2.append(method).append(":").append(uri);
  // HA2 = H(method:uri), so the uri here must be the same text as the uri= field.
  const std::string ha2 = Hash(c.algorithm, a2);

  std::string kd = ha1;
  kd.append(":").append(c.nonce).append(":");
  // With qop=auth the digest is H(HA1:nonce:nc:cnonce:auth:HA2). Without qop it is
  // H(HA1:nonce:HA2), and nonceCount and cnonce do not enter it at this step.
  if (c.qopAuth) {
    char nc[9];
    // nc is eight lowercase hex digits: a count of 1 gives "00000001", and 255 gives "000000ff".
    // Nine bytes leave room for the terminator.
    std::snprintf(nc, sizeof nc, "%08x", nonceCount);
    kd.append(nc).append(":").append(cnonce).append(":auth:");
  }
  kd.append(ha2);
  return Hash(c.algorithm, kd);
}

std::optional<std::string> DigestAuthorization(const DigestChallenge& c, std::string_view user,
                                               std::string_view password, std::string_view method,
                                               std::string_view uri, std::uint32_t nonceCount,
                                               std::string_view cnonce) {
  // The password is checked nowhere, because it only enters the hashes and never the header text.
  if (HasControlCharacter(user) || HasControlCharacter(uri)) return std::nullopt;
  std::string out = "Digest username=";
  AppendQuoted(out, user);
  out += ", realm=";
  AppendQuoted(out, c.realm);
  out += ", nonce=";
  AppendQuoted(out, c.nonce);
  out += ", uri=";
  AppendQuoted(out, uri);
  out += ", response=\"";
  out += DigestResponse(c, user, password, method, uri, nonceCount, cnonce);
  out += '"';
  // The algorithm is echoed only when the server named it, so a challenge without algorithm= gets
  // an answer without one.
  if (c.algorithmNamed) {
    out += ", algorithm=";
    out += AlgorithmName(c.algorithm);
  }
  if (c.hasOpaque) {
    out += ", opaque=";
    AppendQuoted(out, c.opaque);
  }
  if (c.qopAuth) {
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", nonceCount);
    out += ", qop=auth, nc=";
    out += nc;
    out += ", cnonce=";
    AppendQuoted(out, cnonce);
  } else if (IsSess(c.algorithm)) {
    out += ", cnonce=";  // the session key depends on it even without qop
    AppendQuoted(out, cnonce);
  }
  return out;
}

// Two random_device draws, each printed as eight hex digits, give 16 characters. The 17-byte
// buffer holds them plus the terminator.
std::string MakeDigestCnonce() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return text;
}
