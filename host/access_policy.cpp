#include "access_policy.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace corvane::host {

AccessPolicy::AccessPolicy(std::string token, std::uint16_t port,
                           std::vector<std::string> allowedOrigins)
    : token_(std::move(token)), port_(port) {
  origins_.push_back("http://127.0.0.1:" + std::to_string(port));
  origins_.push_back("http://localhost:" + std::to_string(port));
  for (const auto& origin : allowedOrigins) {
    std::string normal = NormalizeOrigin(origin);
    if (!normal.empty()) origins_.push_back(std::move(normal));
  }
}

std::string AccessPolicy::NewToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw std::runtime_error("no random source for the access token");
    got += static_cast<std::size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

std::string AccessPolicy::NormalizeOrigin(std::string_view origin) {
  std::string text(origin);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!text.empty() && text.back() == '/') text.pop_back();
  std::string scheme;
  if (text.starts_with("http://")) scheme = "http://";
  else if (text.starts_with("https://")) scheme = "https://";
  else return {};
  std::string_view rest = std::string_view(text).substr(scheme.size());
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) return {};
  if (scheme == "http://" && rest.ends_with(":80")) rest.remove_suffix(3);
  if (scheme == "https://" && rest.ends_with(":443")) rest.remove_suffix(4);
  return scheme + std::string(rest);
}

bool AccessPolicy::IsAllowedOrigin(std::string_view origin) const {
  const std::string normal = NormalizeOrigin(origin);
  return !normal.empty() && std::find(origins_.begin(), origins_.end(), normal) != origins_.end();
}

bool AccessPolicy::IsOwnHost(std::string_view host) const {
  // Built by appends: `"literal" + std::string` trips a GCC 12 -Wrestrict false positive at -O3.
  std::string suffix(1, ':');
  suffix.append(std::to_string(port_));
  if (!host.ends_with(suffix)) return false;
  host.remove_suffix(suffix.size());
  return host == "127.0.0.1" || host == "localhost";
}

std::string AccessPolicy::OwnOrigin() const { return origins_.front(); }

Verdict AccessPolicy::CheckControlRequest(std::string_view origin, std::string_view host,
                                          std::string_view token) const {
  if (!IsOwnHost(host)) return {false, "foreign Host header"};
  if (origin.empty()) return {false, "no Origin"};
  if (!IsAllowedOrigin(origin)) return {false, "origin not allowed"};
  return CheckToken(token);
}

Verdict AccessPolicy::CheckReadRequest(std::string_view origin, std::string_view host,
                                       std::string_view token) const {
  const Verdict verdict = CheckStaticRequest(origin, host);
  return verdict.allowed ? CheckToken(token) : verdict;
}

Verdict AccessPolicy::CheckToken(std::string_view token) const {
  if (token.empty()) return {false, "no token"};
  // Compared without an early exit so that the time taken says nothing about the token.
  unsigned diff = token.size() ^ token_.size();
  for (std::size_t i = 0; i < token_.size(); ++i) {
    diff |= static_cast<unsigned>(token_[i] ^ (i < token.size() ? token[i] : 0));
  }
  if (diff != 0) return {false, "wrong token"};
  return {true, ""};
}

Verdict AccessPolicy::CheckStaticRequest(std::string_view origin, std::string_view host) const {
  if (!IsOwnHost(host)) return {false, "foreign Host header"};
  if (!origin.empty() && !IsAllowedOrigin(origin)) return {false, "origin not allowed"};
  return {true, ""};
}

std::string QueryParameter(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace corvane::host
