// Message printing of the passes: one bounded format buffer, lines broken at
// 79 columns with the continuation indented under the message, levels by
// verbosity; the progress display on standard error (so it never reaches the
// log the driver collects standard output in). Process-wide state, one thread.
#pragma once

#include <cstdint>
#include <string>

#include "dbfix/env.h"

namespace dbfix {

inline constexpr std::size_t kMsgBufferSize = 1232;

// Prints when eb is null or its verbosity is at least `level`.
void print_msg(const Eb* eb, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The text broken into lines of at most 79 characters (see print_msg).
std::string make_linebreak(const char* text, int indent);
// The indent print_msg uses for a text without a line end.
int linebreak_indent(const std::string& text);
void print_syntax(const Eb& eb);
// Adds `amount` to the progress (0 ends the display; see the pass frame).
void show_progress(Eb* eb, std::int64_t amount);
// A line of 79 dashes (or "=").
std::string dash_line(char c = '-');

}  // namespace dbfix
