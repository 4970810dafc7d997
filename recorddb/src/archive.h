// The hooks that commits and page writes call while archive logging is on.
// This engine keeps no archive: they do nothing and return 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recorddb/db.h"

namespace rdb {

[[nodiscard]] DB_STATUS commit_begin_hook();
[[nodiscard]] DB_STATUS commit_end_hook();
[[nodiscard]] DB_STATUS page_write_hook(std::int32_t file, std::int32_t page, const std::byte* data,
                                        std::int32_t length);

}  // namespace rdb
