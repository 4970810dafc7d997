// Running the passes in the tests: a pass entry in the node's perm
// directory with its standard output captured, the record-level passes in
// the driver's order, and the search of a report for a catalogue text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/frame.h"
#include "dbfix/passes.h"
#include "dbfixtest/damage.h"
#include "pl/fs.h"

namespace dbfixtest {

struct PassRun {
  int status = -1;
  std::string out;
};

inline PassRun RunPass(const DamagedNode& node, int (*entry)(int, char**), std::vector<std::string> args) {
  const std::filesystem::path old = std::filesystem::current_path();
  EXPECT_TRUE(pl::change_dir(node.perm()));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  PassRun r;
  r.status = entry(static_cast<int>(args.size()), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
  return r;
}

inline bool Has(const std::string& out, const std::string& text) {
  static const std::regex continuation("\n +");
  return std::regex_replace(out, continuation, " ").find(text) != std::string::npos;
}

inline std::string TextOf(dbfix::Code code) {
  for (std::uint16_t i = 0; i < dbfix::kCatalogueSize; ++i)
    if (dbfix::catalogue()[i].code == code) return dbfix::catalogue()[i].text;
  return "?";
}

struct Pass {
  int (*entry)(int, char**);
  const char* prog;
};
inline const Pass kAll[] = {{dbfix::main_chkrec, "chkrec"},
                            {dbfix::main_chkset, "chkset"},
                            {dbfix::main_chkbin, "chkbin"},
                            {dbfix::main_chkdch, "chkdch"}};

// Every pass of the record level, in the driver's order; the joined output.
inline PassRun RunAll(const DamagedNode& node, bool fix) {
  PassRun all;
  all.status = 0;
  for (const Pass& p : kAll) {
    std::vector<std::string> args = {p.prog, "-pix"};
    if (fix) args.push_back("-f");
    const PassRun r = RunPass(node, p.entry, args);
    all.out += r.out;
    all.status = std::max(all.status, r.status);
  }
  return all;
}

// Changes the node through the utility's own primitives, in fix mode: the
// body gets the pass's environment with the database open for update.
template <typename Body>
void Edit(const DamagedNode& node, Body&& body) {
  const std::filesystem::path old = std::filesystem::current_path();
  ASSERT_TRUE(pl::change_dir(node.perm()));
  std::unique_ptr<dbfix::Eb> eb;
  char prog[] = "edit", fix[] = "-f";
  char* argv[] = {prog, fix, nullptr};
  testing::internal::CaptureStdout();
  ASSERT_EQ(dbfix::init(&eb, 2, argv, "", "", dbfix::InitOptions{}), 0u);
  ASSERT_EQ(dbfix::init_open(*eb), 0u);
  body(*eb);
  dbfix::end_prog(std::move(eb), 0);
  testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
}

}  // namespace dbfixtest
