// The task's transaction log file, as far as database open and close and the
// page cache need it today: its name, its file number and file table entry.
// Logging pages inside transactions comes with the transaction calls; until
// then no transaction can be active and the logging entry points refuse.
#pragma once

#include <cstdint>

#include "task.h"

// At database open: sets the log name when unset and fills the log's entry,
// the spare entry after the database files. 0 or -35.
DB_STATUS log_setup();
// Closes the log file and, for all databases (-2), marks the name unset.
void log_close(std::int32_t dbn);
void log_close_file();
// The log position of a page logged in the running transaction, 0 for none.
std::int32_t log_find_page(std::int16_t file, std::int32_t page);
DB_STATUS log_write_page(PageSlot& slot);
DB_STATUS log_write_pg0(std::int32_t file);
