// A set of waitable events for the tests of the wait calls, kept both as
// events (to signal them) and as the handle array the wait calls take.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pl/wait.h"

namespace kaltest {

// Auto-reset events, so a wait consumes what it reports.
struct EventSet {
  std::vector<std::shared_ptr<pl::Event>> events;
  std::vector<pl::Handle> handles;
  explicit EventSet(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      events.push_back(pl::create_event(false, false));
      handles.push_back(events.back());
    }
  }
};

}  // namespace kaltest
