// The main road over the wire, walked by the protocol's Python client and by
// the quick start's meeting script, each against a real kalengd (beside its
// lock manager) on a fresh node.
#include <cstdio>
#include <string>

#include "engine_fixture.h"

#ifdef KAL_PYTHON3
namespace {

class MainRoad : public engtest::Engine {
 protected:
  void SetUp() override {
    engtest::Engine::SetUp();
    kaltest::MakeNode(install_, 1, "01");
    const std::int32_t lockd = pl::spawn(KALLCKD_PATH, {KALLCKD_PATH}, {});
    ASSERT_GT(lockd, 0);
    started_.push_back(lockd);
    pl::sleep_ms(300);
    WriteIni();
    pid_ = Start();
  }
  void TearDown() override {
    Stop(pid_);
    engtest::Engine::TearDown();
  }

  // Runs a Python program with the arguments; its output (standard output
  // and error) and its exit status.
  std::string RunPython(const std::string& program, const std::string& args, int* status) {
    const std::string command = std::string("'") + KAL_PYTHON3 + "' '" + program + "' " + args + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr) {
      *status = -1;
      return out;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    *status = ::pclose(p);
    return out;
  }

  std::int32_t pid_ = 0;
};

TEST_F(MainRoad, ThePythonClientWalksItOnAFreshNode) {
  int status = -1;
  const std::string out = RunPython(KAL_PY_REQUESTS, std::to_string(port_) + " --main-road", &status);
  EXPECT_EQ(status, 0) << out;
}

TEST_F(MainRoad, TheQuickStartBooksAMeetingAndPrintsBothAgendas) {
  int status = -1;
  const std::string out = RunPython(KAL_MEETING_SCRIPT, std::to_string(port_) + " --week 2027-01-08", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "created Ann Amsel  item 256 of node 1\n"
            "created Bo Brandt  item 257 of node 1\n"
            "created Room Orion item 258 of node 1\n"
            "Ann Amsel booked \"Planning meeting\" (event 1024) with Bo Brandt in Room Orion\n"
            "\n"
            "Agenda of Ann Amsel, week of 2027-01-04:\n"
            "  Wed 2027-01-06 10:00-11:00  Planning meeting (with Bo Brandt, Room Orion)\n"
            "      Bring the figures of the last quarter.\n"
            "Agenda of Bo Brandt, week of 2027-01-04:\n"
            "  Wed 2027-01-06 10:00-11:00  Planning meeting (with Ann Amsel, Room Orion)\n"
            "      Bring the figures of the last quarter.\n");
}

}  // namespace
#endif
