// What the agendas of a node must hold after a run of event creations,
// changes, copies and deletions: the events with their owners, classes,
// access, streams, instances and attendees, kept by the rules the engine
// enforces, so that a test can predict each request's status and every
// item's agenda.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/status.h"

namespace evmodel {

constexpr std::uint32_t kNoRight = CAL_NO_RIGHT;
constexpr std::uint32_t kClassTwoAttendee = CAL_EV_CLASS2_ATTENDEES;  // single attendees of a class-2 event stay
constexpr std::uint16_t kHolidayOwner = 6;                            // the node's HOLIDAYOP

// Holidays (classes 1 and 2) belong to HOLIDAYOP and show as whole days;
// classes 1 to 4 store every span with duration 1.
inline bool HolidayClass(std::uint16_t cls) { return cls == 1 || cls == 2; }
inline bool TimelessClass(std::uint16_t cls) { return cls >= 1 && cls <= 4; }

struct Instance {
  std::uint32_t start = 0, duration = 0;  // as stored
  std::set<std::uint16_t> attendees;      // item ids of the local node
};

struct Event {
  std::uint16_t owner = 0;
  std::uint16_t cls = 0;
  std::uint32_t access = 0;
  std::optional<std::string> comment, attachment;  // the streams' bytes, none when absent
  std::map<std::uint16_t, Instance> instances;     // by instance id
};

// One attendance as an agenda shows it: item, event, instance, start, duration.
using Attendance = std::tuple<std::uint16_t, std::uint32_t, std::uint16_t, std::uint32_t, std::uint32_t>;

class Model {
 public:
  std::map<std::uint32_t, Event> events;
  std::set<std::uint16_t> holidayRight;  // users the SYSOP let change holidays

  // The owner changes, deletes or copies into an event; a holiday also
  // whoever holds the holiday right.
  MV_Status ChangeStatus(std::uint32_t event, std::uint16_t acting) const {
    const Event& e = events.at(event);
    const bool may = e.owner == acting || (HolidayClass(e.cls) && holidayRight.contains(acting));
    return may ? 0 : kNoRight;
  }
  // A copy into a new event takes the owner or an attendee of the instance
  // (its streams are copied first, for them only); one into the same event
  // must also be allowed to change it.
  MV_Status CopyStatus(std::uint32_t event, std::uint16_t instance, std::uint16_t acting, bool sameEvent) const {
    const Event& e = events.at(event);
    if (sameEvent) return ChangeStatus(event, acting);
    const bool attends = e.instances.at(instance).attendees.contains(acting);
    return e.owner == acting || attends ? 0 : kNoRight;
  }
  // A deletion also refuses to take one attendee out of a class-2 event.
  MV_Status DeleteStatus(std::uint32_t event, std::uint16_t acting, std::uint16_t item) const {
    if (const MV_Status st = ChangeStatus(event, acting)) return st;
    return item != 0 && events.at(event).cls == 2 ? kClassTwoAttendee : 0;
  }

  // A copy as a new event: a holiday copied without the right becomes an
  // ordinary event of class 4; the copy keeps the source's streams.
  Event CopyOut(std::uint32_t event, std::uint16_t instance, std::uint16_t acting, std::uint32_t start) const {
    const Event& from = events.at(event);
    Event e;
    e.cls = HolidayClass(from.cls) && !holidayRight.contains(acting) ? 4 : from.cls;
    e.owner = HolidayClass(e.cls) ? kHolidayOwner : acting;
    e.access = from.access;
    e.comment = from.comment;
    e.attachment = from.attachment;
    e.instances[1] = from.instances.at(instance);
    e.instances[1].start = start;
    return e;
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

  // A new user attends every instance of every holiday.
  void UserAdded(std::uint16_t user) {
    for (auto& [id, e] : events)
      if (e.owner == kHolidayOwner)
        for (auto& [n, i] : e.instances) i.attendees.insert(user);
  }

  // The items attending any instance of the event (none when it is gone).
  std::set<std::uint16_t> Attendees(std::uint32_t event) const {
    std::set<std::uint16_t> items;
    const auto found = events.find(event);
    if (found == events.end()) return items;
    for (const auto& [n, i] : found->second.instances) items.insert(i.attendees.begin(), i.attendees.end());
    return items;
  }

  // The attendances of the items, in a fixed order; holidays as whole days.
  std::vector<Attendance> Agendas(const std::set<std::uint16_t>& items) const {
    std::vector<Attendance> all;
    for (const auto& [id, e] : events)
      for (const auto& [n, i] : e.instances)
        for (std::uint16_t item : i.attendees)
          if (items.contains(item))
            all.emplace_back(item, id, n, i.start, HolidayClass(e.cls) ? 1440 : i.duration);
    std::sort(all.begin(), all.end());
    return all;
  }

  // How many streams the events hold.
  std::size_t StreamCount() const {
    std::size_t n = 0;
    for (const auto& [id, e] : events) n += (e.comment ? 1 : 0) + (e.attachment ? 1 : 0);
    return n;
  }
};

}  // namespace evmodel
