// The context dump. The records are read where they are: the dump runs on the
// daemon thread between the pass's steps, so nothing changes under it.
#include "snc_dump.h"

#include "base/log.h"
#include "sncd_status.h"

namespace {

// Widens a 32-bit value to what %lu reads. The log call takes variable arguments, which get no
// conversion to the format's type, so where unsigned long is 64 bits a bare uint32_t would not
// match.
unsigned long L(std::uint32_t v) { return v; }

// Writes one message with the pool's settings and counters, then goes through its four lists. Each
// list gives either one message per entry or a single "No ..." message, so an empty list still
// leaves a trace in the log.
void DumpService(const SncService& s) {
  // The arguments follow the format's order strictly: a new field needs its specifier and its
  // argument at the same position, with L() for %lu and a cast to int for %d.
  WriteErrLogFormat(SNCD_LOG,
                    "Service: service name =  %s\n         node id = %lu\n         version = %s\n"
                    "         inisection = %s\n         timeout = %d\n         cleanup send timeout = %d\n"
                    "         cleanup recv timeout = %d\n         num connect = %lu\n"
                    "         num to connect = %lu\n         reset num to connect = %lu\n"
                    "         num to disconnect = %lu\n         num connect fail = %lu\n"
                    "         last fork time = %lu\n         last failure = %lu\n"
                    "         wait before retry = %lu\n         max wait before retry = %lu\n"
                    "         unstable period = %lu\n         unstable lost = %lu\n"
                    "         unstable wait before retry = %lu\n         first unstable failure = %lu\n"
                    "         num unstable lost = %lu\n         last reset = %lu\n"
                    "         request count = %lu\n         check request count = %lu\n"
                    "         cancel request count = %lu\n         free count = %lu\n"
                    "         free (dead) count = %lu",
                    s.serviceId.c_str(), L(s.nodeId), s.version.c_str(), s.inisection.c_str(),
                    static_cast<int>(s.connect_timeout), static_cast<int>(s.sendCleanupTimeout),
                    static_cast<int>(s.recvCleanupTimeout), L(s.numConnect), L(s.numToConnect),
                    L(s.resetNumToConnect), L(s.numToDisconnect), L(s.numConnectFail), L(s.lastForkTime),
                    L(s.lastFailure), L(s.waitBeforeRetry), L(s.maxWaitBeforeRetry), L(s.unstablePeriod),
                    L(s.unstableLost), L(s.unstableWaitBeforeRetry), L(s.firstUnstableFailure),
                    L(s.numUnstableLost), L(s.lastReset), L(s.requestCount), L(s.checkRequestCount),
                    L(s.cancelRequestCount), L(s.freeCount), L(s.freeDeadCount));
  const char* id = s.serviceId.c_str();
  // With sockets 5 and 7 free this test is false and the loop writes two "Free:" lines; with none
  // free only this message appears.
  if (s.freesfdlist.empty()) WriteErrLogFormat(SNCD_LOG, "SncDumpContext: No free sfd for %s", id);
  for (int sfd : s.freesfdlist) WriteErrLogFormat(SNCD_LOG, "Free: sfd = %d", sfd);
  if (s.connectionlist.empty()) WriteErrLogFormat(SNCD_LOG, "SncDumpContext: No connection for %s", id);
  for (const SncConnectionEntry& c : s.connectionlist) WriteErrLogFormat(SNCD_LOG, "Connection: sfd = %d", c.sfd);
  if (s.waiting.empty()) WriteErrLogFormat(SNCD_LOG, "SncDumpContext: No request for %s", id);
  // Only the request id is written. An entry for which ProcessQueue has already reserved a socket
  // looks like one still without, and that socket is no longer among the "Free:" lines.
  for (const SncWaitingEntry& w : s.waiting)
    WriteErrLogFormat(SNCD_LOG, "Waiting: request id = %lu", L(w.requestId));
  if (s.inprocess.empty()) WriteErrLogFormat(SNCD_LOG, "SncDumpContext: No resource for %s", id);
  for (const SncGrantEntry& g : s.inprocess)
    WriteErrLogFormat(SNCD_LOG, "In process: resource id = %lu", L(g.resourceId));
}

}  // namespace

void SncDumpContext(const SncContext* context) {
  // The null test must come first, as the second operand dereferences the pointer. Both cases give
  // the same message.
  if (context == nullptr || context->hostlist.empty()) {
    WriteErrLogFormat(SNCD_LOG, "SncDumpContext: No host in context");
    return;
  }
  // The HOST message comes before its pools because the pool messages don't name their host: each
  // belongs to the nearest HOST line above it.
  for (const SncHost& h : context->hostlist) {
    WriteErrLogFormat(SNCD_LOG, "HOST: dot inet addr = %s\n      inet addr = %lu\n      host = %s",
                      h.dotted.c_str(), L(h.inetAddr), h.hostName.c_str());
    if (h.servicelist.empty())
      WriteErrLogFormat(SNCD_LOG, "SncDumpContext: No service for %s", h.hostName.c_str());
    for (const SncService& s : h.servicelist) DumpService(s);
  }
}
