/*
 * Keeps an engine running for one object's lifetime by driving a gtest fixture by hand:
 * construction prepares node and ini, then starts it; destruction stops it.
 */
#include "engine_run.h"

#include "engine_fixture.h"

namespace clienttest {

struct EngineRun::Impl : engtest::Engine {
  // Only makes the fixture instantiable; gtest never runs it.
  void TestBody() override {}
  void Up() {
    engtest::Engine::SetUp();
    kaltest::MakeNode(install_, 1, "01");
    ASSERT_NO_FATAL_FAILURE(StartLockManager());
    WriteIni(std::string("synch_guard = ") + EngineRun::kSynchGuard + "\n");
    // Through the pipe, where the library's users sign on without passwords.
    ASSERT_NO_FATAL_FAILURE(WriteClientSection(EngineRun::kIni, "CLT", true));
    pid_ = Start();
  }
  void Down() {
    // Still 0 when a failed assertion made Up return before Start.
    if (pid_ > 0) Stop(pid_);
    engtest::Engine::TearDown();
  }
  std::string DriveDir() const { return install_.drive(); }
  std::string EngineLog() const { return EngLog(); }
  std::int32_t pid_ = 0;
};

// Fatal assertions need a void function, hence Up.
EngineRun::EngineRun() : impl_(std::make_unique<Impl>()) { impl_->Up(); }
EngineRun::~EngineRun() { impl_->Down(); }
std::string EngineRun::Drive() const { return impl_->DriveDir(); }
std::string EngineRun::Log() const { return impl_->EngineLog(); }

}  // namespace clienttest
