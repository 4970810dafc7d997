// Asking the person at the controlling terminal for a secret: the prompt is
// written to the terminal itself ("/dev/tty"), never to a standard stream,
// and the answer is read with echo off, so that neither a redirected output
// nor a look over the shoulder shows it. Blocks until the person answers.
#pragma once

#include <string>
#include <string_view>

namespace pl {

// Writes `prompt`, reads one line with echo off (its line end dropped) and
// puts echo back as it was. False (last error set) when the process has no
// terminal or the line cannot be read; `out` is then empty.
[[nodiscard]] bool read_terminal_secret(std::string_view prompt, std::string& out);

}  // namespace pl
