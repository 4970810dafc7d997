// Environment defaults of a task, taken before its settings file is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recorddb/db.h"

namespace rdb {

// Before "qlo.ini" is read: a task that uses the lock manager needs a user
// id (-34); one that does not gets "orvia".
[[nodiscard]] DB_STATUS initenv();

}  // namespace rdb
