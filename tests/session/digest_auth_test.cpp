/*
 * Checks the Digest authentication helpers against fixed expectations: the MD5 and SHA-256 hex
 * functions against published test vectors, challenge parsing, and the response and Authorization
 * value built from a parsed challenge. The Challenge helper feeds the response table and the later
 * tests, so a header it cannot parse shows up as a failure there rather than a crash.
 * DigestResponse is checked against published values, while the Authorization test recomputes the
 * response itself, so that test covers only field order, quoting and escaping. The cnonce test
 * checks only the format and that two successive calls differ.
 */
#include "rtsp/digest_auth.h"
#include "rtsp/md5.h"
#include "rtsp/sha256.h"

#include <gtest/gtest.h>

namespace {

// RFC 1321 appendix A.5 and FIPS 180-2 / NIST examples; the 56- and 64-byte inputs cross the
// one-block padding boundary.
TEST(DigestHash, Md5TestSuite) {
  // Each expected value is a whole lowercase 32-character hex string, so Md5Hex must produce that
  // exact case and length, not just the same bytes.
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Streaming the input into the failure message names the vector that failed, since every case
  // shares one test.
  for (const auto& [input, expected] : cases) EXPECT_EQ(Md5Hex(input), expected) << input;
}

// The two longer inputs are 56 and 112 bytes, so their padding spills into an extra 64-byte block.
TEST(DigestHash, Sha256TestVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(Sha256Hex(input), expected) << input;
  // A million bytes is 15625 full 64-byte blocks. Comparing the first 16 hex characters is enough
  // to catch an error carried across that many blocks.
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')).substr(0, 16), "cdc76e5c9914fb92");
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On a refused header it records the failure and returns a default DigestChallenge, so the
// calling test keeps running.
DigestChallenge Challenge(const char* header) {
  auto challenge = ParseDigestChallenge(header);
  EXPECT_TRUE(challenge.has_value()) << header;
  return challenge.value_or(DigestChallenge{});
}

// One row of the response table. The name becomes the gtest case name, and cnonce is empty in the
// row without qop, where the RFC 2069 form uses no cnonce.
struct ResponseCase {
  const char* name;
  const char* challenge;
  const char* user;
  const char* password;
  const char* uri;
  const char* cnonce;
  const char* expected;
};

// Every row is answered with method GET and nonce count 1, so the expected values hold only for
// those two inputs. MD5 rows expect 32 hex characters and the SHA-256 row expects 64.
const ResponseCase kResponses[] = {
    // RFC 2617 section 3.5.
    {"Rfc2617QopAuth",
     R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
     "Mufasa", "Circle Of Life", "/dir/index.html", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
    // The same without qop: the RFC 2069 form, H(HA1:nonce:HA2).
    {"Rfc2069NoQop", R"(Digest realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")", "Mufasa",
     "Circle Of Life", "/dir/index.html", "", "670fd8c2df070c60b045671b8b24ff02"},
    {"Md5Sess",
     R"(Digest realm="testrealm@host.com", qop="auth", algorithm=MD5-sess, nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")",
     "Mufasa", "Circle Of Life", "/dir/index.html", "0a4f113b", "8e3825c57e897f5a0dec6c2d4e5059d0"},
    // RFC 7616 section 3.9.1, both algorithms.
    {"Rfc7616Md5",
     R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
     "Mufasa", "Circle of Life", "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
     "8ca523f5e9506fed4657c9700eebdbec"},
    {"Rfc7616Sha256",
     R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=SHA-256, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
     "Mufasa", "Circle of Life", "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
     "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
};

class DigestResponseTable : public testing::TestWithParam<ResponseCase> {};

TEST_P(DigestResponseTable, MatchesPublishedValue) {
  const ResponseCase& c = GetParam();
  EXPECT_EQ(DigestResponse(Challenge(c.challenge), c.user, c.password, "GET", c.uri, 1, c.cnonce), c.expected);
}

// The generator turns each row's name into the test name, so names must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Digest, DigestResponseTable, testing::ValuesIn(kResponses),
                         [](const auto& info) { return std::string(info.param.name); });

// The realm's escaped quotes must come back unescaped, and the uppercase stale=TRUE must still
// read as true. algorithmNamed records that the header named an algorithm, separate from which one
// it was.
TEST(DigestChallengeParse, ReadsEveryParameter) {
  const DigestChallenge c = Challenge(
      R"(Digest realm="cam \"one\"", nonce="abc", opaque="xyz", algorithm=SHA-256, qop="auth", stale=TRUE)");
  EXPECT_EQ(c.realm, "cam \"one\"");
  EXPECT_EQ(c.nonce, "abc");
  EXPECT_TRUE(c.hasOpaque);
  EXPECT_EQ(c.opaque, "xyz");
  EXPECT_EQ(c.algorithm, DigestAlgorithm::kSha256);
  EXPECT_TRUE(c.algorithmNamed);
  EXPECT_TRUE(c.qopAuth);
  EXPECT_TRUE(c.stale);
}

TEST(DigestChallengeParse, RefusesWhatCannotBeAnswered) {
  const char* refused[] = {
      R"(Basic realm="cam")",
      R"(Digest nonce="abc")",                            // no realm
      R"(Digest realm="cam")",                            // no nonce
      R"(Digest realm="cam", nonce="abc", algorithm=SHA-512-256)",  // unknown algorithm
      R"(Digest realm="cam", nonce="abc", qop="auth-int")",         // body hashing only
      R"(Digest realm="cam, nonce="abc)",                 // unterminated quote
      R"(Digest realm)",
      "Digest",
  };
  // Each header is streamed into the message so a wrongly accepted one is named.
  for (const char* header : refused) EXPECT_FALSE(ParseDigestChallenge(header).has_value()) << header;
  // The realm is one byte over kMaxDigestParameterLength while the rest is valid, so only the
  // length limit can cause the refusal.
  const std::string tooLong = "Digest realm=\"" + std::string(kMaxDigestParameterLength + 1, 'r') + "\", nonce=\"n\"";
  EXPECT_FALSE(ParseDigestChallenge(tooLong).has_value());
}

// Both argument orders are checked, so the test catches a function that returns a constant as well
// as one that prefers MD5.
TEST(DigestChallengeParse, PrefersSha256) {
  const DigestChallenge md5 = Challenge(R"(Digest realm="r", nonce="n")");
  const DigestChallenge sha = Challenge(R"(Digest realm="r", nonce="n", algorithm=SHA-256)");
  EXPECT_TRUE(PreferDigestChallenge(sha, md5));
  EXPECT_FALSE(PreferDigestChallenge(md5, sha));
}

// Quotes in the username and realm come out as backslash-quote. qop is written unquoted, and the
// nonce count 2 becomes the eight hex digits 00000002. The response is recomputed from the same
// inputs, so this test checks formatting, not hashing.
TEST(DigestAuthorizationValue, CarriesEveryFieldWithQuotesEscaped) {
  const DigestChallenge c = Challenge(R"(Digest realm="r\"x", nonce="n1", opaque="o", qop="auth")");
  const auto value = DigestAuthorization(c, "us\"er", "pw", "SETUP", "rtsp://cam/track1", 2, "c0ffee");
  ASSERT_TRUE(value.has_value());
  const std::string response = DigestResponse(c, "us\"er", "pw", "SETUP", "rtsp://cam/track1", 2, "c0ffee");
  EXPECT_EQ(*value, "Digest username=\"us\\\"er\", realm=\"r\\\"x\", nonce=\"n1\", uri=\"rtsp://cam/track1\", response=\"" +
                        response + "\", opaque=\"o\", qop=auth, nc=00000002, cnonce=\"c0ffee\"");
  // A CR LF in the username refuses the whole value rather than stripping the characters, so a
  // caller must handle the empty optional.
  EXPECT_FALSE(DigestAuthorization(c, "bad\r\nuser", "pw", "SETUP", "*", 1, "c").has_value());
}

// The cnonce must be exactly 16 lowercase hex characters, and two calls in a row must not return
// the same one.
TEST(DigestAuthorizationValue, CnonceIsFreshHex) {
  const std::string a = MakeDigestCnonce();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, MakeDigestCnonce());
}

}  // namespace
