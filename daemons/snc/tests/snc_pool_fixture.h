// Pools built by hand for the tests of the connections and the pass: a pool
// with the defaults of an engine section, and pooled connections over socket
// pairs whose far ends the test keeps (reading one shows its close).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "snc_connect.h"
#include "snc_context.h"
#include "snc_fixture.h"

namespace snctest {

class PoolTest : public SncTest {
 protected:
  void TearDown() override {
    SncNowSet(0);
    SncOpenConnectionSet(nullptr);
    for (int fd : peers_) ::close(fd);
    for (SncHost& h : context_.hostlist)
      for (SncService& s : h.servicelist)
        for (SncConnectionEntry& e : s.connectionlist) (void)SncCloseConnection(s.serviceId, 1000, 1000, &e);
    for (SncSocketPair& p : context_.socketpairlist) (void)TrnDescDestroy(&p.desc);
    SncTest::TearDown();
  }

  // A pool with the defaults of an engine section, at the end of its host.
  SncService& AddPool(const std::string& dotted, const std::string& hostName, const std::string& id) {
    SncHost* host = nullptr;
    for (SncHost& h : context_.hostlist)
      if (h.dotted == dotted) host = &h;
    if (host == nullptr) {
      context_.hostlist.push_back(SncHost{dotted, 0, hostName, {}});
      host = &context_.hostlist.back();
    }
    SncService s;
    s.serviceId = id;
    s.nodeId = static_cast<std::uint16_t>(std::stoi(id.substr(id.find(',') + 1)));
    s.version = "A.02.58";
    s.inisection = hostName + "," + id;
    s.connect_timeout = 30;
    s.sendCleanupTimeout = 1000;
    s.recvCleanupTimeout = 1000;
    s.maxWaitBeforeRetry = 64 * 60;
    s.unstablePeriod = 5 * 60;
    s.unstableLost = 1;
    s.unstableWaitBeforeRetry = 32 * 60;
    s.params.recv_timeout = 60;
    s.params.min_blocksiz = 1024;
    s.params.max_blocksiz = 32768;
    s.params.def_blocksiz = 16384;
    s.params.static_cache = 10;
    s.params.dynamic_cache = 5;
    host->servicelist.push_back(s);
    return host->servicelist.back();
  }

  // One open pooled connection, free; its socket.
  int AddConnection(SncService& pool) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    peers_.push_back(fds[1]);
    pool.connectionlist.push_back(SncConnectionEntry{fds[0], nullptr});
    pool.freesfdlist.push_back(fds[0]);
    ++pool.numConnect;
    pool.connected = 1;
    return fds[0];
  }

  std::vector<int> peers_;
};

}  // namespace snctest
