// The key file checker: the last pass of a check. The other passes read the
// data files only, so a node whose key files are gone or cut short would
// pass them all, and the engine would then refuse it.
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "dbfix/frame.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "dbfix/passes.h"
#include "pl/bytes.h"
#include "pl/fs.h"

namespace dbfix {
namespace {

constexpr const char* kSyntax = "%s -h\n%s -v\n%s [-pi[x]] [-vb#] [-d[#]]";
constexpr std::size_t kPageZeroWords = 12;

std::string syntax_text(const std::string& prog) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kSyntax, prog.c_str(), prog.c_str(), prog.c_str());
  return buf;
}

// One key file: its finding, "" when it is sound.
std::string check_key_file(const FileEnt& fe) {
  pl::DirEntry e{};
  if (!pl::stat_path(fe.name, e)) return "is missing";
  if (e.size == 0) return "is empty";
  if (e.size < kPageZeroWords) return "is " + std::to_string(e.size) + " bytes, shorter than its page zero";
  pl::File f;
  std::uint8_t words[kPageZeroWords] = {};
  std::size_t done = 0;
  if (!f.open(fe.name, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting) ||
      !f.read_at(0, std::as_writable_bytes(std::span(words)), &done) || done != kPageZeroWords)
    return "cannot be read";
  const std::uint32_t next = pl::get_le32(words + 4);
  if (next == 0 || fe.slots_per_page == 0 || fe.page_size == 0) return "has a page zero without a next node";
  // Page zero, then the pages of nodes 1 to next - 1.
  const std::uint64_t pages =
      (static_cast<std::uint64_t>(next) - 1 + fe.slots_per_page - 1) / fe.slots_per_page + 1;
  const std::uint64_t need = pages * fe.page_size;
  if (e.size < need)
    return "is " + std::to_string(e.size) + " bytes, too short for its " + std::to_string(next - 1) + " nodes (" +
           std::to_string(need) + " bytes)";
  return "";
}

}  // namespace

int main_chkkeys(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  const std::string prog = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : "chkkeys";
  const std::string syntax = syntax_text(prog);
  InitOptions options;
  options.allow_f = false;
  Code st = init(&eb, argc, argv, syntax.c_str(), "Key file checking utility", options);
  if (st == 0) st = init_open(*eb);
  int found = 0;
  if (st == 0) {
    print_msg(eb.get(), 0, "** SCANNING KEY FILES");
    for (const FileEnt& fe : eb->file_tab) {
      if (fe.is_data) continue;
      const std::string finding = check_key_file(fe);
      if (finding.empty()) continue;
      ++found;
      print_msg(eb.get(), 1, "*** Key file %s %s.", fe.name.c_str(), finding.c_str());
    }
    print_msg(eb.get(), 0, "* Key files with findings: %d.", found);
  }
  const int pass = end_prog(std::move(eb), st);
  return pass == PASS_OK && found > 0 ? PASS_ERRORS : pass;
}

}  // namespace dbfix
