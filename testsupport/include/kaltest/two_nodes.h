// Two nodes on two installations of this machine, as scripts/demo-two-nodes
// makes them: drive A with node 1 and drive B with node 2, each with its
// registry, services file, lock manager, engine and node connection daemon,
// each node holding the other's remote-node record (access method 2), each
// daemon pooling connections to the other drive's engine over loopback
// TCP; with kWithZwsd also each drive's kalzwsd, which carries the node's
// queued changes to the other node (without it a test carries them itself
// with the RNC_ calls, and no daemon races it). The object brings both up in
// a scratch directory on free ports and
// stops them (scripts/demo-two-nodes --down) when it goes; every process is
// one the script started, listed in the directory's "pids". Bringing up
// blocks for the few seconds the programs take to start.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kaltest/ports.h"
#include "kaltest/scratch.h"

namespace kaltest {

class TwoNodes {
 public:
  enum Side { kA = 0, kB = 1 };

  struct Node {
    std::string drive;     // the installation drive
    std::string registry;  // what KALVOR_REGISTRY names for its programs
    std::uint16_t port = 0;
    std::uint16_t node = 0;
  };

  enum Zwsd { kWithoutZwsd, kWithZwsd };

  // repo: the source tree (for the script); build: the build directory with
  // the programs; noreqsleep: the seconds kalzwsd sleeps after a pass that
  // found nothing to carry.
  TwoNodes(const std::string& repo, const std::string& build, Zwsd zwsd = kWithoutZwsd, unsigned noreqsleep = 1)
      : repo_(repo), build_(build), zwsd_(zwsd), noreqsleep_(noreqsleep) {
    for (const Side s : {kA, kB}) {
      Node& n = nodes_[s];
      const std::string side = s == kA ? "a" : "b";
      n.drive = dir_ / (side + "/drive");
      n.registry = dir_ / (side + "/registry");
      n.node = s == kA ? 1 : 2;
    }
    // Each node's node connection daemon serves on the port after its
    // engine's: both are kept from other tests until this one ends.
    for (const Side s : {kA, kB}) nodes_[s].port = FreePorts(2);
    up_ = Script("--up") == 0;
  }
  ~TwoNodes() { (void)Script("--down"); }
  TwoNodes(const TwoNodes&) = delete;
  TwoNodes& operator=(const TwoNodes&) = delete;

  // Whether both nodes came up with their pools connected; the script's
  // output says what failed.
  bool up() const { return up_; }
  const std::string& output() const { return output_; }
  const Node& node(Side s) const { return nodes_[s]; }
  std::string dir() const { return dir_.str(); }

  // The password node creation gave an operator ("sysop" or "zwsop").
  std::string Password(Side s, const char* op) const {
    std::string line;
    std::ifstream in(nodes_[s].drive + "/users/kalvor/misc/" + op + "-password." + std::to_string(nodes_[s].node));
    std::getline(in, line);
    return line;
  }
  std::string Log(Side s, const char* name) const {
    return ReadFile(nodes_[s].drive + "/users/kalvor/log/" + name);
  }

  // Ends the side's engine with SIGTERM and waits until it has gone.
  bool StopEngine(Side s) { return Stop(s, "kalengd"); }
  // The same for the side's node connection daemon.
  bool StopDaemon(Side s) { return Stop(s, "kalsncd"); }
  // The side's kalzwsd ended at once with SIGKILL, as by a crash.
  bool KillZwsd(Side s) { return Stop(s, "kalzwsd", SIGKILL); }
  // Starts the side's kalzwsd again (listed in "pids") and waits until its
  // log has grown.
  bool StartZwsd(Side s) {
    const Node& n = nodes_[s];
    const std::string side = s == kA ? "a" : "b";
    const std::string log = n.drive + "/users/kalvor/log/zws.log";
    const std::size_t from = ReadFile(log).size();
    const std::string command = "KALVOR_REGISTRY='" + n.registry + "' setsid '" + build_ +
                                "/daemons/mail/kalzwsd' >>'" + dir_ / (side + "/kalzwsd.out") +
                                "' 2>&1 </dev/null & echo kalzwsd." + side + " $! >>'" + dir_ / "pids" + "'";
    if (std::system(command.c_str()) != 0) return false;
    for (int i = 0; i < 600; ++i) {
      if (ReadFile(log).size() > from) return true;
      ::usleep(25000);
    }
    return false;
  }
  // Stops every program of both drives (scripts/demo-two-nodes --down), as
  // a consistency walk of the node files needs; the object stops nothing
  // more when it goes.
  bool Down() { return Script("--down") == 0; }

  // Starts the side's engine again as the script does (listed in "pids",
  // so that the script stops it too) and waits until it takes connections.
  bool StartEngine(Side s) {
    const Node& n = nodes_[s];
    const std::string side = s == kA ? "a" : "b";
    const std::string log = n.drive + "/users/kalvor/log/eng.log";
    const std::size_t from = ReadFile(log).size();
    const std::string command = "KALVOR_REGISTRY='" + n.registry + "' setsid '" + build_ +
                                "/engine/requests/kalengd' >>'" + dir_ / (side + "/kalengd.out") +
                                "' 2>&1 </dev/null & echo kalengd." + side + " $! >>'" + dir_ / "pids" + "'";
    if (std::system(command.c_str()) != 0) return false;
    for (int i = 0; i < 600; ++i) {
      if (ReadFile(log).find("DAEMON: READY TO ACCEPT", from) != std::string::npos) return true;
      ::usleep(25000);
    }
    return false;
  }

 private:
  // Ends the side's program of that name (as listed in "pids", the last
  // one started) with the signal and waits until it has gone.
  bool Stop(Side s, const char* program, int signal = SIGTERM) {
    const std::string key = std::string(program) + (s == kA ? ".a" : ".b");
    std::ifstream in(dir_ / "pids");
    std::string name;
    long pid = 0;
    long found = 0;
    while (in >> name >> pid)
      if (name == key) found = pid;
    if (found <= 0 || ::kill(static_cast<pid_t>(found), signal) != 0) return false;
    for (int i = 0; i < 400; ++i) {
      if (::kill(static_cast<pid_t>(found), 0) != 0) return true;
      ::usleep(25000);
    }
    return false;
  }

  int Script(const char* what) {
    const std::string command = std::string("KAL_TWO_NODES_ZWSD=") + (zwsd_ == kWithZwsd ? "yes" : "no") +
                                " KAL_TWO_NODES_NOREQSLEEP=" + std::to_string(noreqsleep_) +
                                " KALENG_PORT_A=" + std::to_string(nodes_[kA].port) +
                                " KALENG_PORT_B=" + std::to_string(nodes_[kB].port) + " KAL_BUILD_DIR='" + build_ +
                                "' '" + repo_ + "/scripts/demo-two-nodes' " + what + " '" + dir_.str() + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    std::array<char, 512> buf{};
    std::ostringstream out;
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p) != nullptr) out << buf.data();
    output_ += out.str();
    return ::pclose(p);
  }

  std::string repo_;
  std::string build_;
  Zwsd zwsd_;
  unsigned noreqsleep_;
  ScratchDir dir_;
  std::array<Node, 2> nodes_;
  bool up_ = false;
  std::string output_;
};

}  // namespace kaltest
