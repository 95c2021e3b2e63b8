// The process-wide binding to libavcodec, which the control does not link: the library is
// loaded with dlopen when the first decoder object is built and released when the last one
// goes away. Only the entry points the decoder calls are resolved.
#pragma once

#include <cstdint>
#include <string>

namespace media {

// The resolved entry points (codec_entry_points.h, private to the media library).
struct CodecEntryPoints;

class CodecBinding {
 public:
  // Called by each decoder object's constructor and destructor. Bind loads the library when
  // the count goes from 0 to 1; the count goes up whether or not loading succeeded.
  static void Bind();
  static void Unbind();

  // The resolved entry points, or null when the library is missing, lacks one of them, or is
  // of another major version than the headers the control was built with. Valid while the
  // caller holds a binding.
  static const CodecEntryPoints* Entries();

  static bool IsLoaded();
  static int BindingCount();

  // Tests: load exactly this file (no search) at the next load; empty restores the search of
  // the module's own folder, then the system's library by soname.
  static void SetLibraryPathForTesting(const std::string& path);
};

}  // namespace media
