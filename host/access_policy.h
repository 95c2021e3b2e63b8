// Who may talk to the host: the per-launch token and the allowed page origins.
//
// Usage:
//   AccessPolicy policy(AccessPolicy::NewToken(), port, {"http://nvr.local:8080"});
//   auto verdict = policy.CheckControlRequest(origin, hostHeader, tokenFromQuery);
//   if (!verdict.allowed) respond403(), log(verdict.reason);   // the reason never holds the token
//
// Every WebSocket and every request that reaches a control carries the token in its query and
// comes from the host's own origin or from one given with --allow-origin. The Host header must
// name the loopback listener, so that a foreign name rebound to 127.0.0.1 is refused as well.
// Static files need no token (a legacy page loads corvane.js by a plain script tag); a request
// for them that names a foreign origin is refused all the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host {

struct Verdict {
  bool allowed = false;
  const char* reason = "";
};

class AccessPolicy {
 public:
  AccessPolicy(std::string token, std::uint16_t port, std::vector<std::string> allowedOrigins);

  // 32 hex digits from the kernel's random source.
  static std::string NewToken();
  // Lower-cases scheme and host, drops a trailing slash and the default port; empty when the
  // text is no http(s) origin.
  static std::string NormalizeOrigin(std::string_view origin);

  Verdict CheckControlRequest(std::string_view origin, std::string_view host,
                              std::string_view token) const;
  Verdict CheckStaticRequest(std::string_view origin, std::string_view host) const;
  bool IsAllowedOrigin(std::string_view origin) const;

  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }
  std::string OwnOrigin() const;

 private:
  bool IsOwnHost(std::string_view host) const;

  std::string token_;
  std::uint16_t port_;
  std::vector<std::string> origins_;  // normalised: the host's own and the allowed ones
};

// Value of a query parameter in a request target ("/ws?token=..&page=.."); empty when absent.
std::string QueryParameter(std::string_view target, std::string_view name);
// The target without its query, for logs (the token travels in the query).
std::string_view PathOf(std::string_view target);

}  // namespace corvane::host
