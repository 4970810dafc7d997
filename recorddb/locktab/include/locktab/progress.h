// Which waiting lock requests a change of the tables may let go on, so that
// a host that puts waiting requests to sleep wakes only their users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "locktab/tables.h"

namespace locktab {

// Noted before an operation on the tables and compared after it. A waiting
// user is to be woken when its outstanding count shrank (a grant pass run by
// another user granted it something), or when it stands at the head of the
// queue of a file whose state, holders or head changed and the grant rule
// would now give it the file; every waiting user is, when users or files
// came or went. A request joining the back of a
// queue wakes nobody, and neither does a change behind the head.
class Progress {
 public:
  void note(const LM_TABLES& t);
  // The users other than `self` to wake, into `out` (cleared first).
  void woken(const LM_TABLES& t, std::uint16_t self, std::vector<std::uint16_t>& out) const;

 private:
  std::uint16_t users_ = 0, files_ = 0, user_w_ = 1;
  std::vector<std::int16_t> pending_;
  std::vector<std::uint32_t> heads_;  // per file: queue head and its user
  std::vector<std::uint16_t> states_;
  std::vector<std::byte> holders_;           // per file: its holders set, user_w_ bytes
  mutable std::vector<std::uint8_t> marks_;  // scratch of woken
};

}  // namespace locktab
