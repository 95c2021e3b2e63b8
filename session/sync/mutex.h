// The session library's names for the checked mutexes of platform/mutex.h (usage there). The
// slot lock is a RecursiveMutex: Close runs from a completion that already holds it.
#pragma once

#include "platform/mutex.h"

namespace vantrel {

using platform::Mutex;
using platform::MutexLock;
using platform::RecursiveMutex;

}  // namespace vantrel
