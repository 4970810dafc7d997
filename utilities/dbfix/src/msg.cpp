// Message printing and the progress display.
#include "dbfix/msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pl/clock.h"

namespace dbfix {
namespace {

// Characters that start a message whose continuation lines are indented.
constexpr const char* kIndentLeaders = "*>#+].";

// Remembers what show_progress last drew. There is one for the whole process, not one per Eb. A
// scan of -1 means that nothing is on display.
struct Progress {
  bool shown = false;
  int scan = -1;
  std::uint64_t last_ms = 0;
};
Progress g_progress;

// The clock interval between two updates: the original used the processor
// clock's ticks with a millisecond clock, so a million of them are 1000 s.
constexpr std::uint64_t kProgressIntervalMs = 1000000;

}  // namespace

std::string dash_line(char c) { return std::string(kLineWidth, c); }

// The indent is the width of the leading mark with its blank: "*** Error" gives 4, so continuation
// lines start below the E. Text without a leading mark is not indented.
int linebreak_indent(const std::string& text) {
  if (text.empty() || std::strchr(kIndentLeaders, text[0]) == nullptr) return 0;
  const std::size_t sp = text.find(' ');
  // An indent as wide as a line would never let a continuation fit.
  if (sp == std::string::npos || sp + 1 >= static_cast<std::size_t>(kLineWidth) / 2) return 0;
  return static_cast<int>(sp + 1);
}

// Folds the text at blanks so that no line is wider than kLineWidth. The result has no newline at
// its end; print_msg adds that.
std::string make_linebreak(const char* text, int indent) {
  if (text == nullptr) {
    std::fputs("*** ERROR: line is null. [lib.make_linebreak]\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  std::string rest = text;
  std::string out;
  bool first = true;
  for (;;) {
    const std::string prefix = first ? std::string() : std::string(static_cast<std::size_t>(indent), ' ');
    const std::string line = prefix + rest;
    if (line.size() <= static_cast<std::size_t>(kLineWidth)) {
      out += line;
      break;
    }
    const std::size_t limit = static_cast<std::size_t>(kLineWidth);
    // The search starts one place past the last column, so a word that ends exactly at the width
    // stays whole.
    std::size_t cut = line.rfind(' ', limit);
    // A blank in or right behind the indent would give an empty line, so an overlong word is cut
    // at the full width instead. This gets ahead only while the indent is below the width, which
    // linebreak_indent ensures.
    if (cut == std::string::npos || cut < prefix.size() + 1) {
      out += line.substr(0, limit);
      out += '\n';
      rest = line.substr(limit);
    } else {
      out += line.substr(0, cut);
      out += '\n';
      rest = line.substr(cut + 1);
    }
    first = false;
  }
  return out;
}

// Without an Eb the message is printed at any level. The formatted text is cut to the buffer size,
// and text with its own line breaks goes out unfolded.
void print_msg(const Eb* eb, int level, const char* fmt, ...) {
  if (eb != nullptr && eb->params.verbosity < level) return;
  char buf[kMsgBufferSize];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (std::strchr(buf, '\n') != nullptr) {
    std::fputs(buf, stdout);
    std::fputs("\n", stdout);
  } else {
    const int indent = linebreak_indent(buf);
    std::fputs(make_linebreak(buf, indent).c_str(), stdout);
    // A message that starts with a mark gets an empty line after it, even when it was short enough
    // not to be folded.
    std::fputs(indent > 0 ? "\n\n" : "\n", stdout);
  }
  if (eb != nullptr && eb->params.debug > 0) std::fflush(stdout);
}

void print_syntax(const Eb& eb) {
  print_msg(&eb, 0, "Syntax for %s:\n\n%s", eb.prog_name.c_str(), eb.syntax_str.c_str());
  print_msg(&eb, 0, "%s", "");
}

// A positive amount moves the position forward, zero wipes the display, and a negative amount only
// draws the line for a scan not shown yet. The total is tested for zero first because it is the
// divisor below.
void show_progress(Eb* eb, std::int64_t amount) {
  if (eb == nullptr || !eb->params.progress || eb->params.progress_total == 0) return;
  Params& p = eb->params;
  if (amount == 0) {
    if (g_progress.shown) {
      std::fprintf(stderr, "\r%39s\r", "");
      g_progress.shown = false;
      g_progress.scan = -1;
    }
    std::fflush(stderr);
    return;
  }
  if (amount < 0 && g_progress.scan == p.cur_scan) return;
  if (amount > 0) p.progress_pos += amount;
  // Position 50 of 200 gives 25. The position may run past the total, so the result is held
  // between 0 and 100.
  std::int64_t pct = p.progress_pos * 100 / p.progress_total;
  if (pct > 100) pct = 100;
  if (pct < 0) pct = 0;
  const std::uint64_t now = pl::tick_ms64();
  if (!g_progress.shown || g_progress.scan != p.cur_scan) {
    std::fprintf(stderr, "\r<%s> Scan [%d/%d] Progress: %03d%%", eb->prog_name.c_str(), p.cur_scan + 1,
                 static_cast<int>(p.scan_tab.size()), static_cast<int>(pct));
    g_progress.shown = true;
    g_progress.scan = p.cur_scan;
    g_progress.last_ms = now;
  } else if (now - g_progress.last_ms >= kProgressIntervalMs) {
    std::fflush(stdout);
    // The four backspaces cover exactly the last figure, such as "025%". This depends on the fixed
    // three digits and on nothing else having been written to the terminal line since.
    std::fprintf(stderr, "\b\b\b\b%03d%%", static_cast<int>(pct));
    g_progress.last_ms = now;
  }
  std::fflush(stderr);
}

}  // namespace dbfix
