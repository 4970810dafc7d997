// What the agendas of a node must hold after a run of event creations,
// changes, copies and deletions: the events with their owners, access,
// instances and attendees, kept by the rules the engine enforces, so that a
// test can predict each request's status and every item's agenda.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/status.h"

namespace evmodel {

constexpr std::uint32_t kNoRight = 78345;

struct Instance {
  std::uint32_t start = 0, duration = 0;
  std::set<std::uint16_t> attendees;  // item ids of the local node
};

struct Event {
  std::uint16_t owner = 0;
  std::uint32_t access = 0;
  std::map<std::uint16_t, Instance> instances;  // by instance id
};

// One attendance as an agenda shows it: item, event, instance, start, duration.
using Attendance = std::tuple<std::uint16_t, std::uint32_t, std::uint16_t, std::uint32_t, std::uint32_t>;

class Model {
 public:
  std::map<std::uint32_t, Event> events;

  // Only the owner changes, deletes or copies into an event.
  MV_Status ChangeStatus(std::uint32_t event, std::uint16_t acting) const {
    return events.at(event).owner == acting ? 0 : kNoRight;
  }
  // A copy into a new event takes the owner or an attendee of the instance;
  // one into the same event must also be allowed to change it.
  MV_Status CopyStatus(std::uint32_t event, std::uint16_t instance, std::uint16_t acting, bool sameEvent) const {
    const Event& e = events.at(event);
    const bool attends = e.instances.at(instance).attendees.contains(acting);
    if (sameEvent) return e.owner == acting ? 0 : kNoRight;
    return e.owner == acting || attends ? 0 : kNoRight;
  }

  // A deletion of instance 0 (all), of one instance, or of one attendance;
  // an instance without attendees and an event without instances go.
  void Delete(std::uint32_t event, std::uint16_t instance, std::uint16_t item) {
    Event& e = events.at(event);
    if (instance == 0) {
      events.erase(event);
      return;
    }
    if (item == 0 || e.instances.at(instance).attendees.size() < 2) {
      e.instances.erase(instance);
    } else {
      e.instances.at(instance).attendees.erase(item);
    }
    if (e.instances.empty()) events.erase(event);
  }

  // Every attendance of the items, in a fixed order.
  std::vector<Attendance> Agendas() const {
    std::vector<Attendance> all;
    for (const auto& [id, e] : events)
      for (const auto& [n, i] : e.instances)
        for (std::uint16_t item : i.attendees) all.emplace_back(item, id, n, i.start, i.duration);
    std::sort(all.begin(), all.end());
    return all;
  }
};

}  // namespace evmodel
