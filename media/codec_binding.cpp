#include "media/codec_binding.h"

#include <dlfcn.h>

#include "codec_entry_points.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "platform/mutex.h"

namespace media {
namespace {

// The soname of the libavcodec whose headers we were built with; structures such as the
// codec context and the frame are read through those headers, so another major version
// must not be used.
const std::string kSoname = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);

struct BindingState {
  platform::Mutex mutex;
  void* handle GUARDED_BY(mutex) = nullptr;
  int count GUARDED_BY(mutex) = 0;
  // Set when the count goes 0 -> 1 and cleared when it goes back to 0; callers of Entries read
  // the entry points without the lock while they hold a binding (nothing writes them then).
  bool complete GUARDED_BY(mutex) = false;
  CodecEntryPoints entries GUARDED_BY(mutex) = {};
  std::string pathForTesting GUARDED_BY(mutex);
};

BindingState& State() {
  static BindingState state;
  return state;
}

std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&CodecBinding::Bind), &info) == 0 || !info.dli_fname)
    return {};
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// NODELETE: releasing the last binding drops our handle, but the code stays mapped. libavcodec
// and the libraries it pulls in keep one-time allocations in their own statics; unmapping them
// would leak those on every reload (and strand them for the leak checker).
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

void* LoadLibrary(const std::string& pathForTesting) {
  if (!pathForTesting.empty()) return dlopen(pathForTesting.c_str(), kOpenFlags);
  if (const std::string folder = ModuleFolder(); !folder.empty()) {
    if (void* h = dlopen((folder + "/" + kSoname).c_str(), kOpenFlags)) return h;
  }
  return dlopen(kSoname.c_str(), kOpenFlags);
}

template <typename F>
bool Resolve(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  return slot != nullptr;
}

bool ResolveAll(void* handle, CodecEntryPoints& e) {
  bool ok = true;
  ok &= Resolve(handle, "avcodec_version", e.avcodec_version);
  ok &= Resolve(handle, "avutil_version", e.avutil_version);
  ok &= Resolve(handle, "avcodec_find_decoder", e.avcodec_find_decoder);
  ok &= Resolve(handle, "avcodec_alloc_context3", e.avcodec_alloc_context3);
  ok &= Resolve(handle, "avcodec_open2", e.avcodec_open2);
  ok &= Resolve(handle, "avcodec_free_context", e.avcodec_free_context);
  ok &= Resolve(handle, "avcodec_send_packet", e.avcodec_send_packet);
  ok &= Resolve(handle, "avcodec_receive_frame", e.avcodec_receive_frame);
  ok &= Resolve(handle, "av_packet_alloc", e.av_packet_alloc);
  ok &= Resolve(handle, "av_packet_free", e.av_packet_free);
  ok &= Resolve(handle, "av_parser_init", e.av_parser_init);
  ok &= Resolve(handle, "av_parser_parse2", e.av_parser_parse2);
  ok &= Resolve(handle, "av_parser_close", e.av_parser_close);
  ok &= Resolve(handle, "av_frame_alloc", e.av_frame_alloc);
  ok &= Resolve(handle, "av_frame_free", e.av_frame_free);
  ok &= Resolve(handle, "av_frame_unref", e.av_frame_unref);
  ok &= Resolve(handle, "av_frame_move_ref", e.av_frame_move_ref);
  if (!ok) return false;
  return e.avcodec_version() >> 16 == LIBAVCODEC_VERSION_MAJOR &&
         e.avutil_version() >> 16 == LIBAVUTIL_VERSION_MAJOR;
}

// The control writes no log; the library's messages would go to the host's stderr.
void SilenceLibraryLog(void* handle) {
  void (*setLevel)(int) = nullptr;
  if (Resolve(handle, "av_log_set_level", setLevel)) setLevel(AV_LOG_QUIET);
}

}  // namespace

void CodecBinding::Bind() {
  BindingState& s = State();
  platform::MutexLock lock(s.mutex);
  if (s.count++ > 0) return;
  s.entries = {};
  s.complete = false;
  s.handle = LoadLibrary(s.pathForTesting);
  if (!s.handle) return;
  s.complete = ResolveAll(s.handle, s.entries);
  if (s.complete) SilenceLibraryLog(s.handle);
}

void CodecBinding::Unbind() {
  BindingState& s = State();
  platform::MutexLock lock(s.mutex);
  if (s.count <= 0 || --s.count > 0) return;
  s.complete = false;
  s.entries = {};
  if (s.handle) dlclose(s.handle);
  s.handle = nullptr;
}

const CodecEntryPoints* CodecBinding::Entries() {
  BindingState& s = State();
  platform::MutexLock lock(s.mutex);
  return s.complete ? &s.entries : nullptr;
}

bool CodecBinding::IsLoaded() {
  BindingState& s = State();
  platform::MutexLock lock(s.mutex);
  return s.handle != nullptr;
}

int CodecBinding::BindingCount() {
  BindingState& s = State();
  platform::MutexLock lock(s.mutex);
  return s.count;
}

void CodecBinding::SetLibraryPathForTesting(const std::string& path) {
  BindingState& s = State();
  platform::MutexLock lock(s.mutex);
  s.pathForTesting = path;
}

}  // namespace media
