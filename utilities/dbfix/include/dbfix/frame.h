// The frame every pass runs in: init (environment block, catalogue, common
// options, scan table), init_open (dictionary, tables, page zero, schema
// tables, the database opened read-only, or for update in fix mode), the
// pass's scans, and end_prog, whose result is the pass status. The block made
// by init belongs to the pass and is destroyed by end_prog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dbfix/env.h"

namespace dbfix {

struct InitOptions {
  bool allow_h = true, allow_d = true, allow_f = true, allow_vb = true, allow_p = true;
  bool scan_all = true;
  std::uint16_t read_buffers = kReadBuffers;
};

Code init(std::unique_ptr<Eb>* peb, int argc, char** argv, const char* syntax, const char* usage,
          const InitOptions& options);
Code init_open(Eb& eb);
// The pass status (0-4) of a pass whose body ended with `status`.
int end_prog(std::unique_ptr<Eb> eb, Code status);

Code parse_default_args(Eb& eb);
Code handle_file_option(Eb& eb, int* index);
Code handle_range_option(Eb& eb, int* index);
Code get_fno_str(Eb& eb, bool* found, int* file, const char* text);
// Parses "-rLIST" into the scan's ranges (at most 20).
Code get_slot_range(Eb& eb, bool* valid, Scan& scan, const char* text);
Code add_scan(Eb& eb, int file);
Code init_scan_tab(Eb& eb);
void print_end_report(Eb& eb);

}  // namespace dbfix
