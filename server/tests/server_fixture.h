// Scaffolding of the tests that run daemons as processes: a scratch
// installation whose registry names the drive, programs copied into its bin
// directory under the names they serve as, a services file with free
// loopback ports, the control words, and clients of the frame.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ntsys.h"
#include "kaltest/ports.h"
#include "kaltest/scratch.h"
#include "pl/clock.h"
#include "pl/net.h"
#include "pl/process.h"
#include "pl/registry.h"
#include "pl/scm.h"
#include "server/trsys.h"

namespace srvtest {

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Services outlive the control word that started them; they are reaped here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey), 0u);
    ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                    install_.drive()),
              0u);
    std::filesystem::create_directories(install_.drive() + "/log");
    std::filesystem::create_directories(install_.root() + "/bin");
  }
  void TearDown() override {
    for (std::int32_t pid : started_) {
      ::kill(pid, SIGKILL);
      (void)pl::wait_process(pid, 10000, nullptr);
    }
  }

  // Copies program into bin under name and gives the service name a port.
  std::uint16_t AddProgram(const std::string& program, const std::string& name) {
    std::filesystem::copy_file(program, Program(name), std::filesystem::copy_options::overwrite_existing);
    return AddService(name);
  }
  std::uint16_t AddService(const std::string& name) {
    const std::uint16_t port = kaltest::FreePort();
    EXPECT_NE(port, 0);
    services_ += name + "\t" + std::to_string(port) + "/tcp\n";
    kaltest::WriteFile(install_.drive() + "/etc/services", services_);
    return port;
  }
  std::string Program(const std::string& name) const { return install_.root() + "/bin/" + name; }

  // Starts the program directly, outside the control manager; it is killed
  // at the end of the test unless it ended.
  std::int32_t StartDirect(const std::string& name, std::vector<std::string> args = {}) {
    args.insert(args.begin(), Program(name));
    const std::int32_t pid = pl::spawn(Program(name), args, {});
    EXPECT_GT(pid, 0);
    started_.push_back(pid);
    return pid;
  }

  // Runs one control word as an administrator would.
  int Word(const std::string& name, const std::string& word) {
    const std::int32_t pid = pl::spawn(Program(name), {Program(name), word}, {});
    EXPECT_GT(pid, 0);
    int code = -1;
    EXPECT_EQ(pl::wait_process(pid, 60000, &code), pl::ProcessWait::kExited);
    return code;
  }

  // The process of a service once it reports running.
  std::int32_t WaitRunning(const std::string& name) {
    for (int i = 0; i < 3000; ++i) {
      pl::scm::Status s;
      if (pl::scm::query_status(name, s) == 0 && s.state == pl::scm::State::kRunning) {
        started_.push_back(static_cast<std::int32_t>(s.process_id));
        return static_cast<std::int32_t>(s.process_id);
      }
      pl::sleep_ms(10);
    }
    pl::scm::Status s;
    const std::uint32_t err = pl::scm::query_status(name, s);
    ADD_FAILURE() << name << " does not run: query " << err << " state " << static_cast<int>(s.state) << " pid "
                  << s.process_id << "\n"
                  << kaltest::ReadFile(install_.drive() + "/log/" + name + ".log");
    return -1;
  }

  // Waits until the file holds text (a daemon logs when it is ready).
  bool WaitLogged(const std::string& file, const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
      if (kaltest::ReadFile(file).find(text) != std::string::npos) return true;
      pl::sleep_ms(10);
    }
    return false;
  }

  // The process ends by itself within the frame's 10 seconds, exit code 0.
  void ExpectEnds(std::int32_t pid) {
    int code = -1;
    EXPECT_EQ(pl::wait_process(pid, 10000, &code), pl::ProcessWait::kExited);
    EXPECT_EQ(code, 0);
    std::erase(started_, pid);
  }

  std::string Log(const std::string& file) const { return kaltest::ReadFile(install_.drive() + file); }

  kaltest::ScratchInstall install_;
  std::string services_;
  std::vector<std::int32_t> started_;
};

// A client of the frame: TCP on loopback, or this machine's pipe.
inline TrSysClientParams ClientParams(const char* service, const char* socketFile, bool tcp) {
  TrSysClientParams p;
  if (tcp) {
    std::strcpy(p.hostName, "127.0.0.1");
  } else {
    std::string self;
    (void)pl::host_name(self);
    std::strncpy(p.hostName, self.c_str(), sizeof p.hostName - 1);
  }
  p.serviceName = service;
  p.socketFile = socketFile;
  p.params.send_timeout = 10;
  p.params.recv_timeout = 10;
  p.params.min_blocksiz = 1024;
  p.params.max_blocksiz = 32768;
  p.params.def_blocksiz = 16384;
  p.sockOpts.maxbuf = 32767;
  p.sockOpts.minbuf = 512;
  p.sockOpts.so_linger = 1;
  p.sockOpts.so_force_af_inet = tcp ? 1 : 0;
  return p;
}

// Request 300 with text; the data of the answer, or a failure note.
inline std::string Echo(TrHandle trh, const std::string& text) {
  const TrHeader req{300, 0, static_cast<std::uint32_t>(text.size())};
  if (PutTrRequest(trh, &req) != 0) return "(request failed)";
  if (!text.empty() && PutTrData(trh, text.data(), static_cast<std::uint32_t>(text.size())) != 0)
    return "(data failed)";
  TrHeader resp;
  if (MV_Status st = GetTrResponse(trh, &resp); st != 0) return "(response failed " + std::to_string(st) + ")";
  std::string out(resp.datsiz, '\0');
  std::uint32_t len = resp.datsiz;
  if (len > 0 && GetTrData(trh, out.data(), &len) != 0) return "(answer failed)";
  return out;
}

}  // namespace srvtest
