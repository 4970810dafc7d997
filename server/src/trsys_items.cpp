// The frame's items 1 to 18 between the daemon thread and a session thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/mv_list.h"
#include "server/exchange_items.h"
#include "protocol/tr_struct.h"
#include "protocol/zvx_exchange.h"
#include "trsys_internal.h"

namespace srv {
namespace {

// Applies to each item separately, so a slow peer can hold up the eighteen items for longer than
// this in total.
constexpr std::uint32_t kItemSec = 5;

template <typename Fn>
void PutProc(std::uint8_t (&out)[kProcItem], Fn fn) {
  // Stops the build if a procedure type is not as wide as its item, which would make the copy
  // below read past fn or cut it short.
  static_assert(sizeof(Fn) == kProcItem);
  std::memcpy(out, &fn, kProcItem);
}

template <typename Fn>
void GetProc(const std::uint8_t (&in)[kProcItem], Fn* fn) {
  static_assert(sizeof(Fn) == kProcItem);
  std::memcpy(fn, in, kProcItem);
}

// Writes the low n bytes of v, lowest first: 8192 (0x2000) with n = 4 gives 00 20 00 00. n may be
// at most 4, because a shift by 32 or more is undefined for a 32-bit value.
void PutLE(std::uint8_t* p, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLE(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  // The byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  for (int i = 0; i < n; ++i) v |= std::uint32_t{p[i]} << (8 * i);
  return v;
}

// One item of the table: where it lives, its size (fixed items) or its
// capacity (strings, terminator included).
struct Item {
  void* data;
  std::uint32_t size;
  bool text;
};

// Sets the order on the exchange pipe: t[i] is item i + 1. Writer and reader both walk this table,
// so a change of order or size here reaches both sides at once, along with the numbers in their
// log texts.
void Table(FrameItems* it, Item (&t)[18]) {
  t[0] = {it->childExchange, kProcItem, false};
  t[1] = {it->hostName, kHostNameItem, false};
  t[2] = {&it->hostAddr, 4, false};
  t[3] = {&it->clientAddr, 4, false};
  // These are items 5 to 11, in the index order that PackFrameItems and UnpackFrameItems agree on.
  for (int i = 0; i < 7; ++i) t[4 + i] = {it->procs[i], kProcItem, false};
  t[11] = {it->serviceName, kNameCapacity, true};
  t[12] = {it->secondName, kNameCapacity, true};
  t[13] = {it->daemonName, kNameCapacity, true};
  t[14] = {it->params, kParamsItem, false};
  t[15] = {it->sockOpts, TRN_SOCKOPTS_SIZE, false};
  t[16] = {it->socketFile, kSocketFileCapacity, true};
  t[17] = {&it->protocol, 4, false};
}

}  // namespace

MV_Status FillSocketBuffers(const TrParams& params, TrnSockOpts* opts, const char* probeText) {
  TrStructDesc header{};
  if (MV_Status st = ProbeStruct(I_HEADER, &header); st != 0) {
    WriteErrLog(TRSYS_LOG, st, probeText);
    return st;
  }
  // Only packsiz is needed from the probe, so the format it allocated is released at once.
  std::free(header.format);
  // The requested size wins, then the default, then 16384. With blocksiz 0 and def_blocksiz 8192,
  // a buffer size of 0 becomes 8192 plus the header's packsiz; a size already set is kept.
  const std::uint32_t block = params.blocksiz != 0       ? params.blocksiz
                              : params.def_blocksiz != 0 ? params.def_blocksiz
                                                         : 16384;
  if (opts->so_rcvbuf == 0) opts->so_rcvbuf = block + header.packsiz;
  if (opts->so_sndbuf == 0) opts->so_sndbuf = block + header.packsiz;
  return 0;
}

void EncodeTrParams(const TrParams& p, std::uint8_t out[kParamsItem]) {
  // The fields fill bytes 0 to 21 of the 24, so this gives the last two a defined value.
  std::memset(out, 0, kParamsItem);
  PutLE(out, p.send_timeout, 2);
  PutLE(out + 2, p.recv_timeout, 2);
  PutLE(out + 4, p.blocksiz, 4);
  PutLE(out + 8, p.min_blocksiz, 4);
  PutLE(out + 12, p.max_blocksiz, 4);
  PutLE(out + 16, p.def_blocksiz, 4);
  out[20] = p.static_cache;
  out[21] = p.dynamic_cache;
}

// Must mirror the offsets and widths of EncodeTrParams; a field moved in one only would be read
// from its neighbour's bytes.
void DecodeTrParams(const std::uint8_t in[kParamsItem], TrParams* p) {
  p->send_timeout = static_cast<std::uint16_t>(GetLE(in, 2));
  p->recv_timeout = static_cast<std::uint16_t>(GetLE(in + 2, 2));
  p->blocksiz = GetLE(in + 4, 4);
  p->min_blocksiz = GetLE(in + 8, 4);
  p->max_blocksiz = GetLE(in + 12, 4);
  p->def_blocksiz = GetLE(in + 16, 4);
  p->static_cache = in[20];
  p->dynamic_cache = in[21];
}

void PackFrameItems(FrameItems* it, TrExchangeProc childExchange, const char* hostName, std::uint32_t hostAddr,
                    std::uint32_t clientAddr, const TrSysProcs* procs, const TrSysDaemonParams* params,
                    std::uint32_t protocol) {
  // Clears the tails behind the strings as well, which matters for hostName because all 260 bytes
  // of it are sent.
  std::memset(it, 0, sizeof *it);
  PutProc(it->childExchange, childExchange);
  // A null name travels as an empty string, here and for the names below.
  MV_StrCopy(it->hostName, hostName != nullptr ? hostName : "", kHostNameItem);
  it->hostAddr = hostAddr;
  it->clientAddr = clientAddr;
  // The indexes are the contract with UnpackFrameItems: structTable, for example, is stored in
  // slot 4 and must be fetched from slot 4.
  PutProc(it->procs[0], procs->engine);
  PutProc(it->procs[1], procs->iterative);
  PutProc(it->procs[2], procs->postOpen);
  PutProc(it->procs[3], procs->startUp);
  PutProc(it->procs[4], procs->structTable);
  PutProc(it->procs[5], procs->daemonClose);
  PutProc(it->procs[6], procs->serverClose);
  MV_StrCopy(it->serviceName, params->serviceName != nullptr ? params->serviceName : "", kNameCapacity);
  MV_StrCopy(it->secondName, params->secondName != nullptr ? params->secondName : "", kNameCapacity);
  MV_StrCopy(it->daemonName, params->daemonName != nullptr ? params->daemonName : "", kNameCapacity);
  EncodeTrParams(params->params, it->params);
  TrnSockOptsEncode(params->sockOpts, it->sockOpts);
  MV_StrCopy(it->socketFile, params->socketFile != nullptr ? params->socketFile : "", kSocketFileCapacity);
  it->protocol = protocol;
}

MV_Status WriteFrameItems(TrnDesc* exchange, const FrameItems& items) {
  // Table hands out writable pointers, so the const argument is copied first.
  FrameItems copy = items;
  Item t[18];
  Table(&copy, t);
  for (int i = 0; i < 18; ++i) {
    // For text the length limit leaves out the terminator: a capacity of 256 allows 255
    // characters.
    const MV_Status st = t[i].text ? ZVX_ExchangeStringOUT(exchange, static_cast<const char*>(t[i].data),
                                                           t[i].size - 1, kItemSec, 0)
                                   : ZVX_ExchangeOUT(exchange, t[i].data, t[i].size, kItemSec, 0);
    if (st != 0) {
      char text[80];
      std::snprintf(text, sizeof text, "TrSysDaemon: can't write on the exchange descriptor(%d)", i + 1);
      WriteErrLog(TRSYS_LOG, st, text);
      return st;
    }
  }
  return 0;
}

MV_Status ReadFrameItems(TrnDesc* exchange, FrameItems* items) {
  std::memset(items, 0, sizeof *items);
  Item t[18];
  // The table points into *items, so each item is read straight into its final place.
  Table(items, t);
  for (int i = 0; i < 18; ++i) {
    const MV_Status st = t[i].text ? StringIn(exchange, static_cast<char*>(t[i].data), t[i].size, kItemSec)
                                   : ItemIn(exchange, t[i].data, t[i].size, kItemSec);
    if (st != 0) {
      // Items 12 to 17 have their own wording.
      const bool the = i + 1 >= 12 && i + 1 <= 17;
      char text[80];
      std::snprintf(text, sizeof text, "TrSysDaemon_child: can't read from %sexchange descriptor(%d)",
                    the ? "the " : "", i + 1);
      WriteErrLog(TRSYS_LOG, st, text);
      return st;
    }
  }
  // The host name is read as a fixed-size item, so nothing else here makes sure that it ends
  // within its array.
  items->hostName[kHostNameItem - 1] = 0;
  return 0;
}

// The items must outlive params, whose names point into them.
void UnpackFrameItems(const FrameItems& it, TrExchangeProc* childExchange, TrSysProcs* procs,
                      TrSysDaemonParams* params) {
  GetProc(it.childExchange, childExchange);
  GetProc(it.procs[0], &procs->engine);
  GetProc(it.procs[1], &procs->iterative);
  GetProc(it.procs[2], &procs->postOpen);
  GetProc(it.procs[3], &procs->startUp);
  GetProc(it.procs[4], &procs->structTable);
  GetProc(it.procs[5], &procs->daemonClose);
  GetProc(it.procs[6], &procs->serverClose);
  params->serviceName = it.serviceName;
  // Packing turned null into an empty string; this turns it back, so an empty secondName also
  // arrives as null. The other names stay non-null.
  params->secondName = it.secondName[0] != 0 ? it.secondName : nullptr;
  params->daemonName = it.daemonName;
  DecodeTrParams(it.params, &params->params);
  TrnSockOptsDecode(it.sockOpts, &params->sockOpts);
  params->socketFile = it.socketFile;
  // startArg is not among the items, so the session side gets none.
  params->startArg = nullptr;
}

}  // namespace srv
