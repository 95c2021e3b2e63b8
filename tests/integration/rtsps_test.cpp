// RTSPS against the GStreamer RTSP server (the demo camera with --tls-cert/--tls-key), with
// certificates the test makes with openssl: one signed by a CA of the test for localhost and
// 127.0.0.1, one of that CA for another name, and a self-signed one as cameras make them.
#include "session_harness.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

struct Certificates {
  std::string dir;
  bool made = false;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // "AB:CD:..." as openssl prints it.
  std::string Fingerprint(const std::string& name) const {
    std::string out;
    RunCommand("openssl x509 -noout -fingerprint -sha256 -in '" + Path(name) + "'", &out);
    const auto equals = out.find('=');
    if (equals == std::string::npos) return "";
    out = out.substr(equals + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
};

const Certificates& TestCertificates() {
  static const Certificates certificates = [] {
    Certificates c;
    c.dir = ::testing::TempDir() + "corvane-rtsps-" + std::to_string(getpid());
    mkdir(c.dir.c_str(), 0700);
    const std::string d = "'" + c.dir + "'";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string script =
        "cd " + d + " && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=Corvane Test CA'" + quiet + " && "
        "openssl req -newkey rsa:2048 -nodes -keyout camera.key -out camera.csr "
        "-subj '/CN=localhost'" + quiet + " && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > camera.ext && "
        "openssl x509 -req -in camera.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out camera.pem -days 2 -extfile camera.ext" + quiet + " && "
        "openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr "
        "-subj '/CN=camera.invalid'" + quiet + " && "
        "printf 'subjectAltName=DNS:camera.invalid\\n' > other.ext && "
        "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out other.pem -days 2 -extfile other.ext" + quiet + " && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 "
        "-subj '/CN=IPC' -addext 'subjectAltName=IP:127.0.0.1'" + quiet;
    c.made = RunCommand(script) == 0;
    return c;
  }();
  return certificates;
}

struct RtspsCase {
  const char* name;
  const char* certificate;  // the camera's: camera, other, self; "" for a plain RTSP camera
  const char* host;         // what the client connects to
  bool verify;
  bool caFile;
  const char* trust;        // the certificate whose fingerprint is trusted, or ""
  bool plays;
  const char* error;        // part of the refusal; "@fingerprint" for the camera's fingerprint
};

class Rtsps : public ::testing::TestWithParam<RtspsCase> {};

TEST_P(Rtsps, PlaysOnlyWhatItMayTrust) {
  const RtspsCase& c = GetParam();
  UseTestLogRoot();
  const Certificates& certs = TestCertificates();
  ASSERT_TRUE(certs.made) << "openssl could not make the test certificates in " << certs.dir;
  DemoCamera camera;
  const std::string cert = c.certificate;
  std::vector<std::string> args;
  if (!cert.empty()) {
    args = {"--tls-cert", certs.Path(cert + ".pem"), "--tls-key", certs.Path(cert + ".key")};
  }
  ASSERT_TRUE(camera.Start(args));

  LiveConnectOptions options;
  options.tls = true;
  options.verifyCertificate = c.verify;
  if (c.caFile) options.caFile = certs.Path("ca.pem");
  if (*c.trust) options.trustedFingerprint = certs.Fingerprint(std::string(c.trust) + ".pem");

  CollectingReceiver receiver;
  CVantrel manager;
  ASSERT_EQ(manager.Initialize(1, 2), 1);
  const std::string server = std::string(c.host) + "/h264";
  // The method asked for is overridden: RTSPS carries the media in its connection.
  const int connected = manager.Connect(server.c_str(), camera.port(), 0, &receiver, nullptr,
                                        "", "", LIVE_METHOD_UDP, 0, 0, options);
  const std::string error = manager.GetLastConnectError(0);
  if (!c.plays) {
    EXPECT_EQ(connected, 0);
    std::string wanted = c.error;
    if (wanted == "@fingerprint") wanted = certs.Fingerprint(cert + ".pem");
    ASSERT_FALSE(wanted.empty());
    EXPECT_NE(error.find(wanted), std::string::npos) << error;
    return;
  }
  ASSERT_EQ(connected, 1) << error;
  ASSERT_TRUE(receiver.WaitFor(LIVE_CODEC_H264, 30, 20s))
      << "units: " << receiver.Units(LIVE_CODEC_H264);
  manager.Disconnect(0);
  EXPECT_EQ(receiver.Size(), std::make_pair(704, 480));
  EXPECT_TRUE(receiver.FrameTypes().count(10)) << "no key frame marked";
  const std::string file = receiver.SaveVideo(std::string("rtsps-") + c.name + ".h264");
  EXPECT_GT(DecodedFrames(file), 0) << file;
}

constexpr RtspsCase kRtspsCases[] = {
    {"CaOfTheTest", "camera", "127.0.0.1", true, true, "", true, ""},
    {"CaOfTheTestByName", "camera", "localhost", true, true, "", true, ""},
    {"VerificationOff", "self", "127.0.0.1", false, false, "", true, ""},
    {"SelfSignedTrustedByFingerprint", "self", "127.0.0.1", true, false, "self", true, ""},
    {"UnknownCaShowsTheFingerprint", "camera", "127.0.0.1", true, false, "", false,
     "@fingerprint"},
    {"UnknownCaSaysHowToGoOn", "camera", "127.0.0.1", true, false, "", false, "--insecure"},
    {"SelfSignedRefused", "self", "127.0.0.1", true, false, "", false, "self-signed"},
    {"OtherFingerprintRefused", "self", "127.0.0.1", true, false, "camera", false,
     "@fingerprint"},
    {"CertificateForAnotherName", "other", "127.0.0.1", true, true, "", false,
     "not made out to 127.0.0.1"},
    {"PlainRtspServerAtAnRtspsAddress", "", "127.0.0.1", true, true, "", false,
     "TLS handshake with 127.0.0.1"},
};

INSTANTIATE_TEST_SUITE_P(GStreamer, Rtsps, ::testing::ValuesIn(kRtspsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// vantrel-cli end to end with a user and password: it plays with the CA, and its refusal of an
// unknown certificate prints the fingerprint and never the password.
TEST(RtspsCli, PlaysAndRefusesWithoutShowingThePassword) {
  UseTestLogRoot();
  const Certificates& certs = TestCertificates();
  ASSERT_TRUE(certs.made);
  DemoCamera camera;
  ASSERT_TRUE(camera.Start({"--tls-cert", certs.Path("camera.pem"), "--tls-key",
                            certs.Path("camera.key"), "--user", "admin", "--password",
                            "s3cret-pw"}));
  const std::string url =
      "rtsps://admin:s3cret-pw@localhost:" + std::to_string(camera.port()) + "/h264";
  const std::string cli = std::string(CORVANE_BINARY_DIR) + "/bin/vantrel-cli";
  std::string out;
  EXPECT_EQ(RunCommand(cli + " --seconds 3 --ca-file '" + certs.Path("ca.pem") + "' " + url +
                           " 2>&1",
                       &out),
            0)
      << out;
  EXPECT_NE(out.find("h264="), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret-pw"), std::string::npos) << out;
  EXPECT_NE(RunCommand(cli + " --seconds 3 " + url + " 2>&1", &out), 0);
  EXPECT_NE(out.find(certs.Fingerprint("camera.pem")), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret-pw"), std::string::npos) << out;
}

}  // namespace
