// Error reporting of the record database engine: every engine module reports
// its errors through dberr, which stores the status in the current task and
// hands the code and its text to the task's error callback. The file layer's
// argument messages go to a per-thread message callback instead.
#pragma once

#include <cstdint>

#include "recorddb/db.h"

namespace rdb {

// Reports `code` for the current task and returns the task's status after the
// report (0 for -916). This is the one way the engine reports an error, always
// spelled dberr(code, kModule or "NAME", __LINE__): `module` and `line` name
// the place of the report and are kept in the task (last_report), not passed
// to the callback. Without a current task the code is returned.
[[nodiscard]] DB_STATUS dberr(DB_STATUS code, const char* module, int line);
// Reports -30 and then clears the status.
[[nodiscard]] DB_STATUS report_recovery_notice();

}  // namespace rdb
