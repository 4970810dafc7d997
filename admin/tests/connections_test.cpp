// The node connections dialogs against stand-in remote-node calls and
// daemon statistics: the list's rows with and without the daemon's figures,
// the daemon stopped, reset, retry now, delete, get directory, what OK sends
// for a known node and for a new one, and the checks of the entries; then
// against a real engine of a scratch installation, a remote node added,
// listed and deleted through the dialogs.
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "admin/connections.h"
#include "client/requestq.h"
#include "client/status.h"
#include "dialog_fixture.h"
#include "engine_stage.h"
#include "nodeadm/admclient.h"
#include "nodeadm/status.h"
#include "protocol/trn.h"

namespace {

using admin::CNodeConnectionDlg;
using admin::CNodeConnectionsDlg;
using admin::NodeConnectionRow;

// One request to the daemon, compared as a whole by the defaulted operator==. Host and service are
// kept as strings because the caller's pointers need not outlive the call; building them requires
// that neither is null.
struct ConfigureCall {
  std::uint32_t mode;
  std::uint16_t node;
  std::string host;
  std::string service;
  std::uint32_t first;
  std::uint32_t second;
  bool operator==(const ConfigureCall&) const = default;
};

// What the stand-ins hold and what they were asked.
struct Fake {
  std::vector<KalRemoteNode> nodes;
  std::map<std::uint16_t, KalStruct317> stats;  // the nodes the daemon knows
  MV_Status statsStatus = 0;
  MV_Status configureStatus = 0;
  MV_Status itemsStatus = 0;
  MV_Status addStatus = 0;
  MV_Status modifyStatus = 0;
  MV_Status deleteStatus = 0;
  // Counts calls, not successes: FakeStats raises it before it looks at statsStatus.
  int statsCalls = 0;
  // The records below are made before the status is returned, so they show what was sent even when
  // the answer was a failure.
  std::vector<KalRemoteNode> added;
  std::vector<KalRemoteNode> modified;
  std::vector<std::uint16_t> deleted;
  std::vector<ConfigureCall> configured;
  std::vector<std::uint16_t> directories;
};
// Global because the replaced calls are plain function pointers and have no argument through which
// a fixture could be reached.
Fake g;

// The handle is both input and output: a list left from an earlier call is destroyed before the
// new one is made, so a refresh with the same handle does not leak. The key is the node number and
// the data the whole record, in the order of g.nodes, which is the row order the tests expect.
MV_Status FakeNodes(BaseAccess*, MV_ListHandle* list) {
  if (*list != nullptr) (void)MV_ListDestroy(list);
  if (MV_Status st = MV_ListCreate(list, sizeof(std::uint16_t), sizeof(KalRemoteNode), 0, nullptr, nullptr))
    return st;
  for (const KalRemoteNode& n : g.nodes) (void)MV_ListAddLast(*list, &n.nodeId, &n);
  return 0;
}

// Same handling of the handle as in FakeNodes, but the old list is destroyed even when the call
// then fails: a caller cannot go on using its earlier figures after a failure.
MV_Status FakeStats(BaseAccess*, MV_ListHandle* list) {
  ++g.statsCalls;
  if (*list != nullptr) (void)MV_ListDestroy(list);
  if (g.statsStatus != 0) return g.statsStatus;
  if (MV_Status st = MV_ListCreate(list, sizeof(std::uint16_t), sizeof(KalSncStatsElement), 0, nullptr, nullptr))
    return st;
  // The map is walked by ascending node number. A node missing from g.stats gets no element, which
  // is how a node unknown to the daemon is played.
  for (const auto& [node, stats] : g.stats) {
    // The element's other fields stay zero; the node number travels as the list's key.
    KalSncStatsElement e{};
    e.stats = stats;
    (void)MV_ListAddLast(*list, &node, &e);
  }
  return 0;
}

MV_Status FakeStatsDestroy(MV_ListHandle* list) { return MV_ListDestroy(list); }

MV_Status FakeConfigure(BaseAccess*, std::uint32_t mode, std::uint16_t node, const char* host, const char* service,
                        std::uint32_t first, std::uint32_t second) {
  g.configured.push_back({mode, node, host, service, first, second});
  return g.configureStatus;
}

// An id is handed back even with a failing status, so the caller has to go by the status.
MV_Status FakeItemsReq(BaseAccess*, std::uint32_t, std::uint16_t node, std::uint32_t* id) {
  g.directories.push_back(node);
  *id = 1;
  return g.itemsStatus;
}

// The record is copied, since the pointer is the caller's; the test reads it after the dialog is
// done with its own.
MV_Status FakeAdd(BaseAccess*, const KalRemoteNode* node) {
  g.added.push_back(*node);
  return g.addStatus;
}

MV_Status FakeModify(BaseAccess*, const KalRemoteNode* node) {
  g.modified.push_back(*node);
  return g.modifyStatus;
}

MV_Status FakeDelete(BaseAccess*, std::uint16_t node) {
  g.deleted.push_back(node);
  return g.deleteStatus;
}

// Host and alias are copied without a length check, so they must fit the record's arrays with
// their terminating zero. `flag` carries the number of configured connections: the tests of OK
// compare it with the Configured edit.
KalRemoteNode Remote(std::uint16_t id, const char* host, const char* alias) {
  KalRemoteNode n{};
  n.nodeId = id;
  n.flag = 2;
  n.accessMethod = KAL_RN_ENGINE;
  std::strcpy(n.host, host);
  std::strcpy(n.name, alias);
  std::strcpy(n.service, "zctzxz");
  return n;
}

// The daemon's figures: each counter its own value.
KalStruct317 Figures() {
  // The thirteen values all differ, so an edit that showed the wrong counter would fail its check.
  // Times are in seconds and shown in whole minutes: 600 gives 10, 185 gives 3 with the rest
  // dropped, and 3840 gives 64.
  KalStruct317 s{};
  const std::uint32_t values[13] = {1,           // failed
                                    2,           // in queue
                                    3,           // granted
                                    4,           // available
                                    5,           // configured
                                    40,          // total request calls
                                    6,           // retries
                                    7,           // cancels
                                    8,           // frees
                                    600,         // last failure: 10 minutes
                                    185,         // next retry: 3 minutes
                                    0,   3840};  // maximum retry: 64 minutes
  // Copies the values as raw 32-bit words, so `counters` must have at least thirteen elements of
  // that size, in the order listed above.
  std::memcpy(s.counters, values, sizeof values);
  return s;
}

// Fixture with two remote nodes, of which the daemon knows only node 7. That gives a row with
// figures and a row without them in each test that does not change the lists.
class Connections : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // A new Fake for each test, so statuses and recorded requests do not carry over from the one
    // before.
    g = Fake{};
    g.nodes = {Remote(7, "north", "N7"), Remote(8, "south", "")};
    g.stats[7] = Figures();
    // The dialogs reach the library through these tables of function pointers; replacing the
    // entries keeps the calls named here from going to a real engine or daemon.
    adm_functions.ansi_GetRemoteNodes = FakeNodes;
    adm_functions.ansi_AddRemoteNode = FakeAdd;
    adm_functions.ansi_ModifyRemoteNode = FakeModify;
    adm_functions.ansi_DeleteRemoteNode = FakeDelete;
    admin::kal_calls.ansi_GetRemoteNodesStats = FakeStats;
    admin::kal_calls.SncStatsListDestroy = FakeStatsDestroy;
    admin::kal_calls.SNC_Configure = FakeConfigure;
    admin::kal_calls.RemoteNodeItemsReq = FakeItemsReq;
  }

  // The texts in the order of the list's columns, so an expected row can be written as it is read
  // on the screen.
  static std::vector<std::string> Texts(const NodeConnectionRow& r) {
    return {r.computer, r.node, r.alias, r.available, r.configured, r.retry};
  }
  // Each item's data pointer is taken to be its NodeConnectionRow; the cast is not checked, so
  // this fits the connections list and no other.
  static std::vector<std::vector<std::string>> Rows(const CNodeConnectionsDlg& dlg) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < dlg.m_list->GetItemCount(); ++i)
      rows.push_back(Texts(*static_cast<const NodeConnectionRow*>(dlg.m_list->GetItemData(i))));
    return rows;
  }
  // Controls carry their decimal id as object name. The button must exist, as a null from
  // findChild is not handled. A real mouse click is sent, so a disabled button does not react.
  static void Click(QWidget& dlg, int id) {
    QTest::mouseClick(dlg.findChild<QPushButton*>(QString::number(id)), Qt::LeftButton);
  }
  static QLineEdit* Edit(const QWidget& dlg, int id) { return dlg.findChild<QLineEdit*>(QString::number(id)); }
  // Cleared first because an edit may start with a default or a figure. The text goes in as key
  // presses, so the edit's own limits apply as they would to a user.
  static void Type(const QWidget& dlg, int id, const QString& text) {
    Edit(dlg, id)->clear();
    QTest::keyClicks(Edit(dlg, id), text);
  }
  static QString Text(std::uint32_t id) { return admin::LoadString(id); }

  BaseAccess session_;
};

TEST_F(Connections, ListShowsEachNodeWithTheDaemonsFiguresOrQuestionMarks) {
  CNodeConnectionsDlg dlg(&session_);
  dlg.Prepare();
  ASSERT_NE(dlg.m_list, nullptr);
  ASSERT_EQ(dlg.m_list->columnCount(), 6);
  QStringList titles;
  for (int i = 0; i < 6; ++i) titles << dlg.m_list->headerItem()->text(i);
  EXPECT_EQ(titles,
            QStringList({"Computer Name", "Node-ID", "Node Alias", "Available", "Configured", "Retry Time"}));
  // Node 8 is unknown to the daemon.
  const std::vector<std::vector<std::string>> want = {{"north", "7", "N7", "4", "5", "3"},
                                                      {"south", "8", "", "0", "??", "??"}};
  // Retry Time is the next retry, 185 seconds shown as 3, not the maximum of 64. A node without
  // figures shows 0 available and question marks for the other two.
  EXPECT_EQ(Rows(dlg), want);
  EXPECT_TRUE(ui_.messages.empty());

  // Refresh rebuilds the rows from the lists read again.
  g.nodes.pop_back();
  // Both lists change: node 8 disappears and node 7 loses its figures. The single row expected
  // below proves that Refresh read the nodes and the statistics again.
  g.stats.erase(7);
  Click(dlg, CNodeConnectionsDlg::IDC_REFRESH);
  EXPECT_EQ(Rows(dlg), (std::vector<std::vector<std::string>>{{"north", "7", "N7", "0", "??", "??"}}));
}

TEST_F(Connections, RefreshWithTheDaemonStoppedClosesOtherFailuresKeepTheList) {
  struct Case {
    MV_Status status;
    std::vector<QString> messages;
    bool closed;
  } const cases[] = {
      {KAL_ENG_SNC_NOT_RUNNING, {Text(admin::IDS_SNC_NOT_RUNNING)}, true},
      // The engine could not reach the daemon at all.
      {CAL_RN_CONNECTION_FAILED, {Text(admin::IDS_SNC_NOT_RUNNING)}, true},
      {CAL_NO_RIGHT, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The dialog has to open with working statistics; the failure is set only after the two rows
    // are there.
    g.statsStatus = 0;
    ui_.messages.clear();
    CNodeConnectionsDlg dlg(&session_);
    dlg.Prepare();
    ASSERT_EQ(dlg.m_list->GetItemCount(), 2);
    // Cleared so that a result of IDCANCEL seen below can only come from the click.
    dlg.setResult(0);
    g.statsStatus = c.status;
    Click(dlg, CNodeConnectionsDlg::IDC_REFRESH);
    EXPECT_EQ(ui_.messages, c.messages);
    EXPECT_EQ(dlg.result() == admin::IDCANCEL, c.closed);
    // The rows stay in the closing cases too: the failure is noticed before the list is emptied,
    // or the old rows would be gone.
    EXPECT_EQ(dlg.m_list->GetItemCount(), 2);
  }
  // Opened while the daemon is stopped, the dialog closes at once.
  ui_.messages.clear();
  g.statsStatus = KAL_ENG_SNC_NOT_RUNNING;
  // The dialog is not run: the hook returns the result it already has, so the message expected
  // below comes from opening it and not from a button.
  ui_.modal = [](admin::CDialog& d) { return d.result(); };
  admin::theApp().m_session = &session_;
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_CONNECTIONS_PROPERTIES));
  // The session belongs to this test, so the application must not keep a pointer to it afterwards.
  admin::theApp().m_session = nullptr;
  EXPECT_EQ(ui_.messages, std::vector<QString>{Text(admin::IDS_SNC_NOT_RUNNING)});
}

// Both buttons send the same request but word an unexpected failure differently. The two statuses
// that mean the daemon is out of reach share one message.
TEST_F(Connections, ResetAndRetryNowAskTheDaemonAndNameItsFailure) {
  struct Case {
    MV_Status status;
    std::vector<QString> reset;
    std::vector<QString> retry;
  } const cases[] = {
      {0, {}, {}},
      {KAL_ENG_SNC_NOT_RUNNING, {Text(admin::IDS_SNC_NOT_RUNNING)}, {Text(admin::IDS_SNC_NOT_RUNNING)}},
      {CAL_RN_CONNECTION_FAILED, {Text(admin::IDS_SNC_NOT_RUNNING)}, {Text(admin::IDS_SNC_NOT_RUNNING)}},
      {CAL_NO_RIGHT, {Text(admin::IDS_SNC_ERROR)}, {Text(admin::IDS_RETRY_FAILED)}},
  };
  CNodeConnectionsDlg list(&session_);
  list.Prepare();
  CNodeConnectionDlg props(&session_, false, QStringLiteral("N7"), 7, QStringLiteral("north"));
  props.Prepare();
  // The request names the node by number and host; its service is "kaleng", not the service text
  // held in the node's record.
  const ConfigureCall want{admin::kSncRetryNow, 7, "north", "kaleng", 0, 0};

  // Without a selected row, Reset does nothing.
  Click(list, CNodeConnectionsDlg::IDC_RESET);
  EXPECT_TRUE(g.configured.empty());
  // Row 0 is node 7. It is selected once for all cases, so the list must also keep its selection
  // through a failed reset.
  ASSERT_TRUE(list.m_list->SelectRow(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    g.configureStatus = c.status;
    ui_.messages.clear();
    g.configured.clear();
    Click(list, CNodeConnectionsDlg::IDC_RESET);
    EXPECT_EQ(ui_.messages, c.reset);
    ui_.messages.clear();
    Click(props, CNodeConnectionDlg::IDC_RETRY_NOW);
    EXPECT_EQ(ui_.messages, c.retry);
    // Two equal requests, the first from Reset in the list and the second from Retry Now in the
    // node's dialog.
    EXPECT_EQ(g.configured, (std::vector<ConfigureCall>{want, want}));
  }
}

TEST_F(Connections, DeleteAsksFirstAndNoLeavesTheNode) {
  CNodeConnectionsDlg dlg(&session_);
  dlg.Prepare();
  ASSERT_TRUE(dlg.m_list->SelectRow(1));
  const QString ask = Text(admin::IDS_DELETE_CONNECTION);

  // One queued answer, used up by the first question. The later clicks rely on the fixture's own
  // answer, which lets the deletion go on.
  ui_.answers = {admin::IDNO};
  Click(dlg, CNodeConnectionsDlg::IDC_DELETE);
  EXPECT_EQ(ui_.messages, std::vector<QString>{ask});
  // The low four bits hold the choice of buttons; the mask drops the icon bits, which the test
  // leaves open.
  EXPECT_EQ(ui_.types.back() & 0xFu, admin::MB_YESNO);
  EXPECT_TRUE(g.deleted.empty());
  EXPECT_EQ(dlg.m_list->GetItemCount(), 2);

  ui_.messages.clear();
  // The user agrees but the library refuses: a second message follows the question and the row
  // must stay.
  g.deleteStatus = CAL_FAILED;
  Click(dlg, CNodeConnectionsDlg::IDC_DELETE);
  EXPECT_EQ(ui_.messages, (std::vector<QString>{ask, Text(admin::IDS_CONNECTION_NOT_DELETED)}));
  EXPECT_EQ(dlg.m_list->GetItemCount(), 2);

  ui_.messages.clear();
  g.deleteStatus = 0;
  Click(dlg, CNodeConnectionsDlg::IDC_DELETE);
  EXPECT_EQ(ui_.messages, std::vector<QString>{ask});
  // Node 8 appears twice, once for the refused attempt and once for the successful one; the answer
  // of No sent nothing.
  EXPECT_EQ(g.deleted, (std::vector<std::uint16_t>{8, 8}));
  // FakeDelete does not remove the node from g.nodes, so a list read again would still show node
  // 8. The row is therefore expected to be taken out by the dialog itself.
  EXPECT_EQ(Rows(dlg), (std::vector<std::vector<std::string>>{{"north", "7", "N7", "4", "5", "3"}}));
}

TEST_F(Connections, GetDirectoryAsksForTheSelectedNodesItems) {
  CNodeConnectionsDlg dlg(&session_);
  dlg.Prepare();
  // Nothing is selected yet, so there is no node to ask for and no request may be recorded.
  Click(dlg, CNodeConnectionsDlg::IDC_GET_DIRECTORY);
  EXPECT_TRUE(g.directories.empty());
  ASSERT_TRUE(dlg.m_list->SelectRow(0));
  Click(dlg, CNodeConnectionsDlg::IDC_GET_DIRECTORY);
  EXPECT_TRUE(ui_.messages.empty());
  g.itemsStatus = CAL_NODE_NOT_FOUND;
  Click(dlg, CNodeConnectionsDlg::IDC_GET_DIRECTORY);
  EXPECT_EQ(ui_.messages, std::vector<QString>{Text(admin::IDS_DIRECTORY_FAILED)});
  // One entry for the accepted request and one for the failed one; the click without a selection
  // left none.
  EXPECT_EQ(g.directories, (std::vector<std::uint16_t>{7, 7}));
}

TEST_F(Connections, AKnownNodeShowsTheDaemonsFiguresReadOnly) {
  // No alias is handed in here, and the figures come from g.stats[7]. Successful shows 33, which
  // is not among the counters: the dialog has to work it out from them.
  CNodeConnectionDlg dlg(&session_, false, QString(), 7, QStringLiteral("north"));
  dlg.Prepare();
  const std::pair<int, const char*> shown[] = {
      {CNodeConnectionDlg::IDC_COMPUTER, "north"}, {CNodeConnectionDlg::IDC_NODE_ID, "7"},
      {CNodeConnectionDlg::IDC_CONFIGURED, "5"},   {CNodeConnectionDlg::IDC_AVAILABLE, "4"},
      {CNodeConnectionDlg::IDC_GRANTED, "3"},      {CNodeConnectionDlg::IDC_FAILED, "1"},
      {CNodeConnectionDlg::IDC_MAX_RETRY, "64"},   {CNodeConnectionDlg::IDC_NEXT_RETRY, "3"},
      {CNodeConnectionDlg::IDC_LAST_FAIL, "10"},   {CNodeConnectionDlg::IDC_TOTAL, "40"},
      {CNodeConnectionDlg::IDC_SUCCESSFUL, "33"},  {CNodeConnectionDlg::IDC_FREES, "8"},
      {CNodeConnectionDlg::IDC_IN_QUEUE, "2"},     {CNodeConnectionDlg::IDC_CANCELS, "7"},
      {CNodeConnectionDlg::IDC_RETRIES, "6"},
  };
  for (const auto& [id, text] : shown) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Edit(dlg, id)->text(), QString::fromLatin1(text));
    // Configured and Max Retry are the two values a user may change on a known node; the rest,
    // number and host included, are fixed.
    const bool editable = id == CNodeConnectionDlg::IDC_CONFIGURED || id == CNodeConnectionDlg::IDC_MAX_RETRY;
    EXPECT_EQ(Edit(dlg, id)->isEnabled(), editable);
  }
  EXPECT_TRUE(dlg.findChild<QPushButton*>(QString::number(CNodeConnectionDlg::IDC_RETRY_NOW))->isEnabled());

  // Refresh shows the figures read again.
  g.stats[7].counters[admin::kSncAvailable] = 9;
  Click(dlg, CNodeConnectionDlg::IDC_REFRESH);
  EXPECT_EQ(Edit(dlg, CNodeConnectionDlg::IDC_AVAILABLE)->text(), QStringLiteral("9"));
}

// OK on a known node sends the record only when Configured or Max Retry
// differs from the daemon's figures.
TEST_F(Connections, OkOnAKnownNodeSendsOnlyAChange) {
  // The edits are typed over in each case, even with the same values. The first case thus shows
  // that the dialog compares values, 5 and 3840 / 60 = 64, and not whether an edit was touched.
  struct Case {
    const char* what;
    const char* configured;
    const char* maxRetry;
    MV_Status modify;
    std::size_t sent;
    std::vector<QString> messages;
    bool closed;
  } const cases[] = {
      {"nothing changed", "5", "64", 0, 0, {}, true},
      {"configured changed", "6", "64", 0, 1, {}, true},
      {"max retry changed", "5", "65", 0, 1, {}, true},
      {"the update fails", "6", "64", CAL_FAILED, 1, {Text(admin::IDS_NODE_NOT_UPDATED)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g.modified.clear();
    ui_.messages.clear();
    g.modifyStatus = c.modify;
    CNodeConnectionDlg dlg(&session_, false, QStringLiteral("N7"), 7, QStringLiteral("north"));
    dlg.Prepare();
    // Cleared so that IDOK below is the work of this click.
    dlg.setResult(0);
    Type(dlg, CNodeConnectionDlg::IDC_CONFIGURED, QString::fromLatin1(c.configured));
    Type(dlg, CNodeConnectionDlg::IDC_MAX_RETRY, QString::fromLatin1(c.maxRetry));
    Click(dlg, admin::IDOK);
    EXPECT_EQ(ui_.messages, c.messages);
    EXPECT_EQ(dlg.result() == admin::IDOK, c.closed);
    ASSERT_EQ(g.modified.size(), c.sent);
    // Without a record there is nothing to check, and front() on an empty vector would be
    // undefined.
    if (c.sent == 0) continue;
    const KalRemoteNode& r = g.modified.front();
    EXPECT_EQ(r.nodeId, 7);
    // The record carries the Configured edit in `flag`: 6 when it was changed, and still 5 when
    // Max Retry alone was.
    EXPECT_EQ(r.flag, std::atoi(c.configured));
    EXPECT_EQ(r.accessMethod, std::uint32_t{KAL_RN_ENGINE});
    EXPECT_STREQ(r.name, "N7");
    EXPECT_STREQ(r.host, "north");
    EXPECT_STREQ(r.service, "zctzxz");
  }
  // A node the daemon does not know: nothing tells what changed, nothing is
  // sent and the dialog stays.
  g.modified.clear();
  // Node 8 has no entry in g.stats, so there are no figures to compare the edits with.
  CNodeConnectionDlg dlg(&session_, false, QString(), 8, QStringLiteral("south"));
  dlg.Prepare();
  dlg.setResult(0);
  Click(dlg, admin::IDOK);
  EXPECT_TRUE(g.modified.empty());
  EXPECT_NE(dlg.result(), admin::IDOK);
}

// Several statuses share a message, and CAL_NODE_ID_REFUSED stands for those without one of their
// own. Each failure leaves the dialog open, so the entries can be corrected.
TEST_F(Connections, ANewNodesFailuresAreNamedByStatus) {
  struct Case {
    MV_Status status;
    std::vector<QString> messages;
  } const cases[] = {
      {0, {}},
      {TRN_HOST_LOOKUP, {Text(admin::IDS_BAD_COMPUTER_NAME)}},
      {CAL_NODE_NOT_SERVED, {Text(admin::IDS_OTHER_NODE_MISSING)}},
      {CAL_NODE_EXISTS, {Text(admin::IDS_OTHER_NODE_MISSING)}},
      {ADM_UNKNOWN_NODE, {Text(admin::IDS_OTHER_NODE_MISSING)}},
      {CAL_NODE_ID_REFUSED, {Text(admin::IDS_NODE_NOT_ADDED)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    g.added.clear();
    ui_.messages.clear();
    g.addStatus = c.status;
    CNodeConnectionDlg dlg(&session_, true);
    dlg.Prepare();
    dlg.setResult(0);
    EXPECT_FALSE(dlg.findChild<QPushButton*>(QString::number(CNodeConnectionDlg::IDC_RETRY_NOW))->isEnabled());
    // A new node has no figures yet: opening its dialog must not ask the daemon, and Retry Now is
    // disabled.
    EXPECT_EQ(g.statsCalls, 0);
    Type(dlg, CNodeConnectionDlg::IDC_COMPUTER, QStringLiteral("calhost"));
    // 65535 is the highest number the record's 16-bit node field can hold, so it also shows that
    // nothing is cut off on the way.
    Type(dlg, CNodeConnectionDlg::IDC_NODE_ID, QStringLiteral("65535"));
    Click(dlg, admin::IDOK);
    EXPECT_EQ(ui_.messages, c.messages);
    EXPECT_EQ(dlg.result() == admin::IDOK, c.status == 0);
    // The request is recorded in the failing cases too, as the failure is the library's answer and
    // not a check of the dialog.
    ASSERT_EQ(g.added.size(), 1u);
    // The record: the default two connections, reached through the daemon
    // by the engine's record text of its service.
    const KalRemoteNode& r = g.added.front();
    EXPECT_EQ(r.nodeId, 65535);
    EXPECT_EQ(r.flag, 2);
    EXPECT_EQ(r.accessMethod, std::uint32_t{KAL_RN_ENGINE});
    EXPECT_STREQ(r.service, "zctzxz");
    EXPECT_STREQ(r.host, "calhost");
    EXPECT_STREQ(r.name, "");
    EXPECT_STREQ(r.passWord, "");
  }
}

// Entries the record cannot hold are refused with a message; nothing is
// sent.
TEST_F(Connections, EntriesOutOfBoundsAreRefused) {
  const QString range = admin::LoadString(admin::IDS_PARSE_INT_RANGE);
  const auto between = [&](int lo, int hi) {
    // replace() changes the string it is called on, so a copy is made and `range` keeps its
    // markers for the next case. For 1 and 65535 this gives "Please enter an integer between 1 and
    // 65535."
    return QString(range).replace("%1", QString::number(lo)).replace("%2", QString::number(hi));
  };
  // Node numbers are tried just outside both ends of 1 to 65535, then as an empty text and as one
  // that is not a number. The last case has a good node number and a Configured value one above
  // its limit of 255.
  struct Case {
    const char* node;
    const char* configured;
    QString message;
  } const cases[] = {
      {"0", "2", between(1, 65535)},         {"65536", "2", between(1, 65535)},
      {"", "2", Text(admin::IDS_PARSE_INT)}, {"x1", "2", Text(admin::IDS_PARSE_INT)},
      {"9", "256", between(0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    ui_.messages.clear();
    CNodeConnectionDlg dlg(&session_, true);
    dlg.Prepare();
    dlg.setResult(0);
    Type(dlg, CNodeConnectionDlg::IDC_COMPUTER, QStringLiteral("calhost"));
    Type(dlg, CNodeConnectionDlg::IDC_NODE_ID, QString::fromLatin1(c.node));
    Type(dlg, CNodeConnectionDlg::IDC_CONFIGURED, QString::fromLatin1(c.configured));
    Click(dlg, admin::IDOK);
    // Exactly one message: the check stops at the first bad entry, and the dialog stays open.
    EXPECT_EQ(ui_.messages, std::vector<QString>{c.message});
    EXPECT_NE(dlg.result(), admin::IDOK);
  }
  // Checked once after the loop: g.added is not cleared between the cases, so a request sent by
  // one of them would still be there.
  EXPECT_TRUE(g.added.empty());

  // The texts stop at the record's widths as they are typed.
  CNodeConnectionDlg dlg(&session_, true);
  dlg.Prepare();
  // 70 characters are typed and 64 must remain.
  Type(dlg, CNodeConnectionDlg::IDC_COMPUTER, QString(70, QLatin1Char('c')));
  EXPECT_EQ(Edit(dlg, CNodeConnectionDlg::IDC_COMPUTER)->text().size(), 64);
  EXPECT_EQ(Edit(dlg, CNodeConnectionDlg::IDC_ALIAS)->maxLength(), 32);
  // Five digits are enough for 65535 but also allow 65536, so the range check above is still
  // needed.
  EXPECT_EQ(Edit(dlg, CNodeConnectionDlg::IDC_NODE_ID)->maxLength(), 5);
}

// Properties opens the selected node's dialog and New a new node's; either
// ending with OK refreshes the list. The menu's New command opens the new
// node's dialog directly.
TEST_F(Connections, PropertiesAndNewOpenTheNodeDialog) {
  CNodeConnectionsDlg dlg(&session_);
  dlg.Prepare();
  std::vector<std::pair<bool, QString>> opened;
  // Stands in for the user: notes which kind of dialog was opened and its computer name, then
  // presses OK. The cast to a reference throws if another dialog comes up.
  ui_.modal = [&](admin::CDialog& d) {
    auto& node = dynamic_cast<CNodeConnectionDlg&>(d);
    opened.emplace_back(node.m_bNew, Edit(node, CNodeConnectionDlg::IDC_COMPUTER)->text());
    // Nothing was edited, so OK closes the dialog without sending a record, and the refresh
    // follows from the result alone.
    node.OnOK();
    return node.result();
  };
  // No row is selected, so Properties has no node to open and the hook must not be called.
  Click(dlg, CNodeConnectionsDlg::IDC_PROPERTIES);
  EXPECT_TRUE(opened.empty());
  ASSERT_TRUE(dlg.m_list->SelectRow(0));
  const int before = g.statsCalls;
  Click(dlg, CNodeConnectionsDlg::IDC_PROPERTIES);
  // The node's dialog reads the figures once, the list once more after OK.
  EXPECT_EQ(g.statsCalls, before + 2);
  // From here the dialog is cancelled, which must not refresh the list.
  ui_.modal = [&](admin::CDialog& d) {
    auto& node = dynamic_cast<CNodeConnectionDlg&>(d);
    opened.emplace_back(node.m_bNew, Edit(node, CNodeConnectionDlg::IDC_COMPUTER)->text());
    return int{admin::IDCANCEL};
  };
  Click(dlg, CNodeConnectionsDlg::IDC_NEW);
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_CONNECTIONS_NEW));
  // Unchanged: a new node's dialog reads no figures, and a cancelled one causes no refresh.
  EXPECT_EQ(g.statsCalls, before + 2);
  // In order: Properties on node 7, New in the list, New from the menu. The new nodes start with
  // an empty computer name.
  EXPECT_EQ(opened, (std::vector<std::pair<bool, QString>>{{false, "north"}, {true, ""}, {true, ""}}));
}

using dlgtest::DialogShots;

TEST_F(DialogShots, NodeConnections) {
  g = Fake{};
  g.nodes = {Remote(2, "calhost-west", "WEST"), Remote(3, "calhost-east", "EAST"),
             Remote(17, "branch.example.org", "")};
  g.stats[2] = Figures();
  g.stats[3] = Figures();
  // Node 3 differs from node 2 in two counters and node 17 has none, so the picture shows three
  // kinds of row.
  g.stats[3].counters[admin::kSncAvailable] = 2;
  g.stats[3].counters[admin::kSncNextRetry] = 0;
  adm_functions.ansi_GetRemoteNodes = FakeNodes;
  admin::kal_calls.ansi_GetRemoteNodesStats = FakeStats;
  admin::kal_calls.SncStatsListDestroy = FakeStatsDestroy;
  BaseAccess session;
  CNodeConnectionsDlg list(&session);
  list.Prepare();
  (void)list.m_list->SelectRow(1);
  Save(list, "node_connections.png");

  CNodeConnectionDlg props(&session, false, QString(), 2, QStringLiteral("calhost-west"));
  props.Prepare();
  Save(props, "node_connection.png");

  CNodeConnectionDlg fresh(&session, true);
  fresh.Prepare();
  QTest::keyClicks(fresh.findChild<QLineEdit*>(QString::number(CNodeConnectionDlg::IDC_COMPUTER)),
                   QStringLiteral("calhost-north"));
  // Cleared first, so that the 4 replaces whatever number the edit starts with.
  fresh.findChild<QLineEdit*>(QString::number(CNodeConnectionDlg::IDC_NODE_ID))->clear();
  QTest::keyClicks(fresh.findChild<QLineEdit*>(QString::number(CNodeConnectionDlg::IDC_NODE_ID)),
                   QStringLiteral("4"));
  Save(fresh, "node_connection_new.png");
}

// Against a real engine: the node connection daemon is not part of this
// installation, so the engine finds no daemon to ask.
class ConnectionsOnEngine : public dlgtest::SignedInStage {
 protected:
  // The remote nodes the engine holds, read through the client library.
  std::vector<KalRemoteNode> Nodes() {
    std::vector<KalRemoteNode> out;
    MV_ListHandle list = nullptr;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(ansi_GetRemoteNodes(admin::theApp().m_session, &list), 0u);
    std::uint16_t id = 0;
    KalRemoteNode n{};
    // The key and data buffers must have the types the list was made with. The walk stops at the
    // first status other than 0, the end of the list included.
    for (MV_Status st = MV_ListGetFirst(list, &id, &n); st == 0; st = MV_ListGetNext(list, &id, &n))
      out.push_back(n);
    if (list != nullptr) (void)MV_ListDestroy(&list);
    return out;
  }
};

// Success with an empty list, unlike a failing status: the daemon seems to answer but knows no
// node, so the connections list can open.
MV_Status NoFigures(BaseAccess*, MV_ListHandle* list) {
  if (*list != nullptr) (void)MV_ListDestroy(list);
  return MV_ListCreate(list, sizeof(std::uint16_t), sizeof(KalSncStatsElement), 0, nullptr, nullptr);
}

TEST_F(ConnectionsOnEngine, ANodeAddedListedAndDeleted) {
  // Fills in the new node's dialog and presses OK. The hook stays installed for the second try
  // below, which therefore sends the very same node.
  ui_.modal = [](admin::CDialog& d) {
    auto& dlg = dynamic_cast<CNodeConnectionDlg&>(d);
    QTest::keyClicks(dlg.findChild<QLineEdit*>(QString::number(CNodeConnectionDlg::IDC_COMPUTER)),
                     QStringLiteral("127.0.0.1"));
    QTest::keyClicks(dlg.findChild<QLineEdit*>(QString::number(CNodeConnectionDlg::IDC_NODE_ID)),
                     QStringLiteral("2"));
    dlg.OnOK();
    return dlg.result();
  };
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_CONNECTIONS_NEW));
  EXPECT_TRUE(ui_.messages.empty());
  std::vector<KalRemoteNode> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  // Read back from the engine, so this checks what was stored. The two connections in `flag` are
  // the dialog's default, as the hook does not type a number.
  EXPECT_EQ(nodes[0].nodeId, 2);
  EXPECT_EQ(nodes[0].flag, 2);
  EXPECT_EQ(nodes[0].accessMethod, std::uint32_t{KAL_RN_ENGINE});
  EXPECT_STREQ(nodes[0].host, "127.0.0.1");
  EXPECT_STREQ(nodes[0].service, "zctzxz");

  // The same node again: the engine has it already.
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_CONNECTIONS_NEW));
  EXPECT_EQ(ui_.messages, std::vector<QString>{admin::LoadString(admin::IDS_OTHER_NODE_MISSING)});

  // Without the daemon the list closes after telling so.
  ui_.messages.clear();
  // Returns the result the dialog got while opening; no button is pressed.
  ui_.modal = [](admin::CDialog& d) { return d.result(); };
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_CONNECTIONS_PROPERTIES));
  EXPECT_EQ(ui_.messages, std::vector<QString>{admin::LoadString(admin::IDS_SNC_NOT_RUNNING)});

  // With the daemon's figures standing in as none, the engine's node is
  // listed and deleted (the daemon's absence fails nothing).
  admin::kal_calls.ansi_GetRemoteNodesStats = NoFigures;
  ui_.messages.clear();
  std::vector<std::string> row;
  ui_.modal = [&](admin::CDialog& d) {
    auto& dlg = dynamic_cast<CNodeConnectionsDlg&>(d);
    // Leaves early if the row is missing, as GetItemData(0) would have nothing to return. `row`
    // then stays empty and the comparison after the command fails.
    if (dlg.m_list->GetItemCount() != 1) return int{admin::IDCANCEL};
    const auto* r = static_cast<const NodeConnectionRow*>(dlg.m_list->GetItemData(0));
    // Copied before OnDelete, because the row object need not outlive its item.
    row = {r->computer, r->node, r->alias, r->available, r->configured, r->retry};
    (void)dlg.m_list->SelectRow(0);
    dlg.OnDelete();
    EXPECT_EQ(dlg.m_list->GetItemCount(), 0);
    return int{admin::IDOK};
  };
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_CONNECTIONS_PROPERTIES));
  EXPECT_EQ(row, (std::vector<std::string>{"127.0.0.1", "2", "", "0", "??", "??"}));
  // The question is the sole message, so the deletion succeeded although no daemon is running.
  EXPECT_EQ(ui_.messages, std::vector<QString>{admin::LoadString(admin::IDS_DELETE_CONNECTION)});
  // Asks the engine again: the node is gone from its records and not just from the dialog's list.
  EXPECT_TRUE(Nodes().empty());
}

}  // namespace
