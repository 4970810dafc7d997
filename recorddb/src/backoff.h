// The adaptive back-off of the loops that retry a lock (the activity file's
// lock and the lock manager's busy replies), kept per task.
//
// backoff_sleep and wait_ms hold the calling thread for the whole wait,
// asleep; with the dbyield option the task is switched back in every
// millisecond.
#pragma once

#include <cstdint>

namespace rdb {

void backoff_adjust(bool success);
void backoff_sleep();
void wait_ms(std::uint32_t ms);

}  // namespace rdb
