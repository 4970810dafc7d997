// What node administration's programs tell a person: every status of the
// library by name and sentence, and kalnewnode's own lines when its log
// cannot be written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "adm_fixture.h"
#include "nodeadm/settings.h"
#include "nodeadm/status.h"
#include "nodeadm/status_text.h"
#include "protocol/eng_status.h"

namespace {

TEST(AdmStatusTexts, NameTheStatusAndSayWhatItMeans) {
  const std::pair<MV_Status, const char*> cases[] = {
      {ADM_SERVICES_UP,
       "status 92699 ADM_SERVICES_UP: the suite's services are running: stop them first, then try again"},
      {ADM_CHDIR_FAILED,
       "status 92693 ADM_CHDIR_FAILED: the template node db/nodes/Zezeri of the installation is missing or not a "
       "directory"},
      {ADM_DB_FAILED, "status 2 ADM_DB_FAILED: a call of the record database failed"},
      {ADM_ROW_OUT_OF_RANGE, "status 131073 ADM_ROW_OUT_OF_RANGE: the row lies outside the service table"},
      {SETTING_NO_GROUP, "status 82461 SETTING_NO_GROUP: no group has that name"},
      {12345, "status 12345"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(AdmStatusText(status), text);
  // The client's tables still answer for what the engine says.
  EXPECT_NE(AdmStatusText(CAL_NO_RIGHT), "status 78345");
}

// A status added to a header without a row would be shown as a bare number.
TEST(AdmStatusTexts, HoldEveryStatusOfTheLibrarysHeaders) {
  const std::filesystem::path include = std::filesystem::path(__FILE__).parent_path() / "../include/nodeadm";
  const std::regex name(R"(^\s*((ADM|SETTING)_[A-Z0-9_]+) = )");
  int seen = 0;
  for (const char* header : {"status.h", "settings.h"}) {
    std::ifstream in(include / header);
    ASSERT_TRUE(in) << header;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, name)) continue;
      ++seen;
      bool found = false;
      for (const MV_StatusText& row : AdmStatusTexts()) found = found || m[1] == row.name;
      EXPECT_TRUE(found) << m[1] << " of " << header;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(seen), AdmStatusTexts().size());
}

using NewNodeProgram = admtest::Installation;

// kalnewnode against a log directory it cannot write to: it says so once,
// goes on, and names the failure that stops it. The failure is the missing
// template, or, while another installation's services run on this machine,
// the services that must be stopped first.
TEST_F(NewNodeProgram, SaysOnceThatItCannotLogAndNamesTheFailure) {
  std::string ini = Read(kKalvorIni);
  kaltest::WriteFile(Native(kKalvorIni), ini.replace(ini.find("errlog = FALSE"), 14, "errlog = TRUE"));
  std::filesystem::remove_all(Native("/users/kalvor/log"));
  kaltest::WriteFile(Native("/users/kalvor/log"), "a file where the log directory should be\n");
  std::filesystem::rename(Native("/users/kalvor/db/nodes/Zezeri"), Native("/users/kalvor/db/Z"));
  std::FILE* out = ::popen((std::string(KAL_NEWNODE_PROGRAM) + " 2 2>&1").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  const int status = ::pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string log_line =
      "kalnewnode: cannot write the log /users/kalvor/log/kalnewnode.log (status 92680 ADM_CREATE_FILE_FAILED: "
      "the file cannot be created or written); going on without it\n";
  const std::string no_template =
      "kalnewnode: node 2 not created: status 92693 ADM_CHDIR_FAILED: the template node db/nodes/Zezeri of the "
      "installation is missing or not a directory\n";
  const std::string services_up =
      "kalnewnode: node 2 not created: status 92699 ADM_SERVICES_UP: the suite's services are running: stop them "
      "first, then try again\n";
  EXPECT_TRUE(text == log_line + no_template || text == log_line + services_up) << text;
  EXPECT_FALSE(Exists("/users/kalvor/db/nodes/N1"));
}

}  // namespace
