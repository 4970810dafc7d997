// The library against a scripted engine: the transport chosen, the older
// protocol level, time-outs, the page that is too small, streams larger
// than the caller's buffer, answers that announce more than they carry,
// the scrambled sign-on and the attached file's name.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "client/baseaccess.h"
#include "client/events.h"
#include "client/items.h"
#include "client/remote.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/snc.h"
#include "client/signon.h"
#include "client/status.h"
#include "fake_engine.h"
#include "pl/paths.h"
#include "protocol/kal_requests.h"
#include "server_fixture.h"

namespace {

using clienttest::FakeEngine;
using clienttest::Reply;

// The path as the library is given it, without the drive. WriteIni puts the file at the same path
// below install_.drive().
constexpr const char* kIni = "/users/kalvor/misc/client.ini";
// The session id the scripted engine hands out. Tests ask for it after a failed call: getting
// exactly this value back shows that requests and answers are still in step. Its four bytes also
// enter the key for the scrambled password.
constexpr std::uint32_t kSession = 0x01020304;

// Holds one scripted engine and one base access. The script runs on the engine's thread while the
// test waits inside a library call, and the members they share have no lock. Change version_,
// oldEngine_ and the variables a script captures between calls, never while one is running.
class ClientFake : public srvtest::Installation {
 protected:
  // The base class comes first because it provides the drive the directories are made in. The host
  // name is found before WriteIni, which puts it into the section as the host to connect to.
  void SetUp() override {
    srvtest::Installation::SetUp();
    for (const char* d : {"/users/kalvor/tmp", "/users/kalvor/misc", "/down"})
      std::filesystem::create_directories(install_.drive() + d);
    (void)AddService("kalfake");
    ASSERT_TRUE(pl::host_name(self_));
    WriteIni("");
  }
  // The engine's destructor joins its thread, and that thread may be waiting in a session for the
  // next request. Closing the base access first ends the session, so the join returns promptly.
  void TearDown() override {
    if (ba_ != nullptr) (void)SchedBaseClose(&ba_);
    engine_.reset();  // after the client: the engine serves until its client goes
    srvtest::Installation::TearDown();
  }

  // Call it once in a test. A second call would construct the new engine, on the same service and
  // socket file, before the assignment destroyed the first. The names must agree with the service,
  // tmp_dir and socketfile that WriteIni writes.
  FakeEngine& Start(FakeEngine::Script script) {
    engine_ = std::make_unique<FakeEngine>("kalfake", "/users/kalvor/tmp/kalfake.sck", std::move(script));
    return *engine_;
  }

  // The client section CLT, extended by more.
  void WriteIni(const std::string& more) {
    // The text of more follows the host line directly. Plain keys therefore extend CLT, while text
    // that begins with a bracketed name opens another section.
    kaltest::WriteFile(install_.drive() + kIni,
                       "[CLT]\nservice = kalfake\ntmp_dir = /users/kalvor/tmp\n"
                       "socketfile = kalfake.sck\ntr_timeout = 10\nhost = " +
                           self_ + "\n" + more);
  }

  // The engine answers the requests every test makes; others go to extra.
  FakeEngine::Script Engine(std::function<bool(TrHandle, std::uint32_t)> extra = nullptr) {
    // extra is asked first. If it returns true, the request is settled; if it returns false, the
    // switch takes it, which reads the request's items itself. So extra must decide by the code
    // alone and not have read anything before it returns false.
    return [this, extra](TrHandle trh, std::uint32_t code) -> bool {
      if (extra && extra(trh, code)) return true;
      switch (code) {
        case REQ_dbSchedBaseOpen: {
          std::uint32_t mode = 0;
          std::uint16_t node = 0;
          if (GetTrDataFVarg(trh, TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node)) != 0) return false;
          // Keeps the level as it arrived, so a test can see what was really sent and how often an
          // open was tried.
          levels_.push_back(mode);
          const std::uint16_t chosen = 7;
          // Just the combination of the newer level and oldEngine_ is refused; the same engine
          // accepts A_01_01. The node id is sent in both cases.
          return Reply(trh, mode == A_01_02 && oldEngine_ ? MV_Status{CAL_DB_VERSION_UNKNOWN} : 0,
                       TrPutStruct(I_NODEID, &chosen));
        }
        case REQ_dbSchedBaseClose: return Reply(trh, 0);
        case REQ_SessionIdGet: {
          std::uint32_t mode = 0;
          if (GetTrDataFVarg(trh, TrGetStruct(I_MODE, &mode)) != 0) return false;
          return Reply(trh, 0, TrPutStruct<I_U32>(&kSession));
        }
        case REQ_VersionGet: {
          std::uint32_t mode = 0, component = 0;
          if (GetTrDataFVarg(trh, TrGetStruct(I_MODE, &mode), TrGetStruct<I_U32>(&component)) != 0) return false;
          // version_ is read anew for each request, so a test can turn the engine into an older
          // one in the middle of a session.
          return Reply(trh, 0, TrPutString(version_.c_str()));
        }
        // The unread items are flushed before the answer goes out, and the refusal is an ordinary
        // reply: the session continues.
        default: (void)FlushTrData(trh, 0); return Reply(trh, CAL_BAD_MODE);
      }
    };
  }

  // Opens into ba_ with logging left as it is. A refused open can also leave a record in ba_, so
  // it has to be closed before the next one; the node is not returned, since ba_->nodeId has it.
  MV_Status Open(const char* section = "CLT", std::uint32_t level = A_01_02) {
    std::uint16_t node = 0;
    return SchedBaseOpen(&ba_, KAL_KEEP_LOGGING | level, &node, kIni, section);
  }

  std::string self_;
  BaseAccess* ba_ = nullptr;
  bool oldEngine_ = false;
  std::string version_ = "A.02.58";
  std::vector<std::uint32_t> levels_;
  std::unique_ptr<FakeEngine> engine_;
};

TEST_F(ClientFake, ThisMachineIsReachedByPipeAndTcpWhenForced) {
  FakeEngine& engine = Start(Engine());
  ASSERT_EQ(Open(), 0u) << ba_->socketFile << "|" << ba_->host << "|" << ba_->service;
  std::uint32_t kind = 0;
  EXPECT_EQ(ConnectionKindGet(ba_, 0, &kind), 0u);
  EXPECT_EQ(kind, std::uint32_t{KAL_CONN_PIPE});
  EXPECT_EQ(ba_->nodeId, 7u) << "the node the engine chose";
  // The fake engine serves one connection at a time. Without this close the second open would wait
  // behind the first session.
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
  EXPECT_EQ(ba_, nullptr);

  // The section is read at the open, so the new key acts on the next connection. Host and engine
  // stay the same, and the key alone moves it from the pipe to TCP.
  WriteIni("so_force_af_inet = TRUE\n");
  ASSERT_EQ(Open(), 0u);
  EXPECT_EQ(ConnectionKindGet(ba_, 0, &kind), 0u);
  EXPECT_EQ(kind, std::uint32_t{KAL_CONN_TCP});
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
  EXPECT_EQ(engine.pipeSessions, 1);
  EXPECT_EQ(engine.tcpSessions, 1);
}

// Released, the base access says nothing to the engine: the session goes on
// over the descriptor the caller took, at the block size agreed.
TEST_F(ClientFake, AReleasedBaseAccessLeavesItsSessionToTheCaller) {
  FakeEngine& engine = Start(Engine());
  ASSERT_EQ(Open(), 0u);
  TrnDesc* desc = nullptr;
  std::uint32_t block = 0, kind = 0;
  // The call gives up three things at once: the record, which becomes null, the descriptor, which
  // the test must now destroy itself, and the block size the two sides had agreed.
  ASSERT_EQ(SchedBaseRelease(&ba_, &desc, &block, &kind), 0u);
  EXPECT_EQ(ba_, nullptr);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(kind, std::uint32_t{TRN_CONN_PIPE});
  TrParams p;
  p.min_blocksiz = 1024;
  p.max_blocksiz = 32768;
  p.def_blocksiz = 16384;
  // Without a handshake the block size is not negotiated again, so the agreed one has to be handed
  // over here.
  p.blocksiz = block;
  p.recv_timeout = 10;
  TrHandle trh = TR_NULL;
  // The engine is still in its session loop and knows nothing of the change. The new handle takes
  // the asking side again and must skip the handshake, because the engine is waiting for a request
  // at this point.
  ASSERT_EQ(OpenTr(&trh, KalStructTableGet, desc, TR_PROTO_UNIX, &p, TR_MASTER | TR_NO_HANDSHAKE), 0u);
  char version[KAL_VERSION_TEXT_SIZE] = {};
  EXPECT_EQ(ServerVersionGet(trh, 0, KAL_VERSION_ENGINE, version, sizeof version), 0u);
  EXPECT_STREQ(version, "A.02.58");
  (void)CloseTrLite(&trh);
  (void)TrnDescDestroy(&desc);
  const std::vector<std::uint32_t> codes = engine.Codes();
  // The last code is the version request made by hand, and no close was sent before it, neither by
  // the release nor by dropping the handle.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), std::uint32_t{REQ_dbSchedBaseClose}), 0);
  EXPECT_EQ(codes.back(), std::uint32_t{REQ_VersionGet});
  // Releasing a base access that was never opened is an error of its own, not a silent success.
  BaseAccess* none = nullptr;
  EXPECT_EQ(SchedBaseRelease(&none, &desc, &block, &kind), std::uint32_t{CAL_BASE_NOT_OPEN});
}

TEST_F(ClientFake, AnOlderEngineIsOpenedAgainAtTheOlderLevel) {
  oldEngine_ = true;
  Start(Engine());
  // The library reports the refusal and does not try again by itself. The caller closes and
  // repeats at the older level, which is why levels_ ends up with exactly two entries.
  ASSERT_EQ(Open(), std::uint32_t{CAL_DB_VERSION_UNKNOWN});
  ASSERT_NE(ba_, nullptr);
  EXPECT_NE(ba_->trh, TR_NULL) << "the refused open keeps its connection for the close";
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
  ASSERT_EQ(Open("CLT", A_01_01), 0u);
  EXPECT_EQ(levels_, (std::vector<std::uint32_t>{A_01_02, A_01_01})) << "bit 31 never travels";
}

TEST_F(ClientFake, TheSectionsTimeOutsBoundTheWaitForAnAnswer) {
  // SLOW sets the two specific keys alone. BOTH sets tr_timeout to 30 beside a receive time-out of
  // 5, to show which of them counts.
  WriteIni("[SLOW]\nservice = kalfake\ntmp_dir = /users/kalvor/tmp\nsocketfile = kalfake.sck\nhost = " + self_ +
           "\ntr_recv_timeout = 1\ntr_send_timeout = 1\n[BOTH]\nservice = kalfake\ntr_timeout = 30\n"
           "tr_recv_timeout = 5\ntmp_dir = /users/kalvor/tmp\nsocketfile = kalfake.sck\nhost = " +
           self_ + "\n");
  Start(Engine([](TrHandle, std::uint32_t code) {
    if (code != REQ_GetHostName) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return false;  // the session ends without an answer
  }));
  ASSERT_EQ(Open("BOTH"), 0u);
  EXPECT_EQ(ba_->trh->recv_timeout.sec, 30u) << "tr_timeout wins over the specific keys";
  EXPECT_EQ(ba_->trh->send_timeout.sec, 30u);
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);

  ASSERT_EQ(Open("SLOW"), 0u);
  EXPECT_EQ(ba_->trh->recv_timeout.sec, 1u);
  char host[64] = "unchanged";
  const auto before = std::chrono::steady_clock::now();
  const MV_Status st = HostNameServerGet(ba_, host, sizeof host);
  EXPECT_NE(st, 0u);
  EXPECT_FALSE(IsApiStatus(st)) << st;
  // The engine sleeps 2500 milliseconds and SLOW allows 1 second. Returning in less than 2400
  // proves that the client gave up by its own time-out and was not released by the engine waking
  // up.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2400));
  EXPECT_STREQ(host, "") << "the buffer is emptied on failure";
}

TEST_F(ClientFake, APageTooSmallLeavesTheVolumeItNeedsAndALargerOneReads) {
  Start(Engine([](TrHandle trh, std::uint32_t code) {
    if (code != REQ_dbEventEnum) return false;
    // The items have to be taken in the order the library sends them: step, mode, set, three bytes
    // for the lists and last the volume.
    std::uint32_t step = 0, mode = 0, set = 0, volume = 0;
    std::uint8_t w[3] = {};
    EXPECT_EQ(GetTrDataFVarg(trh, TrGetStruct(I_PAGEKIND, &step), TrGetStruct(I_MODE, &mode),
                             TrGetStruct(I_SETID, &set), TrGetStruct<I_U8>(&w[0]), TrGetStruct<I_U8>(&w[1]),
                             TrGetStruct<I_U8>(&w[2]), TrGetStruct<I_U32>(&volume)),
              0u);
    const std::uint32_t needed = 5000, one = 1, none = 0;
    const std::uint8_t ended = 1;
    KalEvent ev{};
    ev.xEventId = {1024, 7};
    // The first call brings 100 and is told 5000. The second brings exactly 5000, which is no
    // longer less, and gets the event: the volume announced is enough as it stands.
    if (volume < needed)
      return Reply(trh, CAL_RD_PAGE_TOO_SMALL, TrPutStruct<I_U32>(&needed), TrPutStruct<I_U32>(&none),
                   TrPutStruct<I_U32>(&none), TrPutStruct<I_U32>(&none), TrPutStruct<I_U8>(&ended));
    // After the volume come the three lists as a count followed by its elements: one event, no
    // instances, no attendances. The end byte closes the answer.
    return Reply(trh, 0, TrPutStruct<I_U32>(&needed), TrPutStruct<I_U32>(&one), TrPutStruct(I_EVENT, &ev),
                 TrPutStruct<I_U32>(&none), TrPutStruct<I_U32>(&none), TrPutStruct<I_U8>(&ended));
  }));
  ASSERT_EQ(Open(), 0u);
  MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
  std::uint8_t end = 7;
  EXPECT_EQ(EventEnum(ba_, KAL_ENUM_FIRST, 0, 3, 100, &events, &instances, &attendances, &end),
            std::uint32_t{CAL_RD_PAGE_TOO_SMALL});
  EXPECT_EQ(ba_->minVol, 5000u);
  EXPECT_EQ(events, nullptr) << "lists the call made are gone";
  EXPECT_EQ(end, 7u) << "the end byte is not set: the caller repeats with a larger page";
  // The volume needed is kept in the base access and can be passed straight back. The handles are
  // still null, so this call makes new lists.
  ASSERT_EQ(EventEnum(ba_, KAL_ENUM_FIRST, 0, 3, ba_->minVol, &events, &instances, &attendances, &end), 0u);
  std::uint32_t n = 0;
  EXPECT_EQ(MV_ListGetElemNum(events, &n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(end, 1u);
  for (MV_ListHandle* l : {&events, &instances, &attendances}) EXPECT_EQ(MV_ListDestroy(l), 0u);
}

TEST_F(ClientFake, AStreamLargerThanTheBufferIsReadAwayAndTheConnectionServesOn) {
  const std::string comment(100, 'c');
  Start(Engine([&](TrHandle trh, std::uint32_t code) {
    if (code != REQ_dbEvInstCommentGet) return false;
    (void)FlushTrData(trh, 0);
    const std::uint32_t size = static_cast<std::uint32_t>(comment.size());
    const MV_Status ok = 0;
    // The header announces the whole answer: four bytes for the status, four for the size and 100
    // of comment, 108 in all. It is put together by hand because the comment goes out as raw bytes
    // without a type.
    TrHeader h{TRCODE_OKAY, 0, 8 + size};
    return PutTrResponse(trh, &h) == 0 && PutTrDataF(trh, I_ERRCODE, &ok) == 0 &&
           PutTrDataF(trh, I_U32, &size) == 0 && PutTrData(trh, comment.data(), size) == 0;
  }));
  ASSERT_EQ(Open(), 0u);
  const XInstanceId inst{{1024, 7}, 1};
  // One byte less than the comment. The call fails but still reports the length of 100, from which
  // a caller can size the next buffer.
  char small[99] = {};
  std::uint32_t length = 0;
  EXPECT_EQ(EvInstCommentGet(ba_, 0, &inst, small, sizeof small, &length), std::uint32_t{KAL_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 100u);
  std::uint32_t session = 0;
  EXPECT_EQ(SessionIdGet(ba_, 0, &session), 0u) << "the next request is answered";
  EXPECT_EQ(session, kSession);
  // Exactly the size of the comment, which arrives without a nul. The text is therefore compared
  // with an explicit length and not as a C string.
  char fits[100] = {};
  EXPECT_EQ(EvInstCommentGet(ba_, 0, &inst, fits, sizeof fits, &length), 0u);
  EXPECT_EQ(std::string(fits, 100), comment);
}

TEST_F(ClientFake, AnAnswerThatAnnouncesMoreThanItCarriesIsRefused) {
  Start(Engine([](TrHandle trh, std::uint32_t code) {
    if (code != REQ_dbEventGetById) return false;
    (void)FlushTrData(trh, 0);
    // The library must not believe the number: it finds one instance where 40000 were promised,
    // reports a bad reply and takes back the list it had begun.
    const std::uint16_t claimed = 40000;  // instances announced, one sent
    KalInstance one{};
    return Reply(trh, 0, TrPutStruct<I_U16>(&claimed), TrPutStruct(I_INSTANCE, &one));
  }));
  ASSERT_EQ(Open(), 0u);
  const XEventId ev{1024, 7};
  MV_ListHandle instances = nullptr;
  EXPECT_EQ(EventGetById(ba_, &ev, nullptr, &instances, nullptr), std::uint32_t{KAL_BAD_REPLY});
  EXPECT_EQ(instances, nullptr);
  std::uint32_t session = 0;
  EXPECT_EQ(SessionIdGet(ba_, 0, &session), 0u) << "the connection serves on";
}

TEST_F(ClientFake, ThePasswordTravelsScrambledToNewerEnginesOnly) {
  std::string received;
  std::uint32_t flags = 0;
  Start(Engine([&](TrHandle trh, std::uint32_t code) {
    if (code != REQ_dbSchedBaseOpenForItem) return false;
    KalXItemId item{};
    char text[64] = {};
    EXPECT_EQ(GetTrDataFVarg(trh, TrGetStruct(I_XITEMID, &item), TrGetString(text), TrGetStruct(I_MODE, &flags)),
              0u);
    received = text;
    return Reply(trh, 0);
  }));
  ASSERT_EQ(Open(), 0u);
  const XItemId sysop{1, 7};
  // Key 0x5D + 1 + 2 + 3 + 4 = 0x67 for the first byte, one more per byte.
  version_ = "A.02.53";
  ASSERT_EQ(SchedBaseOpenForItem(ba_, &sysop, "ab", KAL_SIGNON_SCRAMBLED), 0u);
  // The bytes of the session id, 1, 2, 3 and 4, bring the key to 0x67. 'a' is 0x61, and 0x61 xor
  // 0x67 is 0x06; 'b' is 0x62, and with the next key 0x68 gives 0x0A. Another value for kSession
  // would change this text.
  EXPECT_EQ(received, "\x06\x0A");
  EXPECT_EQ(flags, KAL_SIGNON_SCRAMBLED);
  EXPECT_EQ(ba_->itemIdx, 1u);
  // The limit lies between 52 and 53. The change is made on an open connection, so it takes effect
  // because the library asks for the version again at the sign-on.
  version_ = "A.02.52";
  ASSERT_EQ(SchedBaseOpenForItem(ba_, &sysop, "ab", KAL_SIGNON_SCRAMBLED | 4), 0u);
  EXPECT_EQ(received, "ab");
  EXPECT_EQ(flags, 4u) << "bit 0 cleared, the others passed on";
}

TEST_F(ClientFake, AnAttachedFileStaysInTheCallersDirectory) {
  std::string name;
  const std::string body = "minutes of the meeting";
  // name is captured by reference, so one script serves a different file name for each of the
  // calls below.
  Start(Engine([&](TrHandle trh, std::uint32_t code) {
    if (code != REQ_dbEvInstAttachGet) return false;
    (void)FlushTrData(trh, 0);
    KalAttachment d{};
    std::strncpy(d.text1, name.c_str(), sizeof d.text1 - 1);
    const std::uint32_t size = static_cast<std::uint32_t>(body.size());
    const MV_Status ok = 0;
    // The size of the description on the wire is asked of the transport, as it need not be the
    // size of the struct in memory. The header has to announce the packed size, or its length
    // would not match what follows.
    std::uint32_t packed = 0;
    EXPECT_EQ(GetTrStructSiz(trh, I_ATTACHMENT, &packed), 0u);
    TrHeader h{TRCODE_OKAY, 0, 8 + packed + size};
    return PutTrResponse(trh, &h) == 0 && PutTrDataF(trh, I_ERRCODE, &ok) == 0 &&
           PutTrDataF(trh, I_ATTACHMENT, &d) == 0 && PutTrDataF(trh, I_U32, &size) == 0 &&
           PutTrData(trh, body.data(), size) == 0;
  }));
  ASSERT_EQ(Open(), 0u);
  const XInstanceId inst{{1024, 7}, 1};
  KalAttachment desc{};
  std::uint32_t size = 0, error = 0;
  // The directory as a person names it: a host path, not one on the drive.
  const std::string dirText = install_.drive() + "/down";
  const char* dir = dirText.c_str();
  // A step upwards, an absolute path, nothing, the parent itself and a subdirectory. The name
  // comes from the engine, and one that is not a plain file name is refused as a whole, not cut
  // down to its last part.
  for (const char* bad : {"../escaped", "/down/abs", "", "..", "sub/file"}) {
    name = bad;
    EXPECT_EQ(EvInstAttachGet(ba_, 0, &inst, &desc, &size, dir, KAL_ATTACH_CREATE_NEW, &error, nullptr),
              std::uint32_t{KAL_BAD_FILE_NAME})
        << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(install_.drive() + "/escaped"));
  name = "plan.txt";
  ASSERT_EQ(EvInstAttachGet(ba_, 0, &inst, &desc, &size, dir, KAL_ATTACH_CREATE_NEW, &error, nullptr), 0u);
  const std::string file = install_.drive() + "/down/plan.txt";
  EXPECT_EQ(kaltest::ReadFile(file), body);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file can be read and written by its owner and by nobody else, whatever the engine says
  // about it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(EvInstAttachGet(ba_, 0, &inst, &desc, &size, dir, KAL_ATTACH_CREATE_NEW, &error, nullptr),
            std::uint32_t{KAL_FILE_CREATE})
      << "an existing file is not written through";
  // The same file that KAL_ATTACH_CREATE_NEW refused may be written again when the caller asks for
  // replacement.
  EXPECT_EQ(EvInstAttachGet(ba_, 0, &inst, &desc, &size, dir, KAL_ATTACH_REPLACE, &error, nullptr), 0u);
  std::uint32_t session = 0;
  // Some of the calls above failed after the engine had sent the whole body. The right session id
  // shows that none of it was left on the connection.
  EXPECT_EQ(SessionIdGet(ba_, 0, &session), 0u);
}

TEST_F(ClientFake, TheQueueIsCountedInPassesByNewerEnginesAndAtOnceByOlderOnes) {
  int passes = 0;
  Start(Engine([&](TrHandle trh, std::uint32_t code) {
    if (code != REQ_dbRequestSelect_476 && code != REQ_dbRequestSelect_463 &&
        code != REQ_dbNextUnServicedRequestIdGet)
      return false;
    (void)FlushTrData(trh, 0);
    const std::uint32_t set = 0, none = 0;
    // The engine says "nothing waiting" with status 0 and request id 0. The library turns this
    // into a status of its own, as checked below.
    if (code == REQ_dbNextUnServicedRequestIdGet) return Reply(trh, 0, TrPutStruct(I_REQUESTID, &none));
    if (code == REQ_dbRequestSelect_463) {
      const std::uint32_t all = 15;
      return Reply(trh, 0, TrPutStruct(I_SETID, &set), TrPutStruct<I_U32>(&all));
    }
    ++passes;
    // The first pass counts 10 requests up to id 100 and says there are more, the second counts 5
    // up to 200 and ends it. 10 + 5 gives the same 15 that the older request answers in one go.
    const std::uint32_t count = passes == 1 ? 10 : 5, last = passes == 1 ? 100 : 200;
    const std::uint8_t more = passes == 1 ? 1 : 0;
    return Reply(trh, 0, TrPutStruct(I_SETID, &set), TrPutStruct<I_U32>(&count), TrPutStruct<I_U8>(&more),
                 TrPutStruct(I_REQUESTID, &last));
  }));
  ASSERT_EQ(Open(), 0u);
  std::uint32_t total = 0;
  EXPECT_EQ(RequestQueueSizeGet(ba_, 0, 0, 0, 0, 0, 0, 0, nullptr, 10, &total), 0u);
  EXPECT_EQ(total, 15u);
  EXPECT_EQ(passes, 2);
  version_ = "A.02.52";
  EXPECT_EQ(RequestQueueSizeGet(ba_, 0, 0, 0, 0, 0, 0, 0, nullptr, 10, &total), 0u);
  EXPECT_EQ(total, 15u);
  // passes must stay at 2: it is counted for request 476 alone, so a third pass would mean that
  // the older engine was asked in the newer way.
  EXPECT_EQ(passes, 2) << "one request 463 instead";

  KalRequest next{};
  // A value that cannot come from the engine here. Finding 0 afterwards shows that the id is
  // cleared when nothing is waiting.
  next.requestId = 77;
  EXPECT_EQ(NextUnServicedRequestGet(ba_, 0, &next), std::uint32_t{KAL_ENG_NO_WAITING_REQUEST});
  EXPECT_EQ(next.requestId, 0u);

  // A caller's list too small for a request record is refused unsent.
  MV_ListHandle small = nullptr;
  ASSERT_EQ(MV_ListCreate(&small, 4, sizeof(KalRequest) - 1, 0, nullptr, nullptr), 0u);
  // The engine records each request it receives, so an unchanged number of codes proves that the
  // list was checked before anything was sent.
  const auto before = engine_->Codes().size();
  std::uint8_t end = 0;
  EXPECT_EQ(RequestEnum(ba_, KAL_ENUM_FIRST, 0, 1, 50, &small, &end), std::uint32_t{KAL_BAD_LIST});
  EXPECT_EQ(engine_->Codes().size(), before);
  EXPECT_EQ(MV_ListDestroy(&small), 0u);
}

TEST_F(ClientFake, StatisticsOfOlderEnginesAndEchoesThroughAnotherEngine) {
  Start(Engine([&](TrHandle trh, std::uint32_t code) {
    if (code == REQ_RNC_ServerEcho) {
      std::uint32_t access = 0, mode = 0;
      std::uint16_t node = 0;
      char data[16] = {};
      std::uint32_t len = 0;
      EXPECT_EQ(GetTrDataFVarg(trh, TrGetStruct(I_PAGEKIND, &access), TrGetStruct(I_MODE, &mode),
                               TrGetStruct(I_NODEID, &node), TrGetBinary(data, &len, sizeof data)),
                0u);
      const std::uint32_t word = 3;
      return Reply(trh, 0, TrPutStruct<I_U32>(&word), TrPutBinary(data, 0));  // nothing comes back
    }
    if (code != REQ_SNC_StatsGet) return false;
    (void)FlushTrData(trh, 0);
    const std::uint32_t connects = 4, disconnects = 1, entries = 2, none = 0, one = 1;
    KalStruct313 a{}, b{};
    std::strcpy(a.host, "north");
    std::strcpy(a.service, "kaleng,42");
    std::strcpy(b.host, "south");
    std::strcpy(b.service, "kaleng");
    const KalPair32 waiting{7, 8};
    // After each record come two counts, waiting and lent, and then their elements. The first
    // entry has one waiting pair and none lent; the second has neither.
    return Reply(trh, 0, TrPutStruct<I_U32>(&connects), TrPutStruct<I_U32>(&disconnects),
                 TrPutStruct<I_U32>(&entries), TrPutStruct(313, &a), TrPutStruct<I_U32>(&one),
                 TrPutStruct<I_U32>(&none), TrPutStruct(314, &waiting), TrPutStruct(313, &b),
                 TrPutStruct<I_U32>(&none), TrPutStruct<I_U32>(&none));
  }));
  ASSERT_EQ(Open(), 0u);
  // The older version selects the older form of the statistics request, which the scripted record
  // matches and which is looked for among the codes below as 454.
  version_ = "A.02.52";
  std::uint32_t connects = 0, disconnects = 0;
  MV_ListHandle stats = nullptr;
  ASSERT_EQ(SNC_StatsGet(ba_, KAL_SNC_BY_NODE | 5, &connects, &disconnects, &stats), 0u);
  EXPECT_EQ(connects, 4u);
  EXPECT_EQ(disconnects, 1u);
  // The list is keyed by the node id taken from the service name: "kaleng,42" is found under 42,
  // while plain "kaleng" has no number and goes under 0.
  std::uint16_t node = 42;
  KalSncStatsElement e{};
  ASSERT_EQ(MV_ListGet(stats, &node, &e), 0u);
  EXPECT_STREQ(e.stats.host, "north");
  EXPECT_EQ(e.stats.l184, 0u) << "the older record has no trailing word";
  std::uint32_t waiting = 0;
  EXPECT_EQ(MV_ListGetElemNum(e.waiting, &waiting), 0u);
  EXPECT_EQ(waiting, 1u);
  EXPECT_EQ(e.lent, nullptr);
  node = 0;
  ASSERT_EQ(MV_ListGet(stats, &node, &e), 0u) << "a service without a node id is listed under 0";
  EXPECT_STREQ(e.stats.host, "south");
  // The elements hold lists of their own, such as e.waiting, so the statistics have a destroy call
  // of their own instead of MV_ListDestroy.
  EXPECT_EQ(SncStatsListDestroy(&stats), 0u);
  EXPECT_EQ(stats, nullptr);
  const std::vector<std::uint32_t> codes = engine_->Codes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 454u), codes.end());

  char echo[10] = {};
  std::uint32_t length = 10, word = 0;
  // length goes in as the size sent and comes out as the size received. With KAL_RNC_CANCEL an
  // empty echo is a success and leaves 0.
  EXPECT_EQ(RNC_ServerEcho(ba_, KAL_RNC_CANCEL, 0, 9, "0123456789", echo, &length, &word), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(word, 3u);
  // The call before set it to 0, so it is put back to 10. The engine again returns nothing, but
  // access 4 expects the ten bytes back, and the difference is an error.
  length = 10;
  EXPECT_EQ(RNC_ServerEcho(ba_, 4, 0, 9, "0123456789", echo, &length, &word), std::uint32_t{KAL_ECHO_LENGTH});
  std::uint16_t ok = 0;
  for (const char* text : {"65535", "42"}) EXPECT_TRUE(SncStatsNodeIdGet(text, &ok)) << text;
  // The ids accepted run from 1 to 65535. 65536 no longer fits 16 bits, "12a" has a tail, and 0
  // stands for no node. ok still holds 42 at the start of this loop, so the 0 expected shows that
  // a failure clears it.
  for (const char* text : {"65536", "", "12a", "0"}) {
    EXPECT_FALSE(SncStatsNodeIdGet(text, &ok)) << text;
    EXPECT_EQ(ok, 0u);
  }
}

TEST_F(ClientFake, AHostWithoutAnEngineFailsAfterItsRetries) {
  (void)AddService("kalnone");  // a port nothing listens on
  // The section has no host line, as both calls bring the host themselves. TCP is forced so that
  // no pipe is looked for, and the short time-out keeps the three tries brief.
  WriteIni("[NONE]\nerrlog = FALSE\nservice = kalnone\nso_force_af_inet = TRUE\nretry = 3\ntr_timeout = 2\n");
  const MV_Status st = ValidateHostName(kIni, "NONE", "127.0.0.1");
  EXPECT_NE(st, 0u);
  EXPECT_FALSE(IsApiStatus(st)) << st;
  std::uint16_t node = 0;
  EXPECT_EQ(SchedBaseOpenExt(&ba_, KAL_KEEP_LOGGING | A_01_02, &node, kIni, "NONE", "127.0.0.1"), st);
  ASSERT_NE(ba_, nullptr) << "a failed open leaves the record for the close";
  // Here no connection ever came about, so there is no transport handle, unlike after an open that
  // the engine refused. The close has to cope with both.
  EXPECT_EQ(ba_->trh, TR_NULL);
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
}

TEST_F(ClientFake, ASectionWithoutTimeOutsStillWaitsNoLongerThanTheDefault) {
  // PLAIN leaves the time-out keys out, UNBOUNDED sets tr_timeout to 0. A missing key gets the
  // default, a written 0 means no limit, so the two must not be treated alike.
  WriteIni("[PLAIN]\nservice = kalfake\ntmp_dir = /users/kalvor/tmp\nsocketfile = kalfake.sck\nhost = " + self_ +
           "\n[UNBOUNDED]\nservice = kalfake\ntmp_dir = /users/kalvor/tmp\nsocketfile = kalfake.sck\nhost = " +
           self_ + "\ntr_timeout = 0\n");
  Start(Engine());
  ASSERT_EQ(Open("PLAIN"), 0u);
  EXPECT_EQ(ba_->trh->recv_timeout.sec, std::uint32_t{KAL_DEFAULT_RECV_TIMEOUT});
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
  ASSERT_EQ(Open("UNBOUNDED"), 0u);
  EXPECT_EQ(ba_->trh->recv_timeout.sec, 0u) << "a section that asks for no limit gets none";
}

TEST_F(ClientFake, ALostConnectionAnswersEveryLaterCallWithItsFirstFailure) {
  // The wrapper stands around the standard script, not inside it as extra: its false reaches the
  // fake engine directly, which then leaves the session and closes the connection.
  Start([engine = Engine()](TrHandle trh, std::uint32_t code) {
    return code != REQ_GetHostName && engine(trh, code);  // the engine goes away instead of answering
  });
  ASSERT_EQ(Open(), 0u);
  char host[64] = {};
  const MV_Status lost = HostNameServerGet(ba_, host, sizeof host);
  ASSERT_NE(lost, 0u);
  EXPECT_FALSE(IsApiStatus(lost)) << lost;
  std::uint32_t session = 0;
  // Nothing can be exchanged any more, and the call answers with the status kept from the first
  // failure. Callers can thus tell the cause from whichever call they look at.
  EXPECT_EQ(SessionIdGet(ba_, 0, &session), lost) << "not the state the broken exchange left";
  KalItem item{};
  const XItemId sysop{1, 7};
  EXPECT_EQ(ItemGetById(ba_, &sysop, &item), lost);
  // This function is given the transport handle and not the base access, so the first failure has
  // to be remembered with the handle.
  EXPECT_EQ(ServerVersionGet(ba_->trh, 0, 10, host, sizeof host), lost);
  EXPECT_EQ(SchedBaseClose(&ba_), 0u) << "the session is gone either way";
  EXPECT_EQ(ba_, nullptr);
}

TEST_F(ClientFake, ARequestTheEngineDoesNotServeIsToldFromAnAbortedAnswer) {
  const std::uint32_t size = 40000;  // more than one block: the answer has begun when it is aborted
  Start(Engine([&](TrHandle trh, std::uint32_t code) {
    if (code == REQ_GetHostName) {
      (void)AbortTr(trh);  // as the engine meets a code it has no handler for
      // True, because the abort settles the request. The session goes on with the next one.
      return true;
    }
    if (code != REQ_dbEvInstCommentGet) return false;
    (void)FlushTrData(trh, 0);
    const MV_Status ok = 0;
    // 20000 bytes are more than the 16384 the fake engine has as its default block, so part of the
    // answer is under way before the abort. The header has promised twice as much.
    const std::string half(size / 2, 'c');
    TrHeader h{TRCODE_OKAY, 0, 8 + size};
    if (PutTrResponse(trh, &h) != 0 || PutTrDataF(trh, I_ERRCODE, &ok) != 0 ||
        PutTrDataF(trh, I_U32, &size) != 0 ||
        PutTrData(trh, half.data(), static_cast<std::uint32_t>(half.size())) != 0)
      return false;
    (void)AbortTr(trh);
    return true;
  }));
  ASSERT_EQ(Open(), 0u);
  char host[64] = {};
  // Aborted before any answer began, the request counts as not served. Further down, where the
  // answer had started, the same abort comes back as TR_ABORTED.
  EXPECT_EQ(HostNameServerGet(ba_, host, sizeof host), std::uint32_t{KAL_NOT_SERVED});
  std::uint32_t session = 0;
  EXPECT_EQ(SessionIdGet(ba_, 0, &session), 0u) << "the connection serves on";
  const XInstanceId inst{{1024, 7}, 1};
  // The buffer takes the full size announced, so the call cannot fail for want of room.
  std::string buffer(size, '\0');
  std::uint32_t length = 0;
  EXPECT_EQ(EvInstCommentGet(ba_, 0, &inst, buffer.data(), size, &length), std::uint32_t{TR_ABORTED});
  EXPECT_EQ(SessionIdGet(ba_, 0, &session), 0u);
}

// Creating an item takes two requests: an id is allocated, then the record is written under it. If
// the second fails, a third has to delete the id again, or the engine would keep an item without
// contents.
TEST_F(ClientFake, AnItemThatCannotBeWrittenIsTakenAwayAgain) {
  const XItemId allocated{42, 7};
  std::vector<XItemId> deleted;
  MV_Status update = CAL_BAD_MODE;
  Start(Engine([&](TrHandle trh, std::uint32_t code) {
    if (code == REQ_dbItemAllocate) {
      (void)FlushTrData(trh, 0);
      return Reply(trh, 0, TrPutStruct(I_XITEMID, &allocated));
    }
    if (code == REQ_dbItemUpdateById) {
      (void)FlushTrData(trh, 0);
      return Reply(trh, update);
    }
    if (code != REQ_dbItemDeleteById) return false;
    XItemId id{}, replacing{};
    std::uint32_t mode = 9;
    EXPECT_EQ(GetTrDataFVarg(trh, TrGetStruct(I_XITEMID, &id), TrGetStruct(I_XITEMID, &replacing),
                             TrGetStruct(I_MODE, &mode)),
              0u);
    // The deletion names no item to take the place of the old one and uses mode 0.
    EXPECT_TRUE(XItemIdIsNull(replacing));
    EXPECT_EQ(mode, 0u);
    deleted.push_back(id);
    const std::uint32_t none = 0;
    return Reply(trh, 0, TrPutStruct<I_U32>(&none), TrPutStruct<I_U32>(&none), TrPutStruct<I_U32>(&none));
  }));
  ASSERT_EQ(Open(), 0u);
  KalItem item{};
  item.itemType = KAL_ITEM_USER;
  // The deletion succeeds with status 0, but the caller must still learn why the item was not
  // written, so the status of the update is returned.
  EXPECT_EQ(ItemCreate(ba_, &item), std::uint32_t{CAL_BAD_MODE}) << "the first failure is the result";
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].itemId, allocated.itemId);
  EXPECT_EQ(deleted[0].nodeId, allocated.nodeId);
  // The script reads update through a reference, so from here on the write succeeds and no second
  // deletion may follow.
  update = 0;
  EXPECT_EQ(ItemCreate(ba_, &item), 0u);
  EXPECT_EQ(deleted.size(), 1u) << "a written item stays";
}

// These calls concern files on the client's own side, so neither an engine nor a base access is
// needed.
TEST_F(ClientFake, APersonsFileIsTakenWhereThePersonNamesIt) {
  const std::string file = install_.drive() + "/figures.txt";
  kaltest::WriteFile(file, "4 8 15 16 23 42");
  std::uint32_t size = 0;
  EXPECT_EQ(FileSizeGet(file.c_str(), &size), 0u) << "an absolute host path stands as it is";
  EXPECT_EQ(size, 15u);
  // The path is made relative to the test's working directory, from which it must lead to the same
  // file. size is set back to 0 first, so that the 15 has to be read again.
  const std::string relative = std::filesystem::relative(file).string();
  size = 0;
  EXPECT_EQ(FileSizeGet(relative.c_str(), &size), 0u) << relative;
  EXPECT_EQ(size, 15u);
  // A file of this name does exist below the drive. Finding none shows that the path was taken
  // from the host's root and not put under the drive.
  EXPECT_EQ(FileSizeGet("/figures.txt", &size), std::uint32_t{KAL_SIZE_NO_FILE}) << "never under the drive";
}

TEST_F(ClientFake, AProgramThatDidNotLookForItsDriveIsGivenItByTheOpen) {
  Start(Engine());
  // With the root emptied, the open has to find the drive by itself and set it, since even the
  // path of the ini file depends on it.
  pl::set_drive_root("");  // as a program starts
  ASSERT_EQ(Open(), 0u);
  EXPECT_EQ(pl::drive_root(), install_.drive());
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);

  // The registry now names a directory that does not exist. The root must be emptied once more as
  // well, because the first open has filled it and a known drive would not be looked up.
  ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                  install_.drive() + "/no-such-directory"),
            0u);
  pl::set_drive_root("");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Open(), std::uint32_t{NT_SYS_NO_INSTALL_DRIVE});
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(pl::reg::hive_root(pl::reg::Hive::kLocalMachine)), std::string::npos)
      << "the message names the registry looked in: " << said;
  // This failed open, too, is closed, so that the fixture is left without a record.
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
}

TEST_F(ClientFake, TheLibraryLogsInTheInstallationsLogDirectory) {
  std::filesystem::create_directories(install_.drive() + "/users/kalvor/log");
  // An area size of 0 makes the open fail, which gives the library something to log. No engine is
  // started: the setting is checked before a connection is needed. masterlog names the file inside
  // log_dir.
  WriteIni("[SYS]\nlog_dir = /users/kalvor/log\n[ZERO]\nFileIoAreaSize = 0\nmasterlog = client.log\n");
  std::uint16_t node = 0;
  // Called directly and not through Open, which would add KAL_KEEP_LOGGING; here the open itself
  // has to set up the log.
  EXPECT_EQ(SchedBaseOpen(&ba_, A_01_02, &node, kIni, "ZERO"), std::uint32_t{KAL_FILEIO_ZERO});
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
  const std::string log = kaltest::ReadFile(install_.drive() + "/users/kalvor/log/client.log");
  EXPECT_NE(log.find("SchedBaseOpen: MV_GetProfileU32(FileIoArea)"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists("client.log")) << "nothing in the working directory";

  // A log directory that cannot be written stops nothing; it is said once.
  WriteIni("[SYS]\nlog_dir = /users/kalvor/missing\n[ZERO]\nFileIoAreaSize = 0\n");
  testing::internal::CaptureStderr();
  // The status is still that of the zero area size: a log that cannot be written does not hide the
  // real failure. The open is repeated so that a second message would show.
  EXPECT_EQ(SchedBaseOpen(&ba_, A_01_02, &node, kIni, "ZERO"), std::uint32_t{KAL_FILEIO_ZERO});
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
  EXPECT_EQ(SchedBaseOpen(&ba_, A_01_02, &node, kIni, "ZERO"), std::uint32_t{KAL_FILEIO_ZERO});
  EXPECT_EQ(SchedBaseClose(&ba_), 0u);
  const std::string said = testing::internal::GetCapturedStderr();
  // This section has no masterlog, so the file expected has the name kalvor.log.
  const std::string where = pl::native_path("/users/kalvor/missing/kalvor.log");
  EXPECT_NE(said.find(where), std::string::npos) << said;
  // The first and the last occurrence are at the same place, so there is just one. The check
  // before it is needed, since two searches that find nothing would be equal as well.
  EXPECT_EQ(said.find(where), said.rfind(where)) << "once: " << said;
}

}  // namespace
