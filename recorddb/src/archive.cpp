// Archive logging hooks: nothing to archive to.
#include "archive.h"

namespace rdb {

[[nodiscard]] DB_STATUS commit_begin_hook() { return 0; }
[[nodiscard]] DB_STATUS commit_end_hook() { return 0; }
[[nodiscard]] DB_STATUS page_write_hook(std::int32_t, std::int32_t, const std::byte*, std::int32_t) { return 0; }

}  // namespace rdb
