// Feeds the lock tables arbitrary messages from several users, the way a
// lock manager's host hands them on: the room a message asks for is made
// first, a waiting request takes its turns, and the tables are stored and
// loaded back between messages. Whatever a message holds, it must leave
// tables that load again: a host refuses to serve tables that do not.
//
// Input: a run of steps, each an operation byte, a user byte, a length byte
// and that many body bytes (cut short at the end of the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "locktab/images.h"
#include "locktab/messages.h"
#include "locktab/tables.h"

namespace {

using namespace locktab;

constexpr std::size_t kUsers = 6;

struct Host {
  std::vector<std::byte> section = std::vector<std::byte>(kSectionSize);
  LM_TABLES t;
  std::uint16_t users[kUsers];
  std::uint16_t reported_users = 0, reported_files = 0;

  Host() {
    shm_create(section);
    if (!shm_load(section, t)) std::abort();
    for (std::size_t i = 0; i < kUsers; ++i) users[i] = lm_add_user(t, "user" + std::to_string(i));
  }

  // Stores the tables and loads them back, as the next message's host does.
  void round_trip() {
    shm_store(t, section);
    if (!shm_load(section, t)) std::abort();
  }

  void step(std::uint8_t op, std::uint8_t who, std::span<const std::byte> body) {
    std::uint16_t& u = users[who % kUsers];
    if (u == kNone || u >= t.user_count) {
      // A user removed logs in again under its own name.
      u = lm_add_user(t, "user" + std::to_string(who % kUsers));
      return;
    }
    std::vector<std::byte> reply(512);
    switch (op % 8) {
      case 0: {
        const std::uint16_t n = lm_needs(kMsgOpen, body).files;
        if (t.file_cap - t.file_count < n && !shm_grow(t, 0, n, 0)) return;
        (void)lm_open_files(t, u, body, reply);
        return;
      }
      case 1: {
        const std::uint16_t n = lm_needs(kMsgLock, body).queue;
        if (lm_queue_room(t) < n && !shm_grow(t, 0, 0, n)) return;
        if (lm_lock_request(t, u, body, reply) == Outcome::kWait) {
          // One turn with no time gone, one with the time-out run out.
          if (lm_poll_request(t, u, 0, reply) == Outcome::kWait &&
              lm_poll_request(t, u, 0x7FFF, reply) == Outcome::kWait)
            lm_give_up(t, u);
        }
        return;
      }
      case 2: {
        StatusOptions o;
        o.section_form = (who & 0x80) != 0;
        if (!o.section_form) {
          o.reported_users = &reported_users;
          o.reported_files = &reported_files;
        }
        o.taf_name = "\\DB\\ORVIA.TAF";
        std::size_t written = 0;
        (void)lm_status(t, body, reply, o, &written);
        if (written > reply.size()) std::abort();
        return;
      }
      case 3:
        // A user gone: removed at once, or (as the hosts do) once the
        // readers let into its commit window are out.
        if ((who & 0x80) != 0 && !lm_close_window(t, u)) return;
        lm_remove_user(t, u);
        u = kNone;
        return;
      case 4:
        if (!body.empty() && (std::to_integer<unsigned>(body[0]) & 1) != 0) {
          (void)lm_commit_window(t, u, body.subspan(1), reply);
        } else {
          (void)lm_grant_pass(t);
        }
        return;
      default: {
        const std::uint16_t type = body.empty() ? 0 : std::to_integer<std::uint16_t>(body[0]) % 20;
        (void)lm_apply(t, u, type, body.empty() ? body : body.subspan(1));
        return;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Host h;
  const auto* p = reinterpret_cast<const std::byte*>(data);
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t op = data[at], who = data[at + 1];
    const std::size_t len = std::min<std::size_t>(data[at + 2], size - at - 3);
    h.step(op, who, std::span<const std::byte>(p + at + 3, len));
    h.round_trip();
    at += 3 + len;
  }
  return 0;
}
