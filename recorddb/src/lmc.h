// The lock manager client: the transport table selected with d_lockcomm, the
// default message operations, and the request routine that sends a message
// and reads its reply. Requests block until the lock manager answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "context.h"

namespace rdb {

// The longest lock wait the time-out message can carry, in seconds.
inline constexpr std::int32_t kLongestLockWait = 32767;

// Installs the operations every task has before a transport is chosen.
void lmc_install_defaults(TransportOps& ops);
// Runs the setup of transport `number` for the current task: 0, -51 for a
// number without one.
[[nodiscard]] DB_STATUS lmc_setup(std::int32_t number);
// Sends one message (types 1 to 7, 16 and 17) with the retries, waits and
// recovery the lock manager asks for: 0, 5 (not granted) or an error.
[[nodiscard]] DB_STATUS lmc_request(std::uint16_t type, std::byte* body, std::size_t body_size, std::byte* reply,
                                    std::size_t reply_size);

// One entry of a lock-request list: the lock manager's file number and the
// lock letter.
struct LockRequestItem {
  std::int16_t file;
  char lock;
};
// What a lock manager that keeps change counts adds to a grant (after the
// status of its reply; locktab::lm_stamp_grant): its epoch and the change
// count of each file of the list in order, as many as the reply holds. A task
// whose lock manager has shown such stamps asks for them all with a mark
// after the list, to which it answers with a reply long enough. A 0 is none:
// a lock manager without counts leaves them 0.
inline constexpr std::size_t kMaxGrantStamps = 251;
struct LockGrant {
  std::uint64_t epoch = 0;
  std::array<std::uint32_t, kMaxGrantStamps> change{};
};
// Sends a lock-request list (message 3) when it is not empty: 0, 5, -901
// when it exceeds the task's lock-request capacity, -904 or an error. On a
// grant, `grant` (when given) receives the stamps of the reply.
[[nodiscard]] DB_STATUS lmc_request_locks(std::span<const LockRequestItem> items, LockGrant* grant = nullptr);
// Sends a free list (message 4) when it is not empty: 0, -901 when it
// exceeds the task's free capacity, or an error.
[[nodiscard]] DB_STATUS lmc_free_files(std::span<const std::int16_t> files);

// Whether a shared commit's log is told with the opening of a commit window
// (message 18 in place of 5): the lock manager takes windows and the task
// holds files for writing. Once told, lmc_window_opened notes it: until the
// task writes a database file (before_data_write), readers may read what
// was committed before while its log is synced.
bool lmc_window_wanted();
void lmc_window_opened();

// Tells the lock manager that the commit whose log message 5 named is over.
// In shared mode with a manager that takes releases the word rides with the
// release that ends the commit (lmc_release) instead of a message of its own.
[[nodiscard]] DB_STATUS lmc_commit_done();
// Gives up what the task lets go of at once: the write locks kept as read
// locks and the locks freed, with a commit's end when one is due, in one
// message (17) when the lock manager takes it, else as messages 6, 3 and 4.
// 0, -901 when the list exceeds the task's capacity, or an error; on an error
// the lock manager still counts every lock of the lists.
[[nodiscard]] DB_STATUS lmc_release(std::span<const LockRequestItem> downgrade,
                                    std::span<const std::int16_t> freed);

}  // namespace rdb
