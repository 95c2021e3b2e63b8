// The C exports, loaded the way a host loads the library: the process-wide manager appears with
// the first load and goes with the last.
#include "vantrel/live_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Exports {
  void* handle = nullptr;
  decltype(&Live_Initialize) initialize = nullptr;
  decltype(&Live_GetVideoInfo) getVideoInfo = nullptr;
  decltype(&Live_Disconnect) disconnect = nullptr;
  decltype(&Live_Connect) connect = nullptr;

  bool Load() {
    handle = dlopen(CORVANE_BINARY_DIR "/session/libvantrel.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    initialize = reinterpret_cast<decltype(initialize)>(dlsym(handle, "Live_Initialize"));
    getVideoInfo = reinterpret_cast<decltype(getVideoInfo)>(dlsym(handle, "Live_GetVideoInfo"));
    disconnect = reinterpret_cast<decltype(disconnect)>(dlsym(handle, "Live_Disconnect"));
    connect = reinterpret_cast<decltype(connect)>(dlsym(handle, "Live_Connect"));
    return initialize && getVideoInfo && disconnect && connect;
  }
};

}  // namespace

TEST(Exports, ProcessWideManagerLivesFromFirstLoadToLastUnload) {
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    Exports lib;
    ASSERT_TRUE(lib.Load()) << dlerror();
    Exports again;  // a second load of the same library shares its manager
    ASSERT_TRUE(again.Load());

    unsigned short frames = 9;
    unsigned long bytes = 9;
    lib.getVideoInfo(0, &frames, &bytes);  // not initialised: nothing written
    EXPECT_EQ(frames, 9);
    ASSERT_EQ(lib.initialize(4, 2), 1);
    EXPECT_EQ(again.initialize(8, 2), 1);  // same manager, already running
    lib.getVideoInfo(3, &frames, &bytes);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(bytes, 0u);
    frames = 9;
    lib.getVideoInfo(4, &frames, &bytes);  // beyond the four channels of the first Initialize
    EXPECT_EQ(frames, 9);
    EXPECT_EQ(lib.connect("127.0.0.1", 554, 4, nullptr, nullptr, nullptr, nullptr,
                          LIVE_METHOD_UDP, 0, 0),
              0);
    lib.disconnect(0);
    lib.disconnect(-1);

    dlclose(again.handle);
    dlclose(lib.handle);  // the last unload destroys the manager and joins its threads
  }
}
