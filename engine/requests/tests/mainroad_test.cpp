// The main road over the wire, walked by the protocol's Python client and by
// the quick start's meeting script, each against a real kalengd (beside its
// lock manager) on a fresh node.
#include <algorithm>
#include <cstdio>
#include <string>

#include "caldb/security.h"
#include "caldb/status.h"
#include "engine_fixture.h"
#include "protocol/status_text.h"
#include "protocol/kal_requests.h"

#ifdef KAL_PYTHON3
namespace {

class MainRoad : public engtest::Engine {
 protected:
  void SetUp() override {
    engtest::Engine::SetUp();
    kaltest::MakeNode(install_, 1, "01");
    ASSERT_NO_FATAL_FAILURE(StartLockManager());
    WriteIni();
    pid_ = Start();
  }
  void TearDown() override {
    if (pid_ > 0) Stop(pid_);
    engtest::Engine::TearDown();
  }

  // Runs a Python program with the arguments; its output (standard output
  // and error) and its exit status.
  std::string RunPython(const std::string& program, const std::string& args, int* status) {
    // The client finds the contract's map of requests and statuses in the build.
    const std::string command = std::string("PYTHONPATH='") + KAL_PY_CONTRACT + "' '" + KAL_PYTHON3 + "' '" +
                                program + "' " + args + " 2>&1";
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
  ASSERT_NO_FATAL_FAILURE(GivePassWord(1, "Main-road-1"));
  int status = -1;
  const std::string out =
      RunPython(KAL_PY_REQUESTS, std::to_string(port_) + " --main-road --sysop-password Main-road-1", &status);
  EXPECT_EQ(status, 0) << out;
  // Nothing failed in the system, so no record quotes a system error.
  EXPECT_EQ(srvtest::Count(EngLog(), "SYSTEM errno"), 0u);
}

TEST_F(MainRoad, TheQuickStartBooksAMeetingAndPrintsBothAgendas) {
  const std::string agendas =
      "Agenda of Ann Amsel, week of 2027-01-04:\n"
      "  Wed 2027-01-06 10:00-11:00  Planning meeting (with Bo Brandt, Room Orion)\n"
      "      Bring the figures of the last quarter.\n"
      "      Task: Prepare the figures (0% done)\n"
      "  Note for Wed 2027-01-06: Book the projector for the meeting.\n"
      "Agenda of Bo Brandt, week of 2027-01-04:\n"
      "  Wed 2027-01-06 10:00-11:00  Planning meeting (with Ann Amsel, Room Orion)\n"
      "      Bring the figures of the last quarter.\n";
  ASSERT_NO_FATAL_FAILURE(GivePassWord(1, "Quick-start-1"));
  const std::string passwordFile = install_.drive() + "/sysop-password";
  kaltest::WriteFile(passwordFile, "Quick-start-1\n");
  const std::string args = std::to_string(port_) + " --week 2027-01-08 --password-file '" + passwordFile + "'";
  int status = -1;
  std::string out = RunPython(KAL_MEETING_SCRIPT, args, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "created Ann Amsel  item 256 of node 1\n"
            "created Bo Brandt  item 257 of node 1\n"
            "created Room Orion item 258 of node 1\n"
            "Ann Amsel booked \"Planning meeting\" (event 1024) with Bo Brandt in Room Orion\n"
            "Ann Amsel added the task \"Prepare the figures\" to it and a note for its day\n"
            "\n" +
                agendas);
  // A second run finds what the first made and books nothing twice.
  out = RunPython(KAL_MEETING_SCRIPT, args, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "found   Ann Amsel  item 256 of node 1\n"
            "found   Bo Brandt  item 257 of node 1\n"
            "found   Room Orion item 258 of node 1\n"
            "Ann Amsel's \"Planning meeting\" with Bo Brandt in Room Orion is booked already\n"
            "Ann Amsel's task and note for it are there already\n"
            "\n" +
                agendas);
}

// A port nothing listens on, and a wrong password once the operator has one:
// one line that says what failed, never a traceback.
TEST_F(MainRoad, TheQuickStartSaysWhyItCannotGoOn) {
  int status = -1;
  std::string out = RunPython(KAL_MEETING_SCRIPT, "1", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out.rfind("kal-meeting: no engine answers at 127.0.0.1 port 1 (", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

  // The operator's password, set through the pipe by the engine's own user.
  ASSERT_NO_FATAL_FAILURE(GivePassWord(1, "s3cret"));
  const std::string wrong = install_.drive() + "/wrong", right = install_.drive() + "/right";
  kaltest::WriteFile(wrong, "s3cre\n");
  kaltest::WriteFile(right, "s3cret\n");
  out = RunPython(KAL_MEETING_SCRIPT, std::to_string(port_) + " --password-file '" + wrong + "'", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, "kal-meeting: sign-on as SYSOP answered status 78345 CAL_NO_RIGHT: " +
                     std::string(MV_StatusTextFind(EngStatusTexts(), CAL_NO_RIGHT)->sentence) + "\n");
  out = RunPython(KAL_MEETING_SCRIPT, std::to_string(port_) + " --password-file '" + right + "'", &status);
  EXPECT_EQ(status, 0) << out;
  // The refused sign-on is logged, and like the rest of the run quotes no
  // system error: no system call failed.
  const std::string log = EngLog();
  EXPECT_NE(log.find("-> db_SchedBaseOpenForItem: refused for item (1,1) from 127.0.0.1\n"), std::string::npos)
      << log;
  EXPECT_EQ(srvtest::Count(log, "SYSTEM errno"), 0u);
}

// A mix of sessions with the refusals clients meet: a read before signing
// on, a wrong password, a code the engine does not serve, a missing event,
// sessions that end by closing the connection, and one still waiting for its
// next request when the engine stops. Each is logged as its failure, and
// none quotes a system error: no system call failed.
TEST_F(MainRoad, ASessionMixWithRefusalsQuotesNoSystemError) {
  using engtest::Call;
  const KalXItemId sysop{1, 1};
  const kalvor::XEventId missing{5000, 1, 0};
  const KalU8 yes{1};
  const KalU32 zero{0};
  TrHandle idle[2] = {Connect(true), Connect(false)};
  for (TrHandle trh : idle) {
    ASSERT_NE(trh, TR_NULL);
    ASSERT_EQ(engtest::Identify(trh, "kaltest", "1.0"), 0u);
  }
  for (const char* password : {"", "s3cret"}) {
    for (bool tcp : {true, false}) {
      // Without a password the operator signs on only through the pipe.
      if (password[0] == '\0' && tcp) continue;
      SCOPED_TRACE(tcp ? "tcp" : "pipe");
      TrHandle trh = Connect(tcp);
      ASSERT_NE(trh, TR_NULL);
      ASSERT_EQ(engtest::Identify(trh, "kaltest", "1.0"), 0u);
      ASSERT_EQ(engtest::BaseOpen(trh), 0u);
      MV_Status status = 1;
      const auto readMissing = [&] {
        kalvor::EventRec rec{};
        KalU16 n{0};
        KalU32 k{0};
        EXPECT_EQ(Call(trh, REQ_dbEventGetById,
                       {TrPutStruct(I_XEVENTID, &missing), TrPutStruct(I_U8, &yes), TrPutStruct(I_U8, &yes),
                        TrPutStruct(I_U8, &yes)},
                       {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_EVENT, &rec), TrGetStruct(I_U16, &n),
                        TrGetStruct<I_U32>(&k.value)}),
                  0u);
        return status;
      };
      const auto signOn = [&](const char* tried) {
        const KalU32 check{PassWordCheckValueGet(tried)};
        EXPECT_EQ(Call(trh, REQ_dbSchedBaseOpenForItem,
                       {TrPutStruct(I_XITEMID, &sysop), TrPutString(tried), TrPutStruct(I_MODE, &check)},
                       {TrGetStruct<I_ERRCODE>(&status)}),
                  0u);
        return status;
      };
      EXPECT_EQ(readMissing(), CAL_NOT_SIGNED_ON);
      if (password[0] != '\0') {
        EXPECT_EQ(signOn("s3cre"), CAL_NO_RIGHT);
      }
      ASSERT_EQ(signOn(password), 0u);
      EXPECT_EQ(readMissing(), CAL_EVENT_NOT_FOUND);
      if (password[0] == '\0' && !tcp) {
        EXPECT_EQ(Call(trh, REQ_dbItemPassWordChange,
                       {TrPutStruct(I_MODE, &zero), TrPutStruct(I_XITEMID, &sysop), TrPutString(""),
                        TrPutString("s3cret")},
                       {TrGetStruct<I_ERRCODE>(&status)}),
                  0u);
        EXPECT_EQ(status, 0u);
      }
      const TrHeader unknown{REQ_Available3, 0, 0};
      ASSERT_EQ(PutTrRequest(trh, &unknown), 0u);
      TrHeader resp;
      EXPECT_EQ(GetTrResponse(trh, &resp), TR_ABORTED);
      EXPECT_EQ(TrSysClientClose(&trh), 0u);
    }
  }
  Stop(pid_);
  pid_ = 0;
  for (TrHandle& trh : idle) (void)TrSysClientClose(&trh);  // the engine is gone: how it ends does not matter
  const std::string log = EngLog();
  EXPECT_EQ(srvtest::Count(log, "-> server: received SIGTERM\n"), 2u) << log;
  EXPECT_EQ(srvtest::Count(log, "TrExecute: unknown transaction code <0x174>"), 3u) << log;
  EXPECT_EQ(srvtest::Count(log, "refused for item (1,1)"), 2u) << log;
  EXPECT_EQ(srvtest::Count(log, "SYSTEM errno"), 0u) << log;
}

}  // namespace
#endif
