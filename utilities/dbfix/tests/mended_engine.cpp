#include "mended_engine.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "dbfix/driver.h"
#include "dbfixtest/damage.h"
#include "engine_fixture.h"

namespace dbfixtest {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The node's own installation has no engine: nothing to wait for.
int ServicesDown() { return 0; }

struct FixRun {
  int exit = -1;
  std::string out, log;
};

FixRun Kaldbfix(const DamagedNode& node, std::vector<std::string> args) {
  const fs::path old = fs::current_path();
  args.insert(args.begin(), "kaldbfix");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  FixRun r;
  r.exit = dbfix::kaldbfix_main(static_cast<int>(args.size()), argv.data(), dbfix::default_passes(), nullptr,
                                ServicesDown);
  (void)testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  fs::current_path(old);
  r.log = kaltest::ReadFile(node.install().drive() + "/users/kalvor/log/dbfix.log");
  return r;
}

}  // namespace

struct MendedEngine::Impl : engtest::Engine {
  void TestBody() override {}
  void Up() {
    engtest::Engine::SetUp();
    const std::string nodeDir = "/users/kalvor/db/nodes/N1";
    {
      // The node's installation is the current one while it lives.
      DamagedNode node;
      node.BreakSetChain();
      node.WrongCount();
      // The suite has no key rebuild program of its own; the stand-in puts
      // back the keys the damage left alone, which the mended set pointers
      // and counts do not reach.
      const std::string keys = node.install().root() + "/keys";
      fs::create_directories(keys);
      for (const auto& e : fs::directory_iterator(node.native_perm()))
        if (e.path().extension() == ".key") fs::copy_file(e.path(), keys / e.path().filename());
      const std::string bin = node.install().drive() + "/users/kalvor/bin";
      fs::create_directories(bin);
      kaltest::WriteFile(bin + "/keybuild", "#!/bin/sh\ncp '" + keys + "'/*.key '" + node.native_perm() + "'/\n");
      fs::permissions(bin + "/keybuild", fs::perms::owner_all);

      const FixRun fix = Kaldbfix(node, {"-f", "-y", "-p", "-n", "7"});
      EXPECT_TRUE(Has(fix.out, "chkset  complete:  Sets.................  FIXED\n")) << fix.out;
      EXPECT_TRUE(Has(fix.log, "Keys rebuilt")) << fix.log;
      const FixRun check = Kaldbfix(node, {"-c", "-p", "-n", "7"});
      ASSERT_EQ(check.exit, dbfix::kExitOk) << check.out << check.log;
      EXPECT_TRUE(Has(check.out, "chkset  complete:  Sets.................  OK\n")) << check.out;

      std::error_code ec;
      fs::create_directories(fs::path(install_.drive() + nodeDir).parent_path());
      fs::copy(node.install().drive() + nodeDir, install_.drive() + nodeDir, fs::copy_options::recursive, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    ASSERT_NO_FATAL_FAILURE(StartLockManager());
    WriteIni("", "[7]\nname = N1\nversion = A.02.50\n");
    WriteClientSection(MendedEngine::kIni);
    pid_ = Start();
  }
  void Down() {
    if (pid_ > 0) Stop(pid_);
    engtest::Engine::TearDown();
  }
  std::string EngineLog() const { return EngLog(); }
  std::int32_t pid_ = 0;
};

MendedEngine::MendedEngine() : impl_(std::make_unique<Impl>()) { impl_->Up(); }
MendedEngine::~MendedEngine() { impl_->Down(); }
std::string MendedEngine::Log() const { return impl_->EngineLog(); }

}  // namespace dbfixtest
