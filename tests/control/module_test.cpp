// libcorvane.so as a container loads it: its exports, registration through the user's store,
// a control created through the class factory, and unloading.
#include "corvane/ids.h"
#include "platform/messages.h"
#include "platform/object_model.h"
#include "platform/recording_backend.h"
#include "platform/registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

using namespace platform;

namespace {

// Path is fixed at compile time from `CORVANE_BINARY_DIR`.
const char* kModule = CORVANE_BINARY_DIR "/control/libcorvane.so";

// Lists the module's defined dynamic symbols via `nm`. Only lines that parse as address, type
// letter and name are kept, so lines without an address are skipped. If `popen` fails, the set is
// empty and the export test fails instead of crashing.
std::set<std::string> DynamicSymbols() {
  std::set<std::string> out;
  const std::string cmd = std::string("nm -D --defined-only ") + kModule;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p.get())) {
    char type = 0;
    char name[400];
    unsigned long long addr = 0;
    if (std::sscanf(line, "%llx %c %399s", &addr, &type, name) == 3) out.insert(name);
  }
  return out;
}

class Module : public ::testing::Test {
 protected:
  // The temporary `HOME`, `XDG_CONFIG_HOME` and `VANTREL_LOG_ROOT` are per process and set before
  // `dlopen`. The module and `RegistryStore` therefore see the same scratch directory instead of
  // the user's.
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("corvane-module-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "Pictures");
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    setenv("VANTREL_LOG_ROOT", dir_.c_str(), 1);
    handle_ = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // `handle_` may already be null when a test closed the module itself.
    if (handle_) dlclose(handle_);
    std::filesystem::remove_all(dir_);
  }
  template <class F>
  F Sym(const char* name) {
    // Yields a null function pointer when the symbol is absent; callers assert on that.
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

  std::filesystem::path dir_;
  void* handle_ = nullptr;
};

}  // namespace

TEST_F(Module, ExportsExactlyTheFourEntryPoints) {
  // Exact set equality, so any extra exported symbol fails the test.
  EXPECT_EQ(DynamicSymbols(), (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                                     "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(Module, RegistersItselfAndCreatesAControlThatShowsItsVersion) {
  auto reg = Sym<DllRegisterServerFn>("DllRegisterServer");
  auto unreg = Sym<DllUnregisterServerFn>("DllUnregisterServer");
  auto getClass = Sym<DllGetClassObjectFn>("DllGetClassObject");
  auto canUnload = Sym<DllCanUnloadNowFn>("DllCanUnloadNow");
  ASSERT_TRUE(reg && unreg && getClass && canUnload);

  // After registering, the test follows the ProgID to the CLSID, then to `InprocServer32`, which
  // must hold the module's canonical path.
  ASSERT_EQ(reg(), S_OK);
  RegistryStore store;
  std::string clsid, path;
  ASSERT_EQ(store.GetString("CORVANE.NetworkCtrl.1\\CLSID", "", &clsid), RegStatus::Ok);
  ASSERT_EQ(store.GetString("CLSID\\" + clsid + "\\InprocServer32", "", &path), RegStatus::Ok);
  EXPECT_EQ(path, std::filesystem::canonical(kModule).string());

  const auto parsed = ParseGuid(clsid);
  ASSERT_TRUE(parsed);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClass(*parsed, IClassFactory::iid, factory.put_void()), S_OK);
  ComPtr<IUnknown> nothing;
  // A CLSID the module does not serve must be refused.
  EXPECT_EQ(getClass(MakeGuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), IClassFactory::iid, nothing.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
  ComPtr<IOleObject> ole;
  ASSERT_EQ(factory->CreateInstance(nullptr, IOleObject::iid, ole.put_void()), S_OK);
  // A live control keeps the module loaded.
  EXPECT_EQ(canUnload(), S_FALSE);

  RecordingWindowBackend backend;
  HWND window = nullptr;
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &backend, &window), S_OK);
  // The posted command is drained by the message loop below. It must yield exactly one dialog
  // whose first line carries the build's version text.
  ASSERT_TRUE(PostMessage(window, WM_COMMAND, 0x8000, 0));
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ASSERT_EQ(backend.dialogs().size(), 1u);
  EXPECT_EQ(backend.dialogs()[0].lines.at(0), "Vuvevid Adedivi, version " CORVANE_VERSION_TEXT);

  ComPtr<IUnknown> page;
  ComPtr<IClassFactory> pageFactory;
  ASSERT_EQ(getClass(corvane::kPropPageClsid, IClassFactory::iid, pageFactory.put_void()), S_OK);
  EXPECT_EQ(pageFactory->CreateInstance(nullptr, IUnknown::iid, page.put_void()), S_OK);

  // The control, the page and both factories must all be released before `DllCanUnloadNow` reports
  // `S_OK`.
  EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  ole.reset();
  page.reset();
  factory.reset();
  pageFactory.reset();
  EXPECT_EQ(canUnload(), S_OK);
  EXPECT_EQ(unreg(), S_OK);
  // Unregistering must remove the whole CLSID key from the same store.
  EXPECT_FALSE(store.KeyExists("CLSID\\" + clsid));
}

TEST_F(Module, LoadsAndUnloadsAgainWithControlsInBetween) {
  // Round 0 uses the handle from `SetUp`. Round 1 reopens the module, because round 0 closed it
  // and cleared `handle_`.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (!handle_) {
      handle_ = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(handle_, nullptr) << dlerror();
    }
    auto getClass = Sym<DllGetClassObjectFn>("DllGetClassObject");
    auto canUnload = Sym<DllCanUnloadNowFn>("DllCanUnloadNow");
    {
      ComPtr<IClassFactory> factory;
      ASSERT_EQ(getClass(corvane::kControlClsid, IClassFactory::iid, factory.put_void()), S_OK);
      ComPtr<IOleObject> ole;
      ASSERT_EQ(factory->CreateInstance(nullptr, IOleObject::iid, ole.put_void()), S_OK);
      RecordingWindowBackend backend;
      HWND window = nullptr;
      ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &backend, &window), S_OK);
      ASSERT_TRUE(PostMessage(window, WM_PAINT, 0, 0));
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      EXPECT_EQ(backend.paints().size(), 1u);
      EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    }
    EXPECT_EQ(canUnload(), S_OK);
    ASSERT_EQ(dlclose(handle_), 0);
    // Cleared so that `TearDown` does not close the module a second time.
    handle_ = nullptr;
    // Gone from the process: the next round loads it afresh.
    void* still = dlopen(kModule, RTLD_NOW | RTLD_NOLOAD);
    // `RTLD_NOLOAD` opens nothing; it returns null when the module is no longer in the process. If
    // it is still there, the extra reference just taken is dropped.
    EXPECT_EQ(still, nullptr);
    if (still) dlclose(still);
  }
}
