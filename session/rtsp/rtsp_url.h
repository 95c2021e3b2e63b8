// Comparison of RTSP URLs (rtsp:// and rtsps://) as a server may write them back: a relative reference, an explicit
// default port, another case in scheme or host, a trailing slash.
#pragma once

#include <string>
#include <string_view>

// The reference resolved against base: absolute references stay, "/path" takes base's scheme and
// authority, anything else is appended to base with one slash (as servers mean their relative
// controls).
std::string ResolveRtspUrl(std::string_view base, std::string_view reference);

// Scheme and host in lower case, no user information, no default port (":554", ":322" for
// rtsps://), no trailing slash.
std::string NormalizeRtspUrl(std::string_view url);
