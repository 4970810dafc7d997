/*
 * Puts a calendar engine on a node that was damaged, mended and checked, for tests to reach
 * through the client library. The constructor does the work through Impl::Up: the chosen mend runs
 * on a temporary node, a check must pass, the node's directory is copied into the engine's
 * installation, then the lock manager and the engine start. The destructor stops the engine and
 * tears the fixture down.
 */
#include "mended_engine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbfixtest/damage.h"
#include "engine_fixture.h"
#include "pass_run.h"
#include "pl/net.h"

namespace dbfixtest {
namespace {

namespace fs = std::filesystem;

// A broken set chain and a wrong count, mended by a fix run.
void FixBrokenSets(DamagedNode& node) {
  node.BreakSetChain();
  node.WrongCount();
  const FixRun fix = Kaldbfix(node, {"-f", "-y", "-p", "-n", "7"});
  EXPECT_TRUE(Has(fix.out, "chkset  complete:  Sets.................  FIXED\n")) << fix.out;
  EXPECT_TRUE(Has(fix.log, "Keys rebuilt")) << fix.log;
}

}  // namespace

void MendedEngine::FixAndCompact(DamagedNode& node) {
  const int instances = static_cast<int>(dbfix::dba_file(node.OrphanInstances()));
  const FixRun fix = Kaldbfix(node, {"-f", "-y", "-p", "-n", "7"});
  EXPECT_TRUE(Has(fix.out, "chkset  complete:  Sets.................  FIXED\n")) << fix.out;
  const PassRun compact = RunPass(node, dbfix::main_dbdef, {"dbdef", "-f", "-ofs", "-pix"});
  EXPECT_EQ(compact.status, dbfix::PASS_FIXED) << compact.out;
  // Four live records now fill slots 1 to 4, so the next slot is 5.
  EXPECT_EQ(node.Page0Word(instances, 1), 5u) << "next slot of the instance file";
  const FixRun keys = Kaldbfix(node, {"-k", "-n", "7"});
  EXPECT_EQ(keys.exit, dbfix::kExitOk) << keys.out;
}

void MendedEngine::FixTails(DamagedNode& node) {
  for (const char* name : {"system.dat", "hostnode.dat"}) {
    // Append mode leaves the existing pages alone, and the stream closes at the end of each turn,
    // so the extra bytes are written before the fix run starts.
    std::ofstream f(node.native_perm() + "/" + name, std::ios::binary | std::ios::app);
    f << std::string(5000, 'Z');
  }
  const FixRun fix = Kaldbfix(node, {"-f", "-y", "-p", "-n", "7"});
  EXPECT_EQ(fix.exit, dbfix::kExitOk) << fix.out << fix.log;
  EXPECT_TRUE(Has(fix.out, "chkf    complete:  File sizes...........  FIXED\n")) << fix.out;
  EXPECT_TRUE(Has(fix.log, "Keys rebuilt")) << fix.log;
}

struct MendedEngine::Impl : engtest::Engine {
  void TestBody() override {}
  void Up(const Mend& mend) {
    engtest::Engine::SetUp();
    const std::string nodeDir = "/users/kalvor/db/nodes/N1";
    {
      // The node's installation is the current one while it lives.
      DamagedNode node;
      // Must come before the mend, whose fix run goes on to the key rebuild and finds the program
      // through this setting.
      UseKeyBuild(node);
      (mend ? mend : FixBrokenSets)(node);
      const FixRun check = Kaldbfix(node, {"-c", "-p", "-n", "7"});
      ASSERT_EQ(check.exit, dbfix::kExitOk) << check.out << check.log;
      EXPECT_TRUE(Has(check.out, "chkset  complete:  Sets.................  OK\n")) << check.out;

      std::error_code ec;
      fs::create_directories(fs::path(install_.drive() + nodeDir).parent_path());
      // Creates the N1 directory itself, so only its parent is made above; a failure lands in ec
      // instead of throwing.
      fs::copy(node.install().drive() + nodeDir, install_.drive() + nodeDir, fs::copy_options::recursive, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    ASSERT_NO_FATAL_FAILURE(StartLockManager());
    WriteIni("", "[7]\nname = N1\nversion = A.02.50\n");
    // The client comes through the local pipe as the engine's own user, the
    // one way in for the items of a node made without passwords.
    std::string host;
    ASSERT_TRUE(pl::host_name(host));
    kaltest::WriteFile(install_.drive() + MendedEngine::kIni,
                       std::string("[") + MendedEngine::kSection + "]\nservice = kaleng\nhost = " + host +
                           "\ntmp_dir = /users/kalvor/tmp\nsocketfile = kaleng.sck\ntr_timeout = 30\n"
                           "errlog = FALSE\nso_force_af_inet = FALSE\n");
    pid_ = Start();
  }
  void Down() {
    // The pid is still 0 when Up returned early, so there is no engine to stop, but the fixture is
    // torn down all the same.
    if (pid_ > 0) Stop(pid_);
    engtest::Engine::TearDown();
  }
  std::string EngineLog() const { return EngLog(); }
  std::int32_t pid_ = 0;
};

// A failed ASSERT only returns from Up and the constructor still completes, so a test checks
// HasFatalFailure before using the engine.
MendedEngine::MendedEngine(const Mend& mend) : impl_(std::make_unique<Impl>()) { impl_->Up(mend); }
MendedEngine::~MendedEngine() { impl_->Down(); }
std::string MendedEngine::Log() const { return impl_->EngineLog(); }

}  // namespace dbfixtest
