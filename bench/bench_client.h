// The client side the server benches share: the protocol parameters both the
// servers and their clients run with, and a session straight to a loopback
// port (no name lookups), so that the servers' own costs are what differs.
#pragma once

#include <arpa/inet.h>

#include <cstdint>

#include "server/trsys.h"

namespace kalbench {

inline TrParams Params() {
  TrParams p;
  p.send_timeout = 30;
  p.recv_timeout = 30;
  p.min_blocksiz = 1024;
  p.max_blocksiz = 32768;
  p.def_blocksiz = 16384;
  return p;
}

// A session to the loopback port, or TR_NULL. table is the structure table
// of the requests sent (null for raw data). The socket drops at once on
// close: no TIME_WAIT, as the runs make tens of thousands of connections.
inline TrHandle Open(std::uint16_t port, TrStructTableFn table) {
  TrnSockOpts opts{};
  opts.maxbuf = 32767;
  opts.minbuf = 512;
  opts.so_linger = 0;
  TrnAddr addr;
  TrnAddrInet(&addr, htonl(INADDR_LOOPBACK), htons(port));
  TrnDesc* d = nullptr;
  if (TrnDescCreate(&d, DESC_ISOCKET, &addr, &opts) != 0) return TR_NULL;
  TrHandle trh = TR_NULL;
  const TrParams p = Params();
  if (TrnDescSetOpt(d, &opts) != 0 || TrnDescConnect(d, &addr) != 0 ||
      OpenTr(&trh, table, d, TR_PROTO_INET, &p, TR_MASTER) != 0) {
    (void)TrnDescDestroy(&d);
    return TR_NULL;
  }
  return trh;
}

inline void Close(TrHandle* trh) {
  TrnDesc* d = (*trh)->sfd;
  (void)CloseTr(trh);
  (void)TrnDescDestroy(&d);
}

}  // namespace kalbench
