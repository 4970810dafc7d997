// The frame's hand-over items, shared by the daemon's side (trsys_daemon.cpp)
// and the session thread's side (trsys_child.cpp), and an owner for the
// descriptors a thread holds while a signal may end it.
#pragma once

#include <cstdint>

#include "protocol/trn.h"
#include "server/trsys.h"

namespace srv {

// Destroys the descriptor it holds when the scope is left, also when a
// signal handler ends the thread inside a wait.
struct OwnedDesc {
  TrnDesc* d = nullptr;
  OwnedDesc() = default;
  OwnedDesc(const OwnedDesc&) = delete;
  OwnedDesc& operator=(const OwnedDesc&) = delete;
  ~OwnedDesc() { (void)TrnDescDestroy(&d); }
};

// A session thread's place among the sessions of its client address that are
// not yet established; given back by TrSysSessionEstablished or, at the
// latest, when the thread leaves the frame.
class PendingPlace {
 public:
  PendingPlace() = default;
  PendingPlace(const PendingPlace&) = delete;
  PendingPlace& operator=(const PendingPlace&) = delete;
  ~PendingPlace() { Release(); }
  // TRSYS_TOO_MANY_PENDING_ALL when the process has as many such sessions as
  // its bound allows, TRSYS_TOO_MANY_PENDING when the address has; 0 when
  // the place is taken. A connection without an address (a local pipe)
  // counts only towards the process's bound.
  [[nodiscard]] MV_Status Take(std::uint32_t clientAddr);
  void Release();

 private:
  std::uint32_t addr_ = 0;
  bool counted_ = false;  // towards its address's bound
  bool held_ = false;
};

inline constexpr std::uint32_t kNoClientAddress = 0xFFFFFFFFu;

inline constexpr std::uint32_t kHostNameItem = 260;
inline constexpr std::uint32_t kNameCapacity = 256;        // items 12 to 14, terminator included
inline constexpr std::uint32_t kSocketFileCapacity = 260;  // item 17
inline constexpr std::uint32_t kParamsItem = 24;
// Procedures travel between two threads of one process at native width.
inline constexpr std::uint32_t kProcItem = sizeof(void*);

// Items 1 to 18 in their exchange form.
struct FrameItems {
  std::uint8_t childExchange[kProcItem];
  char hostName[kHostNameItem];
  std::uint32_t hostAddr;
  std::uint32_t clientAddr;
  std::uint8_t procs[7][kProcItem];
  char serviceName[kNameCapacity];
  char secondName[kNameCapacity];
  char daemonName[kNameCapacity];
  std::uint8_t params[kParamsItem];
  std::uint8_t sockOpts[TRN_SOCKOPTS_SIZE];
  char socketFile[kSocketFileCapacity];
  std::uint32_t protocol;
};

void PackFrameItems(FrameItems* items, TrExchangeProc childExchange, const char* hostName, std::uint32_t hostAddr,
                    std::uint32_t clientAddr, const TrSysProcs* procs, const TrSysDaemonParams* params,
                    std::uint32_t protocol);
// Writes items 1 to 18 with 5-second time-outs; a failure is logged with its
// item's number.
[[nodiscard]] MV_Status WriteFrameItems(TrnDesc* exchange, const FrameItems& items);
// Reads them, each checked for its size; a failure is logged with its item's
// number.
[[nodiscard]] MV_Status ReadFrameItems(TrnDesc* exchange, FrameItems* items);
// The session thread's own records from the items; strings point into items.
void UnpackFrameItems(const FrameItems& items, TrExchangeProc* childExchange, TrSysProcs* procs,
                      TrSysDaemonParams* params);

// so_rcvbuf and so_sndbuf of 0 become the requested block size (or the
// default) plus the header's size. The probe's failure is logged with
// probeText.
[[nodiscard]] MV_Status FillSocketBuffers(const TrParams& params, TrnSockOpts* opts, const char* probeText);

void EncodeTrParams(const TrParams& p, std::uint8_t out[kParamsItem]);
void DecodeTrParams(const std::uint8_t in[kParamsItem], TrParams* p);

}  // namespace srv
