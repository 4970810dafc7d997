// The engine's part of the session hand-over: after the frame's items the
// daemon thread writes its options, file and section names, activity flags,
// parameters, node and section lists and time-zone table; the session thread
// reads them into records of its own.
#include <cstring>
#include <vector>

#include "base/log.h"
#include "caldb/status.h"
#include "base/mv_list.h"
#include "server/exchange_items.h"
#include "pl/append_file.h"
#include "protocol/zvx_exchange.h"
#include "recorddb/db.h"
#include "host/kal_engine.h"
#include "host/kal_session.h"
#include "host/kal_startup.h"

namespace {

constexpr std::uint32_t kItemSec = 5;
constexpr std::uint32_t kNameMax = 1024;
// No installation has this many nodes or sections; a larger count is a
// broken hand-over, not a list to allocate.
constexpr std::uint32_t kListMax = 65536;

// The thread's lists go with the thread, however it ends (a session ended
// by a signal never returns to free them).
struct ThreadParms {
  KALPARMS p{};
  ~ThreadParms() {
    if (p.nodeList != nullptr) (void)MV_ListDestroy(&p.nodeList);
    if (p.sectionList != nullptr) (void)MV_ListDestroy(&p.sectionList);
  }
};

thread_local KALOPTS t_opts{};
thread_local ThreadParms t_owned;
thread_local KALPARMS& t_parms = t_owned.p;
thread_local char t_ini[kNameMax];
thread_local char t_section[kNameMax];

int CompareU16(const void* a, const void* b, std::uint32_t) {
  std::uint16_t x, y;
  std::memcpy(&x, a, 2);
  std::memcpy(&y, b, 2);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Every text of a received record is cut at its field's end, whatever the
// bytes say.
template <std::size_t N>
void Terminate(char (&text)[N]) {
  text[N - 1] = 0;
}

void TerminateOpts(KALOPTS* o) {
  Terminate(o->sysOwner);
  Terminate(o->logDir);
  Terminate(o->binDir);
  Terminate(o->tmpDir);
  Terminate(o->miscDir);
  Terminate(o->logFile);
  Terminate(o->dbvLogFile);
  Terminate(o->activityLogFile);
  Terminate(o->service);
  Terminate(o->socketFile);
  Terminate(o->dbDir);
  Terminate(o->dbName);
  Terminate(o->dbTmpName);
  Terminate(o->lockMgrName);
  Terminate(o->tafFile);
  Terminate(o->dbLog);
  Terminate(o->rncIniFile);
  Terminate(o->rncSection);
  Terminate(o->rncService);
  Terminate(o->rncSocketFile);
  Terminate(o->messageFile);
}

void TerminateNode(KalNode* n) {
  Terminate(n->nodeDir);
  Terminate(n->name);
  Terminate(n->dbPath);
  Terminate(n->sparePath);
  Terminate(n->version);
  Terminate(n->tmpDir);
  Terminate(n->permDir);
  Terminate(n->timeZone);
}

// List elements down the pipe: the id and the data as two items each.
struct ListChannel {
  TrnDesc* exchange;
  std::uint32_t left;  // elements still to read
  bool nodes;          // node records are terminated after reading
};

MV_Status ChannelOpen(void*, std::uint32_t) { return 0; }

MV_Status ChannelClose(void*) { return 0; }

MV_Status ChannelWrite(void* user, const void* id, std::uint32_t idSize, const void* data,
                       std::uint32_t dataSize) {
  auto* c = static_cast<ListChannel*>(user);
  if (ZVX_ExchangeOUT(c->exchange, id, idSize, kItemSec, 0) != 0) return MV_LIST_WRITE_FAIL;
  if (dataSize > 0 && ZVX_ExchangeOUT(c->exchange, data, dataSize, kItemSec, 0) != 0) return MV_LIST_WRITE_FAIL;
  return 0;
}

MV_Status ChannelRead(void* user, void* id, std::uint32_t idSize, void* data, std::uint32_t dataSize) {
  auto* c = static_cast<ListChannel*>(user);
  if (c->left == 0) return MV_LIST_NO_MORE;
  if (srv::ItemIn(c->exchange, id, idSize, kItemSec) != 0) return MV_LIST_READ_FAIL;
  if (dataSize > 0 && srv::ItemIn(c->exchange, data, dataSize, kItemSec) != 0) return MV_LIST_READ_FAIL;
  if (c->nodes) {
    auto* node = static_cast<KalNode*>(data);
    TerminateNode(node);
    // The id and the record name the same node.
    std::uint16_t key;
    std::memcpy(&key, id, 2);
    if (key != node->nodeId) return MV_LIST_READ_FAIL;
  } else {
    static_cast<char*>(id)[idSize - 1] = 0;
  }
  --c->left;
  return 0;
}

MV_Status WriteList(TrnDesc* exchange, MV_ListHandle list) {
  std::uint32_t count = 0;
  if (MV_Status st = MV_ListGetElemNum(list, &count); st != 0) return st;
  if (MV_Status st = ZVX_ExchangeOUT(exchange, &count, 4, kItemSec, 0); st != 0) return st;
  ListChannel channel{exchange, 0, false};
  const MV_ListCallbacks table{&channel, ChannelOpen, ChannelClose, nullptr, ChannelWrite};
  return MV_ListWrite(list, &table, MV_LIST_OPEN_WRITE);
}

// Reads count elements into list in the order they were sent: a sorted list
// sorts them again, any other keeps the daemon's order.
MV_Status ReadList(TrnDesc* exchange, MV_ListHandle list, std::uint32_t count, bool nodes) {
  std::uint32_t idSize = 0, dataSize = 0;
  if (MV_Status st = MV_ListGetIdSize(list, &idSize); st != 0) return st;
  if (MV_Status st = MV_ListGetDataSize(list, &dataSize); st != 0) return st;
  std::vector<std::uint8_t> id(idSize), data(dataSize ? dataSize : 1);
  ListChannel channel{exchange, count, nodes};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::fill(id.begin(), id.end(), 0);
    std::fill(data.begin(), data.end(), 0);
    if (MV_Status st = ChannelRead(&channel, id.data(), idSize, data.data(), dataSize); st != 0) return st;
    const void* d = dataSize ? data.data() : nullptr;
    if (MV_Status st = nodes ? MV_ListAddTo(list, id.data(), d) : MV_ListAddLast(list, id.data(), d); st != 0)
      return st;
  }
  return 0;
}

MV_Status Fail(MV_Status st, const char* text) {
  WriteErrLog(MASTER_LOG, st, text);
  return st;
}

}  // namespace

KALOPTS* KalThreadOpts() { return &t_opts; }
KALPARMS* KalThreadParms() { return &t_parms; }

MV_Status DeamonExchangeProc(TrnDesc* exchange, TrSysProcs* procs, TrSysDaemonParams* params) {
  const KALOPTS& o = t_opts;
  const KALACTIVITY activity{o.userActivity, o.otherActivity};
  MV_Status st;
  if ((st = ZVX_ExchangeOUT(exchange, &o, sizeof o, kItemSec, 0)) != 0) return st;
  if ((st = ZVX_ExchangeStringOUT(exchange, o.iniFile, kNameMax - 1, kItemSec, 0)) != 0) return st;
  if ((st = ZVX_ExchangeStringOUT(exchange, o.section, kNameMax - 1, kItemSec, 0)) != 0) return st;
  if ((st = ZVX_ExchangeOUT(exchange, &activity, sizeof activity, kItemSec, 0)) != 0) return st;
  if ((st = ZVX_ExchangeOUT(exchange, &t_parms, sizeof t_parms, kItemSec, 0)) != 0) return st;
  if ((st = WriteList(exchange, t_parms.nodeList)) != 0) return st;
  if ((st = WriteList(exchange, t_parms.sectionList)) != 0) return st;
  return db_DeamonExchangeProc(exchange, procs, params);
}

MV_Status ServerExchangeProc(TrnDesc* exchange, TrSysProcs* procs, TrSysDaemonParams* params) {
  KALOPTS& o = t_opts;
  KALPARMS& p = t_parms;
  if (MV_Status st = srv::ItemIn(exchange, &o, sizeof o, kItemSec); st != 0) {
    o = KALOPTS{};
    return Fail(st, "ServerExchangeProc: can't read the KALOPTS structure from the exchange descriptor");
  }
  TerminateOpts(&o);
  o.iniFile = t_ini;
  o.section = t_section;
  o.parameters = &p;
  params->startArg = &o;

  {
    pl::AppendFile probe;
    if (!probe.open(o.logFile)) WriteLogMessage("ServerExchangeProc: unable to open log file \"%s\"", o.logFile);
  }
  MV_Status st = EnableLogging(KalLogTableGet);
  if (st != 0) return Fail(st, "ServerExchangeProc: EnableLogging");
  KalLoggingEndsWithThread();
  const char* step = nullptr;
  MV_ListHandle nodes = nullptr, sections = nullptr;
  std::uint32_t count = 0;
  KALACTIVITY activity{};
  KALPARMS received{};
  if ((st = SetLog(MASTER_LOG, 1, o.logFile)) != 0) {
    step = "ServerExchangeProc: SetLog";
  } else if ((st = SetLogLevel(4)) != 0) {
    step = "ServerExchangeProc: SetLogLevel";
  } else if ((st = srv::StringIn(exchange, t_ini, kNameMax, kItemSec)) != 0) {
    step = "ServerExchangeProc: can't read the 'ini' string from the exchange descriptor";
  } else if ((st = srv::StringIn(exchange, t_section, kNameMax, kItemSec)) != 0) {
    step = "ServerExchangeProc: can't read the 'sec' string from the exchange descriptor";
  } else if ((st = srv::ItemIn(exchange, &activity, sizeof activity, kItemSec)) != 0) {
    step = "ServerExchangeProc: can't read the KALACTIVITY structure from the exchange descriptor";
  } else if ((st = srv::ItemIn(exchange, &received, sizeof received, kItemSec)) != 0) {
    step = "ServerExchangeProc: can't read the KALPARMS structure from the exchange descriptor";
  } else if ((st = MV_ListCreate(&nodes, 2, sizeof(KalNode), MV_LIST_SORTED | MV_LIST_UNIQUE, CompareU16,
                                 nullptr)) != 0) {
    step = "ServerExchangeProc: can't create the nodes list";
  } else if ((st = MV_ListCreate(&sections, KAL_SECTION_NAME_SIZE, 0, MV_LIST_STRING_ID | MV_LIST_UNIQUE,
                                 MV_ListCompareStr, nullptr)) != 0) {
    step = "ServerExchangeProc: can't create the sections list";
  } else if ((st = srv::ItemIn(exchange, &count, 4, kItemSec)) != 0 || count > kListMax ||
             count != received.nodeCount) {
    if (st == 0) st = MV_LIST_READ_FAIL;
    step = "ServerExchangeProc: can't read the nodes list size";
  } else if ((st = ReadList(exchange, nodes, count, true)) != 0) {
    step = "ServerExchangeProc: can't receive the nodes list";
  } else if ((st = srv::ItemIn(exchange, &count, 4, kItemSec)) != 0 || count > kListMax) {
    if (st == 0) st = MV_LIST_READ_FAIL;
    step = "ServerExchangeProc: can't read the sections list size";
  } else if ((st = ReadList(exchange, sections, count, false)) != 0) {
    step = "ServerExchangeProc: can't receive the sections list";
  }
  if (st == 0) {
    // The daemon's list handles mean nothing here: the thread's own replace them.
    p = received;
    p.nodeList = nodes;
    p.sectionList = sections;
    o.userActivity = activity.user;
    o.otherActivity = activity.other;
    // The drive root was set by the daemon at start-up and is the process's;
    // a session never changes it, so other sessions' paths stay where they are.
    if (os_version_check() != 1) {
      st = CAL_FAILED;
      step = "ServerExchangeProc: can't initialyze Tessaly";
    } else if ((st = db_ServerExchangeProc(exchange, procs, params)) != 0) {
      step = "ServerExchangeProc: db_ServerExchangeProc fail";
    }
  }
  if (st != 0) {
    if (nodes != nullptr) (void)MV_ListDestroy(&nodes);
    if (sections != nullptr) (void)MV_ListDestroy(&sections);
    p = KALPARMS{};
    WriteErrLog(MASTER_LOG, st, step);
    // The thread's logging ends with the thread (KalLoggingEndsWithThread).
    return st;
  }
  return 0;
}
