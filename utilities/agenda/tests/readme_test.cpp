// README.md shows the agenda programs' command lines as the programs print
// them, so that a reader never learns an option that is not there.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kaltest/scratch.h"

#include "agenda_run.h"

namespace {

// What the program prints on standard output for -h.
std::string HelpOf(const std::string& program) {
  std::string out;
  EXPECT_EQ(RunCommand("'" + program + "' -h", &out), 0) << program;
  return out;
}

// The text as an indented block of Markdown: four blanks before each line.
std::string Indented(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    out += (line == "\n" ? "" : "    ") + line;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(Readme, ShowsEachAgendaProgramsHelpAsTheProgramPrintsIt) {
  // The programs find an installation before anything else.
  kaltest::ScratchInstall install;
  const std::string readme = kaltest::ReadFile(std::string(KAL_SOURCE_DIR) + "/README.md");
  for (const std::string program : {KALCPOUTU_PATH, KALCPINU_PATH, KALCPOUTR_PATH, KALCPINR_PATH, KALRMOLD_PATH}) {
    const std::string help = HelpOf(program);
    ASSERT_EQ(help.rfind("usage: ", 0), 0u) << program << " -h printed:\n" << help;
    EXPECT_NE(readme.find("\n" + Indented(help) + "\n"), std::string::npos)
        << "README.md does not show, as an indented block, what " << program << " -h prints:\n"
        << help;
  }
}

}  // namespace
