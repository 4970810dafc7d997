// A real engine for the agenda programs' tests: the client tests' engine
// with the section the programs read ("UTL" of kalvor.ini, reaching the
// engine through the local pipe by this machine's name) and an empty
// "user.ini", so that new users take the built-in settings.
#pragma once

#include <string>

#include "client_fixture.h"
#include "kaltest/scratch.h"
#include "pl/net.h"

class AgendaEngine : public clienttest::ClientEngine {
 protected:
  void SetUp() override {
    ClientEngine::SetUp();
    if (HasFatalFailure()) return;
    std::string host;
    ASSERT_TRUE(pl::host_name(host));
    const std::string ini = run_->Drive() + "/users/kalvor/misc/kalvor.ini";
    kaltest::WriteFile(ini, kaltest::ReadFile(ini) + "[UTL]\nservice = kaleng\nhost = " + host +
                                "\ntmp_dir = /users/kalvor/tmp\nsocketfile = kaleng.sck\ntr_timeout = 30\n");
    kaltest::WriteFile(run_->Drive() + "/users/kalvor/misc/user.ini", "[GEN]\n");
  }
};
