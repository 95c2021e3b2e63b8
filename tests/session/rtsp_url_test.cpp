/*
 * Checks ResolveRtspUrl and NormalizeRtspUrl together: each row resolves a reference against a
 * base, normalizes the result and compares it with the expected text. The rows show normalization
 * lowercasing scheme and host and dropping port 554, user information and a trailing slash.
 * Resolution places a relative reference under the base path whether or not the base ends with a
 * slash.
 */
#include "rtsp/rtsp_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
  const char* name;
  const char* base;
  const char* reference;
  const char* normalized;  // of the resolved reference
};

const UrlCase kCases[] = {
    {"Absolute", "rtsp://cam/live", "rtsp://cam/live/trackID=1", "rtsp://cam/live/trackID=1"},
    {"ExplicitDefaultPort", "rtsp://cam/live", "rtsp://cam:554/live/trackID=1",
     "rtsp://cam/live/trackID=1"},
    {"OtherPortKept", "rtsp://cam/live", "rtsp://cam:8554/live/trackID=1",
     "rtsp://cam:8554/live/trackID=1"},
    {"Relative", "rtsp://cam/live", "trackID=1", "rtsp://cam/live/trackID=1"},
    {"RelativeToContentBaseWithSlash", "rtsp://cam/live/", "trackID=1", "rtsp://cam/live/trackID=1"},
    {"AbsolutePath", "rtsp://cam:554/live/main", "/live/trackID=1", "rtsp://cam/live/trackID=1"},
    {"CaseOfSchemeAndHost", "rtsp://cam/live", "RTSP://CAM/live/trackID=1",
     "rtsp://cam/live/trackID=1"},
    {"UserInformationDropped", "rtsp://cam/live", "rtsp://admin@cam/live/trackID=1",
     "rtsp://cam/live/trackID=1"},
    {"TrailingSlash", "rtsp://cam/live", "rtsp://cam/live/trackID=1/", "rtsp://cam/live/trackID=1"},
};

class RtspUrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(RtspUrlTable, ResolvesAndNormalizes) {
  const UrlCase& c = GetParam();
  // Normalizing only the resolved text lets rows with differing forms expect one result.
  EXPECT_EQ(NormalizeRtspUrl(ResolveRtspUrl(c.base, c.reference)), c.normalized);
}

INSTANTIATE_TEST_SUITE_P(RtspUrl, RtspUrlTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
