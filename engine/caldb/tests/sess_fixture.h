// A node served the way the engine serves it, for the session tests: the
// engine's options and node list in memory, sessions that open the base
// through db_SchedBaseOpen in shared mode (the in-process lock manager), a
// few items with and without passwords, and the log files of the activity
// lines and the operations read back with their changing lines masked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/log.h"
#include "caldb/context.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/security.h"
#include "caldb/sessions.h"
#include "caldb/transactions.h"
#include "kaltest/scratch.h"
#include "pl/fs.h"
#include "pl/net.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "schema/records.h"
#include "schema/testnode.h"
#include "sessionlog.h"
#include "stamps_internal.h"
#include "signonguard_internal.h"
#include "sessions_internal.h"
#include "security_rights.h"

namespace sesstest {

inline constexpr std::uint16_t kNode = 7;
inline constexpr std::uint32_t kServer = 0x7F000001u;  // 127.0.0.1

// The items every test finds, beside the operators 1 to 6.
inline constexpr kalvor::XItemId kAnna{300, kNode};  // user, password "Secret"
inline constexpr kalvor::XItemId kBob{301, kNode};   // user, no password
inline constexpr kalvor::XItemId kRoom{302, kNode};  // resource, no password
inline constexpr kalvor::XItemId kLee{303, kNode};   // user, password "Other", SYSOP may not write it

inline std::string Masked(const std::string& text) {
  static const std::regex date("DATE = [^\n]*\n");
  static const std::regex pid("PID = [0-9]+\n");
  return std::regex_replace(std::regex_replace(text, date, "DATE = *\n"), pid, "PID = *\n");
}
inline const std::string kHead = std::string(79, '-') + "\nDATE = *\nPID = *\n";

// The thread's table of time-zone names, kept as the engine keeps one for
// each session thread: 256 private copies, null where unset.
inline thread_local std::vector<std::string> t_zoneNames(256);
inline thread_local std::vector<const char*> t_zoneView(256, nullptr);
inline const char* const* ZoneTable() { return t_zoneView.data(); }
inline void ZoneSet(std::uint32_t index, const char* text) {
  if (index >= t_zoneView.size()) return;
  t_zoneNames[index] = text != nullptr ? text : "";
  t_zoneView[index] = text != nullptr ? t_zoneNames[index].c_str() : nullptr;
}

// What the activity lines show for a client address.
inline std::string HostOf(std::uint32_t addr) {
  std::string name;
  return pl::host_of_ipv4(addr, name) ? name : "NA";
}

// One engine session of the node.
class Sess {
 public:
  Sess(CalOptions* options, CalParams* parameters, std::uint32_t id,
       std::uint32_t client = KAL_NO_CLIENT_ADDRESS) {
    ctx_.task = &task_;
    ctx_.sessionId = id;
    ctx_.dirId = SessionDirIdNext();
    ctx_.options = options;
    ctx_.parameters = parameters;
    ctx_.timeZones = {ZoneTable, ZoneSet};  // a table as a session has it
    ctx_.serverAddress = kServer;
    ctx_.clientAddress = client;
    ctx_.trustedLocalPeer = true;  // as the engine's own user on the pipe: items without a password sign on
    EXPECT_EQ(SessionDirPrepare(ctx_), 0u);
  }
  ~Sess() {
    // Every operation a test ran asked for its locks in one request.
    EXPECT_EQ(ctx_.lateLockRequests, 0u) << "an operation asked for more locks while it held some";
    if (ctx_.baseOpen) {
      (void)db_SchedBaseClose(ctx_);  // tests end in every state: best effort
    }
    (void)zvx_d_close(&task_);  // as above
    SessionDirRemove(ctx_);
  }
  Sess(const Sess&) = delete;
  Sess& operator=(const Sess&) = delete;

  MV_Status Open(std::uint16_t node = 0) {
    std::uint16_t n = node;
    return db_SchedBaseOpen(ctx_, 1, &n);
  }
  MV_Status SignOn(kalvor::XItemId item, const char* password = nullptr, std::uint32_t flags = 0) {
    return db_SchedBaseOpenForItem(ctx_, item, password, flags);
  }
  SessionContext& ctx() { return ctx_; }
  TASK_HANDLE& task() { return task_; }

 private:
  TASK_HANDLE task_{};
  SessionContext ctx_;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nodeDir_ = kaltest::MakeNode(inst_, kNode, "N1");
    std::filesystem::create_directories(inst_.drive() + "/users/kalvor/tmp");
    opts_ = SessionOptions(SessionContext{});  // every key's default
    opts_.openRepeat = 0;
    opts_.lockTransport = LMC_INTERNAL;
    SignOnGuardReset();  // wrong passwords of earlier tests owe nothing here
    ASSERT_EQ(MV_ListCreate(&parms_.nodeList, 2, sizeof(CalNode), MV_LIST_UNIQUE, NodeIdCompare, nullptr), 0u);
    AddNode(kNode, "N1");

    ASSERT_EQ(EnableLogging(KalLogTableGet), 0u);
    const std::pair<std::uint32_t, const char*> logs[] = {{ACTIVITY_LOG, "\\activity.log"},
                                                          {309, "\\ops.log"},
                                                          {DBVERR_LOG, "\\dbv.log"},
                                                          {314, "\\layer.log"},
                                                          {MASTER_LOG, "\\master.log"}};
    for (const auto& [id, name] : logs) {
      ASSERT_EQ(SetLog(id, 1, name), 0u);
    }
    ASSERT_EQ(SetLogLevel(MODULE_LOGGING), 0u);
    MakeItems();
  }
  void TearDown() override {
    (void)DisableLogging();  // a clean-up status is not what these tests check
    (void)MV_ListDestroy(&parms_.nodeList);
  }

  void AddNode(std::uint16_t id, const std::string& name, const char* version = "A.02.50") {
    CalNode node{};
    node.nodeId = id;
    const std::string dir = "/users/kalvor/db/nodes/" + name;
    std::strcpy(node.nodeDir, dir.c_str());
    std::strcpy(node.dbPath, ("nodes/" + name + "/perm\\kalvor").c_str());
    std::strcpy(node.version, version);
    std::strcpy(node.tmpDir, (dir + "/tmp").c_str());
    std::strcpy(node.permDir, (dir + "/perm").c_str());
    std::strcpy(node.timeZone, "EST5EDT");
    ASSERT_EQ(MV_ListAddLast(parms_.nodeList, &id, &node), 0u);
  }
  void SetNode(std::uint16_t id, const std::function<void(CalNode&)>& change) {
    CalNode node{};
    ASSERT_EQ(MV_ListGet(parms_.nodeList, &id, &node), 0u);
    change(node);
    ASSERT_EQ(MV_ListChangeData(parms_.nodeList, &id, nullptr, &node), 0u);
  }

  static kalvor::ItemRec Item(kalvor::XItemId id, std::uint16_t type, const char* surname, const char* given,
                              const char* initials, const char* password, std::uint8_t sysopCan = 1) {
    kalvor::ItemRec rec{};
    rec.xItemId = id;
    rec.itemType = type;
    std::strcpy(rec.x400Name.surname, surname);
    std::strcpy(rec.x400Name.givenName, given);
    std::strcpy(rec.x400Name.initials, initials);
    std::strcpy(reinterpret_cast<char*>(rec.PassWord), password);
    rec.PassWordNeeded = password[0] != '\0' ? 1 : 0;
    rec.SysopCanWritePsw = sysopCan;
    return rec;
  }

  // The test items, and Anna's designate right for Bob; Lee grants everybody
  // a designate record without the full right.
  void MakeItems() {
    // Made on the node held alone, before any session opens it.
    TASK_HANDLE task{};
    ASSERT_EQ(dt_opentask(&task), 0);
    ASSERT_EQ(kaltest::OpenNode(&task, nodeDir_, "o"), 0);
    SessionContext ctx;
    ctx.task = &task;
    ctx.nodeDb = 0;
    ctx.baseOpen = true;
    ASSERT_EQ(db_TrBegin(ctx, "MakeItems"), 0u);
    ASSERT_EQ(ItemMakeNew(ctx, Item(kAnna, 2, "Smith", "Anna", "AS", "Secret")), 0u);
    ASSERT_EQ(ItemMakeNew(ctx, Item(kBob, 2, "Jones", "Bob", "", "")), 0u);
    ASSERT_EQ(ItemMakeNew(ctx, Item(kRoom, 1, "Room", "", "", "")), 0u);
    ASSERT_EQ(ItemMakeNew(ctx, Item(kLee, 2, "Lee", "", "", "Other", 0)), 0u);
    ASSERT_EQ(ItemMakeNew(ctx, Item({300, 8}, 2, "Far", "", "", "")), 0u);
    kalvor::SecurityRec grant{};
    grant.securityKey = {kAnna, kBob, SECURITY_DESIGNATE};
    grant.rights[0] = DESIGNATE_FULL;
    ASSERT_EQ(SecurityMakeNew(ctx, grant), 0u);
    kalvor::SecurityRec everybody{};
    everybody.securityKey = {kLee, {}, SECURITY_DESIGNATE};
    ASSERT_EQ(SecurityMakeNew(ctx, everybody), 0u);
    ASSERT_EQ(db_TrEnd(ctx), 0u);
    ASSERT_EQ(d_close(&task), 0);
    ASSERT_EQ(dt_closetask(&task), 0);
  }

  std::string Log(const char* name) const {
    const std::string path = inst_.drive() + "/" + name;
    return std::filesystem::exists(path) ? Masked(kaltest::ReadFile(path)) : "";
  }
  void ClearLogs() const {
    for (const char* f : {"activity.log", "ops.log", "dbv.log", "layer.log", "master.log", "console.log"}) {
      std::filesystem::remove(inst_.drive() + "/" + f);
    }
    // An activity line leaves the level at master logging.
    EXPECT_EQ(SetLogLevel(MODULE_LOGGING), 0u);
  }
  // Every log file's text, for checks that something never appears.
  std::string AllLogs() const {
    std::string all;
    for (const char* f : {"activity.log", "ops.log", "dbv.log", "layer.log", "master.log", "console.log"}) {
      all += Log(f);
    }
    return all;
  }

  kaltest::ScratchInstall inst_;
  std::string nodeDir_;
  CalOptions opts_{};
  CalParams parms_{};
};

}  // namespace sesstest
