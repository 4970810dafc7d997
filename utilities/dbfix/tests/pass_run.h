// Running the passes in the tests: a pass entry in the node's perm
// directory with its standard output captured, the record-level passes in
// the driver's order, the search of a report for a catalogue text, and the
// whole of kaldbfix with the real passes and key rebuild.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dbfix/dbio.h"
#include "dbfix/driver.h"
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

// The node's installation runs the key rebuild program of the suite, named
// by the setting in "kalvor.ini".
inline void UseKeyBuild(const DamagedNode& node) {
  const std::string tools = node.install().drive() + "/users/kalvor/tools";
  std::filesystem::create_directories(tools);
  std::filesystem::copy_file(KAL_KEYBUILD_PROGRAM, tools + "/keybuild",
                             std::filesystem::copy_options::overwrite_existing);
  kaltest::WriteFile(node.install().drive() + "/users/kalvor/misc/kalvor.ini",
                     "[7]\nname=N1\nversion=A.02.50\n[kaldbfix]\nkeybuild=/users/kalvor/tools/keybuild\n");
}

struct FixRun {
  int exit = -1;
  std::string out, log;
};

// kaldbfix with the real passes on a scratch installation, whose services
// are down; its console and its log.
inline FixRun Kaldbfix(const kaltest::ScratchInstall& install, std::vector<std::string> args) {
  const std::filesystem::path old = std::filesystem::current_path();
  args.insert(args.begin(), "kaldbfix");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  FixRun r;
  r.exit = dbfix::kaldbfix_main(static_cast<int>(args.size()), argv.data(), dbfix::default_passes(), nullptr,
                                [] { return 0; });
  (void)testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
  r.log = kaltest::ReadFile(install.drive() + "/users/kalvor/log/dbfix.log");
  return r;
}

inline FixRun Kaldbfix(const DamagedNode& node, std::vector<std::string> args) {
  return Kaldbfix(node.install(), std::move(args));
}

}  // namespace dbfixtest
