// The report catalogue: every finding and failure of a pass is reported
// through it, printed in one shape, counted per code and per file, and
// answered with what the caller does next (go on, stop quietly with QUIT, or
// trace the code itself). Fatal codes print one line and end the process.
// Messages are formatted into bounded buffers: an over-long detail is cut,
// never written past its buffer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "dbfix/codes.h"
#include "dbfix/env.h"

namespace dbfix {

struct CatalogueEntry {
  Category category;
  Code code;
  const char* text;
};

inline constexpr std::uint16_t kCatalogueSize = 154;
inline constexpr std::uint16_t kNotInCatalogue = 65535;

// The built-in catalogue, in code order.
const CatalogueEntry* catalogue();
// The category's name with its "#00000" place ("DATABASE ERROR #00000 found").
const char* category_name(int category);

// Builds the catalogue state of eb unless it is ready; 0.
Code init_err(Eb& eb);
void close_err(Eb& eb);
// Entry number of the code, or kNotInCatalogue.
std::uint16_t find_error(const Eb& eb, Code code);

// The reporters. `place` is the reporting function ("genio.delete_file"); the
// detail is a printf format with its arguments. They return 0 (go on), QUIT
// (stop, print nothing more) or the code itself (trace it and pass it up).
Code report_plain(Eb& eb, Code code, const char* place, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
Code report_rec(Eb& eb, Code code, std::uint32_t dba, const char* place, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
Code report_file(Eb& eb, Code code, int file, const char* place, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
// Traces a status received from a callee under the caller's name: QUIT and 0
// pass unchanged and silently; anything else is reported again.
Code trace(Eb& eb, Code status, const char* place);

// Never returns: prints the fatal line and ends the process with exit code 1.
[[noreturn]] void fatal_error(Code code, const char* place, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The first critical report (categories ERROR, IO and REFERENCE) since the
// last clear, without its head: the words a driver shows beside a pass's
// critical status, which is otherwise only a number. Process-wide; the
// utility runs one pass at a time.
const std::string& first_critical_report();
void clear_critical_report();

// The text for a profile library status (the remote-node file's errors).
std::string profile_error_text(std::uint32_t status, const char* path, const char* section);

}  // namespace dbfix
