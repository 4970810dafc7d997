/*
 * Passes a lookup's answer from its thread to the waiting session through a shared block that
 * lives until both have let go.
 */
#include "resolver.h"

#include <memory>
#include <mutex>
#include <utility>

#include "pl/thread.h"
#include "pl/wait.h"

namespace {

// What the lookup thread and the waiting session share; either may outlive
// the other.
struct Answer {
  std::mutex lock;
  bool known = false;
  std::string text;
};

}  // namespace

bool BoundedLookup(std::int64_t timeoutMs, std::function<bool(std::string&)> lookup, std::string* out) {
  auto answer = std::make_shared<Answer>();
  // The lookup can still be running after the return, so what it captures must not belong to the
  // caller's stack.
  auto thread = pl::Thread::start([lookup = std::move(lookup), answer]() {
    std::string text;
    // Called before the lock is taken, so a hanging lookup never holds it.
    const bool known = lookup(text);
    const std::lock_guard<std::mutex> hold(answer->lock);
    answer->known = known;
    answer->text = std::move(text);
    return 0;
  });
  if (thread == nullptr) {
    return false;
  }
  const pl::WaitResult waited = pl::wait_any({thread}, timeoutMs, false);
  if (waited.status != pl::WaitStatus::kSignalled) {
    return false;
  }
  const std::lock_guard<std::mutex> hold(answer->lock);
  if (answer->known && out != nullptr) {
    *out = answer->text;
  }
  return answer->known;
}
