// Environment defaults and the hooks that commits and page writes call while
// archive logging is on (they do nothing in this engine).
#pragma once

#include <cstddef>
#include <cstdint>

#include "recorddb/db.h"

namespace rdb {

// Before "qlo.ini" is read: a task that uses the lock manager needs a user
// id (-34); one that does not gets "orvia".
DB_STATUS initenv();

DB_STATUS commit_begin_hook();
DB_STATUS commit_end_hook();
DB_STATUS page_write_hook(std::int32_t file, std::int32_t page, const std::byte* data, std::int32_t length);

}  // namespace rdb
