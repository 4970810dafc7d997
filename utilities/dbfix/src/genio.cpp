// File utilities of the passes.
#include "dbfix/genio.h"

#include <cstdio>
#include <cstring>

#include "dbfix/err.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "pl/error.h"
#include "pl/fs.h"

namespace dbfix {

// Reads the platform's error code at the moment of the call, as sys_error_text does too. Nothing
// is kept, so a report that uses either one has to be built right after the call that failed.
int sys_error() { return static_cast<int>(pl::last_error()); }

std::string sys_error_text() {
  std::string text;
  // When the platform has no message for the code, the number itself becomes the text, so code 5
  // would read "error 5".
  if (!pl::system_message(pl::last_error(), text)) text = "error " + std::to_string(pl::last_error());
  return text;
}

// Answers 1 when stat succeeds and 0 when the error is file or path not found. Any other error is
// printed to stdout and stat is tried once more for the answer, so the caller gets 0 or 1 and no
// error code.
int check_file_exists(const char* path) {
  pl::DirEntry e{};
  if (pl::stat_path(path, e)) return 1;
  const std::uint32_t err = pl::last_error();
  if (err == pl::kErrFileNotFound || err == pl::kErrPathNotFound) return 0;
  std::printf("*** Error in call to stat for file %s.  errno==%s. [%s.%s]\n", path, sys_error_text().c_str(),
              "genio", "genio.check_file_exists");
  return pl::stat_path(path, e) ? 1 : 0;
}

// Works on an existing file only: a missing path is not created but reported as IO_TRUNCATE, the
// same code as a failed truncate.
Code truncate_file(Eb& eb, const char* path, std::uint64_t size) {
  pl::File f;
  if (!f.open(path, pl::kReadWrite, pl::kShareAll, pl::Disposition::kOpenExisting) || !f.truncate(size))
    return report_plain(eb, IO_TRUNCATE, "genio.truncate_file", "File: %s  errno %d:%s.", path, sys_error(),
                        sys_error_text().c_str());
  return 0;
}

// A missing file counts as success, so deleting the same path twice is no error.
Code delete_file(Eb& eb, const char* path) {
  if (!check_file_exists(path)) return 0;
  if (pl::remove_file(path)) return 0;
  return report_plain(eb, IO_DELETE, "genio.delete_file", "%s.  errno==%s.", path, sys_error_text().c_str());
}

// A missing file gives size 0 and code 0, the same as an empty one; a caller that must tell them
// apart needs check_file_exists. Other stat errors return IO_STAT with the size left at 0.
Code get_filesize(Eb& eb, std::uint64_t* size, const char* path) {
  *size = 0;
  pl::DirEntry e{};
  if (pl::stat_path(path, e)) {
    *size = e.size;
    return 0;
  }
  const std::uint32_t err = pl::last_error();
  if (err == pl::kErrFileNotFound || err == pl::kErrPathNotFound) return 0;
  return report_plain(eb, IO_STAT, "genio.get_filesize", "%s.  errno %d:%s.", path, sys_error(),
                      sys_error_text().c_str());
}

// The target comes first here but second in pl::copy_file, so the two arguments change places on
// the way through.
Code copy_file(Eb& eb, const char* to, const char* from) {
  if (pl::copy_file(from, to)) return 0;
  return report_plain(eb, IO_OPEN_FILE, "genio.copy_file", "%s.  errno==%s.", from, sys_error_text().c_str());
}

Code get_freespace(Eb& eb) {
  std::uint64_t kb = 0;
  if (!pl::disk_free_kb("", &kb))
    return report_plain(eb, IO_STATFS, "genio.get_freespace", "%s", sys_error_text().c_str());
  // The field holds 32 bits, so a larger count is held at 0xFFFFFFFF. A plain cast would turn
  // 0x100000000 KB into 0.
  eb.free_kb = kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kb);
  return 0;
}

// Collects the numbers from lines of the form [n]. Bad entries are reported and the scan goes on,
// so one run shows them all up to the capacity; the code returned is that of the last report.
Code make_nlist(Eb& eb, std::vector<std::uint32_t>* nodes, std::uint16_t* count, const char* path,
                std::size_t capacity) {
  nodes->clear();
  *count = 0;
  std::string text;
  if (!pl::read_text_file(path, text))
    return report_plain(eb, IO_OPEN_FILE, "genio.make_nlist", "%s.  errno==%s.", path, sys_error_text().c_str());
  Code result = 0;
  int line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // The last line may lack its newline. The position then ends up past the text, which stops the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    // Lines are read in pieces of 1024 characters, as the file format allows.
    if (line.size() > 1024) line.resize(1024);
    // The brackets must be the first and last characters. A line such as "[12]" followed by a
    // blank or a carriage return is passed over without a message.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') continue;
    if (nodes->size() >= capacity) {
      result = report_plain(eb, IO_INI_VALUE, "genio.make_nlist", "%s:%d '%s' - Too many nodes (at most %zu).",
                            path, line_no, line.c_str(), capacity);
      break;
    }
    std::uint32_t v = 0;
    const char* after = parse_uint(&v, line.c_str() + 1, "]");
    // Stays 0 for an entry that is no number or is above 65535, and is still stored, so each
    // bracketed line before the capacity stop takes one place. The lines [7], [70000], [7] give 7,
    // 0, 7 and a count of 3, with two reports.
    std::uint32_t stored = 0;
    // parse_uint also accepts the end of the text after the digits, hence the separate test for
    // the bracket.
    if (after == nullptr || *after != ']') {
      result = report_plain(eb, IO_INI_ENTRY, "genio.make_nlist", "%s:%d: '[<node #>]' expected.", path, line_no);
    } else if (v > 65535) {
      result = report_plain(eb, IO_INI_VALUE, "genio.make_nlist", "%s:%d '[%ld]' - Node ID Value too large.", path,
                            line_no, static_cast<long>(v));
    } else {
      bool dup = false;
      for (std::uint32_t n : *nodes) dup = dup || n == v;
      if (dup) {
        result = report_plain(eb, IO_INI_VALUE, "genio.make_nlist", "%s:%d '[%ld]' - Duplicate Node ID Value.",
                              path, line_no, static_cast<long>(v));
      }
      stored = v;
    }
    nodes->push_back(stored);
  }
  *count = static_cast<std::uint16_t>(nodes->size());
  return result;
}

// The counters run parallel to catalogue(), so entry i belongs to the code in row i. The heading
// waits for the first nonzero counter; without errors only the closing empty line is printed. All
// of it needs verbosity 2 or more.
Code print_all_error_counts(Eb& eb) {
  bool first = true;
  for (std::size_t i = 0; i < eb.err_counts.size(); ++i) {
    if (eb.err_counts[i] == 0) continue;
    if (first) {
      print_msg(&eb, 2, "** List of caught errors:");
      print_msg(&eb, 2, "Error Code | Count\n-----------+------");
      first = false;
    }
    print_msg(&eb, 2, "     %04X  | %ld", catalogue()[i].code, static_cast<long>(eb.err_counts[i]));
  }
  print_msg(&eb, 2, "%s", "");
  return 0;
}

}  // namespace dbfix
