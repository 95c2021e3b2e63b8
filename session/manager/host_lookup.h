// A name lookup (getaddrinfo) that its caller can stop waiting for.
//
// getaddrinfo cannot be interrupted: with a resolver that does not answer it blocks for the
// resolver's whole time-out. A connect therefore looks the camera's name up on a thread of its
// own and waits for the answer or for a Cancel (a Disconnect), whichever comes first:
//
//   auto lookup = HostLookup::Start("camera.example");   // numeric addresses answer at once
//   { lock slot; if (!stillWanted) lookup->Cancel(); else slot.lookup = lookup; }
//   in_addr address;
//   switch (lookup->Wait(address)) { case kFound: ...; case kNotFound: ...; case kCancelled: ... }
//
// A cancelled lookup's thread ends when getaddrinfo returns; it touches nothing but its own
// state. Threads that ended are joined by the next Start; those still running when the library
// is unloaded are joined then. At most kMaxRunning lookups run at once (more fail at once).
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class HostLookup {
 public:
  enum Outcome { kFound, kNotFound, kCancelled, kTooMany };
  static constexpr int kMaxRunning = 32;

  // The function that does the lookup (getaddrinfo for IPv4 by default). Tests put a stalling
  // resolver in its place; nullptr restores the default.
  using Resolver = bool (*)(const std::string& host, in_addr& address);
  static void SetResolver(Resolver resolver);

  static std::shared_ptr<HostLookup> Start(const std::string& host);

  // Until the lookup ends or Cancel is called (by any thread).
  Outcome Wait(in_addr& address);
  void Cancel();

  HostLookup() = default;  // for Start

 private:
  void Finish(Outcome outcome, in_addr address);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool cancelled_ = false;
  Outcome outcome_ = kNotFound;
  in_addr address_{};
};

struct LiveChannel;

// The camera's address for a connect of the slot under `generation`, looked up so that a
// Disconnect of the slot (which cancels slot.lookup) ends the wait at once. False with the reason
// in `error` when the name is unknown or the connect was cancelled.
bool LookUpForSlot(LiveChannel& slot, std::uint32_t generation, const std::string& host,
                   sockaddr_in& address, std::string& error);
