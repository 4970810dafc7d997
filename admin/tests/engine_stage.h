// The stage of the dialogs that run against a real node: a scratch
// installation with node 1, its lock manager and engine installed as
// services, the program's dialogs played by the test. A test that starts
// the services with StartAndSignIn has them stopped again at its end.
#pragma once

#include <string>

#include "adm_fixture.h"
#include "admin/app.h"
#include "dialog_fixture.h"
#include "nodeadm/admclient.h"
#include "nodeadm/services.h"
#include "pl/clock.h"

namespace dlgtest {

class EngineStage : public admtest::NodeInstallation, public DialogStage {
 protected:
  void SetUp() override {
    NodeInstallation::SetUp();
    if (HasFatalFailure()) return;
    Begin();
    Prepare();
    for (int row : {0, 1}) ASSERT_EQ(nt_Kalctrl(row, kAdmInstall), 0u) << row;
  }
  void TearDown() override {
    if (admin::theApp().m_session != nullptr) (void)admin::theApp().SignOut();
    if (started_)
      for (int row : {1, 0}) (void)nt_Kalctrl(row, kAdmStop);
    End();
    NodeInstallation::TearDown();
  }

  // What a test puts in place before the services are installed.
  virtual void Prepare() {}

  // Starts the lock manager and the engine and signs the program in to the
  // node as its system operator.
  void StartAndSignIn() {
    started_ = true;
    for (int row : {0, 1}) ASSERT_EQ(nt_Kalctrl(row, kAdmStart), 0u) << row;
    ASSERT_EQ(WaitState("kalengd", pl::scm::State::kRunning), pl::scm::State::kRunning);
    BaseAccess* session = nullptr;
    MV_Status st = 1;
    // The engine may take a moment to listen.
    for (int i = 0; i < 1000 && st != 0; ++i) {
      st = adm_functions.ansi_NodeOpen("127.0.0.1", "1", SysopPassWord().c_str(), &session);
      if (st != 0) pl::sleep_ms(20);
    }
    ASSERT_EQ(st, 0u);
    admin::theApp().m_session = session;
  }

 private:
  bool started_ = false;
};

// The stage with the services started and the program signed in.
class SignedInStage : public EngineStage {
 protected:
  void SetUp() override {
    EngineStage::SetUp();
    if (HasFatalFailure()) return;
    StartAndSignIn();
  }
};

}  // namespace dlgtest
