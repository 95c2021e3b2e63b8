#include "manager/port_counter.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {
// The process's own copy, used when the shared block cannot be had.
std::atomic<std::uint16_t> g_nextPort{PortCounter::kFirstPort};
}  // namespace

PortCounter::PortCounter(const std::string& lockName, const std::string& memoryName)
    : lock_(lockName), memory_(memoryName, kBlockSize) {
  Guard guard(*this);
  if (!memory_.valid()) return;
  if (memory_.created()) {
    const std::uint16_t port = g_nextPort.load();
    std::memcpy(memory_.data(), &port, sizeof port);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    std::memcpy(memory_.data() + 4, &pid, sizeof pid);
  } else {
    g_nextPort.store(LoadLocked());
  }
}

std::uint16_t PortCounter::LoadLocked() const {
  std::uint16_t port = g_nextPort.load();
  if (memory_.valid()) std::memcpy(&port, memory_.data(), sizeof port);
  // A block whose creator died before writing it holds 0; ports below 1024 are never handed out.
  return port < 1024 ? kFirstPort : port;
}

void PortCounter::StoreLocked(std::uint16_t port) {
  g_nextPort.store(port);
  if (memory_.valid()) std::memcpy(memory_.data(), &port, sizeof port);
}

std::uint32_t PortCounter::CreatorPid() {
  Guard guard(*this);
  std::uint32_t pid = 0;
  if (memory_.valid()) std::memcpy(&pid, memory_.data() + 4, sizeof pid);
  return pid;
}
