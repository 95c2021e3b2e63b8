// Where a live view connects: addresses as pages have always given them go on unchanged; an
// rtsps:// address asks for RTSPS, on its own port or 322, and a malformed one is refused with a
// reason that names no password.
#include "live_address.h"

#include <gtest/gtest.h>

TEST(LiveAddress, PlainAndRtspsAddresses) {
  struct Case {
    const char* address;
    std::uint16_t port;
    const char* server;
    std::uint16_t resolvedPort;
    bool tls;
  };
  for (const Case& c : {
           // What legacy pages pass, exactly as before (whatever it holds).
           Case{"192.168.0.10", 554, "192.168.0.10", 554, false},
           Case{"cam/live/ch1", 8554, "cam/live/ch1", 8554, false},
           Case{"rtsp://cam/live", 554, "rtsp://cam/live", 554, false},
           Case{"", 0, "", 0, false},
           Case{"rtsps:/cam", 554, "rtsps:/cam", 554, false},
           // RTSPS: the URL's port, else 322; the page's port argument is not used.
           Case{"rtsps://cam/live", 554, "cam/live", 322, true},
           Case{"rtsps://cam", 0, "cam", 322, true},
           Case{"rtsps://10.0.0.5:8322/live/ch1?x=1", 554, "10.0.0.5/live/ch1?x=1", 8322, true},
           Case{"RTSPS://Cam:322/", 554, "Cam/", 322, true},
           Case{"rtsps://cam:65535", 554, "cam", 65535, true},
       }) {
    SCOPED_TRACE(c.address);
    LiveTarget t;
    std::string error;
    ASSERT_TRUE(ResolveLiveAddress(c.address, c.port, t, error)) << error;
    EXPECT_EQ(t.server, c.server);
    EXPECT_EQ(t.port, c.resolvedPort);
    EXPECT_EQ(t.tls, c.tls);
    EXPECT_EQ(IsRtspsAddress(c.address), c.tls);
  }
}

TEST(LiveAddress, MalformedRtspsAddressesAreRefusedWithAReason) {
  struct Case {
    const char* address;
    const char* reason;
  };
  for (const Case& c : {Case{"rtsps://", "no host"}, Case{"rtsps:///live", "no host"},
                        Case{"rtsps://:322/live", "no host"}, Case{"rtsps://cam:/live", "bad port"},
                        Case{"rtsps://cam:0", "bad port"}, Case{"rtsps://cam:65536", "bad port"},
                        Case{"rtsps://cam:32a", "bad port"}, Case{"rtsps://cam:1234567", "bad port"},
                        Case{"rtsps://a:b:322/x", "bad host"}, Case{"rtsps://ca m/x", "bad host"},
                        Case{"rtsps://[::1]:322/x", "IPv6"},
                        Case{"rtsps://admin:s3cret@cam/live", "SetRTSPUserInfo"}}) {
    SCOPED_TRACE(c.address);
    LiveTarget t;
    std::string error;
    EXPECT_FALSE(ResolveLiveAddress(c.address, 554, t, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
}

TEST(LiveAddress, MethodNames) {
  EXPECT_STREQ(LiveMethodName(1), "UDP");
  EXPECT_STREQ(LiveMethodName(2), "TCP");
  EXPECT_STREQ(LiveMethodName(3), "HTTP");
  EXPECT_STREQ(LiveMethodName(0), "");
  EXPECT_STREQ(LiveMethodName(4), "");
}
