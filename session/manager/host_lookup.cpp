/*
 * Resolves a host name to an IPv4 address so that a Disconnect can end the wait. Start answers a
 * numeric address at once; otherwise it runs the resolver on a thread of its own, with at most
 * kMaxRunning running, and the thread's Finish wakes Wait. Cancel wakes Wait without an answer
 * while the thread runs on to its end and is joined later. LookUpForSlot puts the lookup in the
 * slot under its state mutex so that Disconnect can cancel it, waits, and turns the outcome into
 * an address or an error text.
 */
#include "manager/host_lookup.h"

#include "manager/live_channel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <list>
#include <thread>

namespace {

bool SystemResolver(const std::string& host, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  // Only the first result is taken.
  address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return true;
}

// Atomic so that SetResolver can swap it while lookup threads load it.
std::atomic<HostLookup::Resolver> g_resolver{&SystemResolver};

// The lookup threads of the library. Each is joined once it has ended (by the next Start), or
// when the library goes (its code must not be unmapped under a thread still in getaddrinfo).
class LookupThreads {
 public:
  ~LookupThreads() {
    std::list<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    // Joins every thread, including those still resolving, so destroying the static waits for
    // them.
    for (Entry& entry : all) entry.thread.join();
  }

  // False when kMaxRunning lookups are still running.
  bool Run(const std::shared_ptr<HostLookup>& lookup, std::string host,
           void (*body)(const std::shared_ptr<HostLookup>&, const std::string&)) {
    std::list<Entry> ended;
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (it->ended->load()) ended.splice(ended.end(), threads_, it);
      it = next;
    }
    for (Entry& entry : ended) entry.thread.join();  // ended: returns at once
    // Counts only the threads still running after the ended ones are reaped.
    if (threads_.size() >= static_cast<std::size_t>(HostLookup::kMaxRunning)) return false;
    auto ended_flag = std::make_shared<std::atomic<bool>>(false);
    try {
      // The thread holds its own reference to the lookup, so the HostLookup outlives a waiter that
      // gave up.
      threads_.push_back(Entry{std::thread([lookup, host = std::move(host), body, ended_flag] {
                                 body(lookup, host);
                                 ended_flag->store(true);
                               }),
                               ended_flag});
    } catch (const std::system_error&) {
      // A thread that cannot be created is reported as too many lookups.
      return false;
    }
    return true;
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex mutex_;
  std::list<Entry> threads_;
};

LookupThreads& Threads() {
  static LookupThreads threads;
  return threads;
}

}  // namespace

void HostLookup::SetResolver(Resolver resolver) {
  // Null restores the system resolver.
  g_resolver.store(resolver ? resolver : &SystemResolver);
}

std::shared_ptr<HostLookup> HostLookup::Start(const std::string& host) {
  auto lookup = std::make_shared<HostLookup>();
  in_addr numeric{};
  // A numeric address needs no thread.
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    lookup->Finish(kFound, numeric);
    return lookup;
  }
  if (!Threads().Run(lookup, host, [](const std::shared_ptr<HostLookup>& self, const std::string& name) {
        in_addr found{};
        const bool ok = g_resolver.load()(name, found);
        self->Finish(ok ? kFound : kNotFound, found);
      })) {
    // Over the limit, the lookup is finished at once as kTooMany.
    lookup->Finish(kTooMany, {});
  }
  return lookup;
}

HostLookup::Outcome HostLookup::Wait(in_addr& address) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_ || cancelled_; });
  // done_ is checked first, so a lookup that finished before a Cancel still gives its answer.
  if (done_) {
    address = address_;
    return outcome_;
  }
  return kCancelled;
}

// Only the waiter is woken; the resolver thread keeps running, and its later Finish changes
// nothing the waiter reads.
void HostLookup::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

void HostLookup::Finish(Outcome outcome, in_addr address) {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    outcome_ = outcome;
    address_ = address;
  }
  changed_.notify_all();
}

bool LookUpForSlot(LiveChannel& slot, std::uint32_t generation, const std::string& host,
                   sockaddr_in& address, std::string& error) {
  auto lookup = HostLookup::Start(host);
  {
    // Under Disconnect's mutex: either it sees the lookup and cancels it, or this sees its new
    // generation.
    vantrel::MutexLock lock(slot.stateMutex);
    if (!slot.IsCurrentConnect(generation)) {
      error = kConnectCancelledText;
      return false;
    }
    slot.lookup = lookup;
  }
  in_addr found{};
  // Waits outside the mutex so Disconnect can take it and cancel.
  const HostLookup::Outcome outcome = lookup->Wait(found);
  {
    vantrel::MutexLock lock(slot.stateMutex);
    // Clears the slot's lookup only if it is this one, because a newer connect may have stored its
    // own.
    if (slot.lookup == lookup) slot.lookup.reset();
    // A generation raised during the wait cancels the connect even when the name was found.
    if (!slot.IsCurrentConnect(generation)) {
      error = kConnectCancelledText;
      return false;
    }
  }
  switch (outcome) {
    case HostLookup::kFound:
      address = {};
      address.sin_family = AF_INET;
      address.sin_addr = found;
      return true;
    case HostLookup::kTooMany: error = "too many name lookups under way: " + host; return false;
    case HostLookup::kCancelled: error = kConnectCancelledText; return false;
    case HostLookup::kNotFound: break;
  }
  error = "host not found: " + host;
  return false;
}
