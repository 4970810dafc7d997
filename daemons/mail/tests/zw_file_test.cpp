// Transaction files: the layouts written byte for byte against hand-made
// images, the reading side's refusals (each leaves the queue alone), the
// string entries' soft statuses, the context's keys and the temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "caldb/status.h"
#include "kaltest/scratch.h"
#include "pl/paths.h"
#include "protocol/trcodes.h"
#include "zws/zw_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the request queue: the fakes below record deletions and writes here, and a test
// changes requestNode or requestExists to steer what FakeGet answers.
struct Queue {
  std::vector<std::uint32_t> deleted;
  std::vector<KalRequest> written;
  std::uint16_t requestNode = 9;  // the node the answered request went to
  bool requestExists = true;
};
// The fakes are plain functions put into call tables, so they have no object to keep state in and
// reach the test's queue through this pointer. They use it unchecked, so it must be set before one
// of them runs; SetUp does that and TearDown clears it.
Queue* q = nullptr;

MV_Status FakeDelete(BaseAccess*, std::uint32_t, const std::uint32_t* id) {
  q->deleted.push_back(*id);
  return 0;
}
// Answers for whatever id is asked, echoing it back, so a test picks the request's state through
// the queue rather than by choosing special ids.
MV_Status FakeGet(BaseAccess*, std::uint32_t, const std::uint32_t* id, KalRequest* rq) {
  if (!q->requestExists) return CAL_REQUEST_NOT_FOUND;
  *rq = KalRequest{};
  rq->requestId = *id;
  rq->nodeId = q->requestNode;
  return 0;
}
MV_Status FakeWrite(BaseAccess*, std::uint32_t, const KalRequest* rq) {
  q->written.push_back(*rq);
  return 0;
}
// Node 9 is the one record that exists. Asking for another, such as 4 or 5, takes the not-found
// path.
MV_Status FakeNode(BaseAccess*, std::uint32_t, std::uint16_t id, KalRemoteNode* node) {
  if (id != 9) return CAL_NODE_NOT_FOUND;
  *node = KalRemoteNode{};
  node->nodeId = id;
  std::memcpy(node->passWord, "0123456789abcdef", 16);  // all 16 bytes, no NUL
  // FakeAddress appends "@mail" to the surname, so the address expected for this node is
  // "Nine@mail".
  std::strcpy(node->x400Name.surname, "Nine");
  return 0;
}
void FakeAddress(ZwsMailContext*, const KalX400Name& name, const KalX400Address&, std::string* address) {
  *address = std::string(name.surname) + "@mail";
}
// Instance 1 has the two-byte comment "hi"; other instances report CAL_NO_STREAM, which the writer
// must turn into an empty block and not into a failure.
MV_Status FakeComment(BaseAccess*, std::uint32_t, const KalXInstanceId* id, char* buffer, std::uint32_t,
                      std::uint32_t* length) {
  if (id->instanceId != 1) return CAL_NO_STREAM;
  buffer[0] = 'h';
  buffer[1] = 'i';
  *length = 2;
  return 0;
}
// The fakes never look inside the session, so its address is all that counts. That is also why
// some tests can pass a null session.
BaseAccess g_session;
MV_Status FakeSession(BaseAccess** ba, std::uint16_t, ZwsLocalTable*) {
  *ba = &g_session;
  return 0;
}
// The engine's keys: 33 bytes 'K' for item 0x0102 of node 7, none for others.
MV_Status FakeSynchKey(BaseAccess*, std::uint32_t, const KalXItemId* item, KalSynchKey* key) {
  // The item id alone decides; the node part of the item is not compared. Tests use 0x0102 for an
  // item with a key and 0x0103 for one without.
  if (item->itemId != 0x0102) return CAL_SYNCHKEY_NONE;
  std::memset(key, 'K', sizeof *key);
  return 0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers
// compare the contents and get no separate error.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Truncating keeps the tail of a longer earlier image out of the new one. The stream is a
// temporary that closes at the end of the statement, so the bytes are in the file before the
// caller opens it.
void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The simple reply to request 0x01020304 of node 7, status 0, password "secret".
const Bytes kSimpleReply = {
    0x00, 0x00, 0x05, 0x11,                  // I_HEADER code 1297 (event deleted reply)
    0x00, 0x00, 0x00, 0x00,                  //          0
    0x00, 0x00, 0x00, 0x15,                  //          21 bytes follow: 4 + 2 + 4 + 4 + 7
    0x01, 0x02, 0x03, 0x04,                  // I_REQUESTID
    0x00, 0x07,                              // I_NODEID the node the reply goes to
    0x00, 0x00, 0x00, 0x00,                  // I_ERRCODE 0
    0x00, 0x00, 0x00, 0x07,                  // I_U32 password length with its NUL
    's',  'e',  'c',  'r',  'e', 't', 0x00,  // the password
};

// Gives each test a scratch drive, both call tables filled with fakes, a local node 7 that knows
// remote node 9, and a context whose file name is a fresh temporary file. Tests either produce
// bytes with Written or feed bytes in with Receive, both through that one file.
class ZwFileTest : public ::testing::Test {
 protected:
  // The order matters: the directories and the ini file must exist and the drive root must point
  // at them before InitializeFBA reads the keys and TempFileName creates a file in tmp.
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "users/kalvor/misc");
    std::filesystem::create_directories(dir_.path() / "users/kalvor/tmp");
    std::ofstream(dir_.path() / "users/kalvor/misc/kalvor.ini") << "[ZWS]\nhostname = here\n";
    pl::set_drive_root(dir_.str());
    q = &queue_;
    ZwsCalls& c = ZwsCallsGet();
    c.requestDelete = FakeDelete;
    c.requestGetById = FakeGet;
    c.requestWrite = FakeWrite;
    c.nodeGetById = FakeNode;
    ZwFileCalls& fc = ZwFileCallsGet();
    fc.getBaPtrForNode = FakeSession;
    fc.syncKeyForxItemIdGet = FakeSynchKey;
    fc.evInstCommentGet = FakeComment;
    fc.mailAddressBuild = FakeAddress;
    auto node = std::make_unique<ZwsLocalNode>();
    node->nodeId = 7;
    // These are the six letters that kSimpleReply and kHead carry, so files addressed to node 7
    // pass the password check unless a test alters them.
    std::memcpy(node->password.data(), "secret", 6);
    // An entry for 9 makes that node a known partner. Node 5 has no entry, which the refusal cases
    // rely on.
    node->remoteNodes[9] = ZwsRemoteEntry{};
    nodes_.push_back(std::move(node));
    table_.nodes = &nodes_;
    table_.cfg = &cfg_;
    // A fatal failure in SetUp keeps the test body from running, so no test works with a half-made
    // context.
    ASSERT_EQ(InitializeFBA(&ctx_, nullptr), 0u);
    ASSERT_EQ(TempFileName(ZW_TMP_DIR, ZW_PREFIX_MAIL, &tmp_), 0u);
    // Ties the context to the temporary file: Written and Receive fill the file by tmp_'s name,
    // and the code under test opens it by the context's.
    ctx_.fileName = tmp_.name();
  }
  // The real calls go back into the tables before q is cleared, so no fake stays reachable with a
  // null queue.
  void TearDown() override {
    ZwsCallsReset();
    ZwFileCallsReset();
    q = nullptr;
  }
  // Writes through the context's open file, then closes it and gives its bytes.
  template <class Fn>
  Bytes Written(Fn write, MV_Status want = 0) {
    // Emptied first, so that the bytes handed back come from this write alone even when a test
    // calls Written several times.
    WriteAll(tmp_.name(), {});
    EXPECT_EQ(ZelvaneWideFileOpen(&ctx_), 0u);
    // The ASSERT_ macros need a function returning void, so these checks are EXPECT_. The file is
    // therefore closed even after an unexpected status and the next call starts from a closed
    // context.
    EXPECT_EQ(write(), want);
    EXPECT_EQ(ZelvaneWideFileClose(&ctx_), 0u);
    // Read after the close, since the stream may hold bytes in its buffer until then.
    return ReadAll(tmp_.name());
  }
  // Leaves the opening to ProcessTransactionFile, unlike Written, so the context goes in closed
  // and the tests can check that it comes back closed.
  MV_Status Receive(const Bytes& file) {
    WriteAll(tmp_.name(), file);
    return ProcessTransactionFile(&ctx_, &table_);
  }

  // Declared first and so destroyed last: the directory is still there when tmp_ removes its file.
  kaltest::ScratchDir dir_;
  Queue queue_;
  ZwsConfig cfg_;
  ZwsLocalNodes nodes_;
  // Holds pointers to nodes_ and cfg_ above, so those must outlive it; the declaration order sees
  // to that.
  ZwsLocalTable table_;
  ZwFileContext ctx_;
  ZwTempFile tmp_;
};

TEST_F(ZwFileTest, SimpleReplyIsWrittenAndAppliedByteForByte) {
  // The writer takes the password from the context. Here it is set by hand; GetRemoteNodeInfo
  // fills the same field from the node's record.
  std::memcpy(ctx_.remotePassword.data(), "secret", 6);
  const Bytes got = Written([&] { return SimpleReplyFWrite(&ctx_, ZW_REPLY_EVENTDELETED, 0, 0x01020304, 7); });
  EXPECT_EQ(got, kSimpleReply);

  // The bytes just written are now read from the receiver's side: destination 7 is local, the
  // password matches, and status 0 removes the request from the queue.
  EXPECT_EQ(Receive(got), 0u);
  EXPECT_EQ(ctx_.fileNodeId, 7);
  EXPECT_EQ(queue_.deleted, std::vector<std::uint32_t>{0x01020304});

  // A reply for a request the queue no longer holds counts as success.
  queue_.deleted.clear();
  // FakeGet now reports CAL_REQUEST_NOT_FOUND, as when the same reply arrives a second time.
  queue_.requestExists = false;
  EXPECT_EQ(Receive(got), 0u);
  EXPECT_TRUE(queue_.deleted.empty());
}

// Nothing has opened the context's file here, because that happens in Written, so the writer must
// report it rather than use a null stream.
TEST_F(ZwFileTest, SimpleReplyNeedsAnOpenFile) {
  EXPECT_EQ(SimpleReplyFWrite(&ctx_, ZW_REPLY_EVENTDELETED, 0, 1, 7), ZWS_FILE_NOT_OPEN);
}

TEST_F(ZwFileTest, RefusedFilesChangeNothing) {
  // Changes one byte of the good reply, so a refusal can be put down to that byte. Bytes 2 and 3
  // belong to the code, 17 is the low byte of the node, 22 the top byte of the password length and
  // 26 to 32 the password.
  auto with = [](std::size_t at, std::uint8_t value) {
    Bytes b = kSimpleReply;
    b[at] = value;
    return b;
  };
  Bytes truncated = kSimpleReply;
  truncated.pop_back();
  // The header still announces 21 bytes while 22 now follow. Nothing is missing, so the answer is
  // a refusal and not a short read.
  Bytes oversized = kSimpleReply;
  oversized.push_back(0);
  Bytes hugeLength = kSimpleReply;
  hugeLength[22] = 0x7F;  // a password length of about 2 GB
  struct Case {
    const char* what;
    Bytes file;
    std::uint16_t requestNode;
    MV_Status want;
  };
  // The code cases patch 0x0511 (1297): byte 3 set to 0x05 gives 0x0505 = 1285, and byte 2 set to
  // 0 leaves 0x0011 = 17. The wrong password turns the second letter into 'S', and destination 8
  // is no local node.
  const Case cases[] = {
      {"empty file", {}, 9, ZWS_SHORT_READ},
      {"header cut short", Bytes(kSimpleReply.begin(), kSimpleReply.begin() + 11), 9, ZWS_SHORT_READ},
      {"truncated password", truncated, 9, ZWS_SHORT_READ},
      {"password length beyond the file", hugeLength, 9, ZWS_SHORT_READ},
      {"bytes after the reply", oversized, 9, ZWS_FILE_REFUSED},
      {"application code without handler", with(3, 0x05) /* 1285 */, 9, ZWS_NO_HANDLER},
      {"system code", with(2, 0x00) /* 0x11 = 17 */, 9, ZWS_NO_HANDLER},
      {"request kind not built yet", with(3, 0x02) /* 1282 */, 9, ZWS_NO_HANDLER},
      {"wrong password", with(27, 'S'), 9, ZWS_FILE_REFUSED},
      {"foreign destination", with(17, 8), 9, ZWS_FILE_REFUSED},
      {"answers a request to an unknown node", kSimpleReply, 5, ZWS_FILE_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Decides which node FakeGet says the request went to. With 5 the reply itself is good, but it
    // answers a request to a node that has no record.
    queue_.requestNode = c.requestNode;
    EXPECT_EQ(Receive(c.file), c.want);
    // The list is not cleared between cases, so one wrong deletion would show in this case and the
    // ones after it.
    EXPECT_TRUE(queue_.deleted.empty());
    // The refusing paths must close the file too, as the next case uses the same context again.
    EXPECT_FALSE(ctx_.file);
  }
  const std::string name = tmp_.name();
  tmp_.Remove();
  EXPECT_FALSE(std::filesystem::exists(name));
}

// Request 0x0A0B0C0D from node 9 to node 7, whose password is "secret".
const Bytes kHead = {
    0x00, 0x07,                              // I_NODEID destination
    0x0A, 0x0B, 0x0C, 0x0D,                  // I_REQUESTID
    0x00, 0x09,                              // I_NODEID sender
    0x00, 0x00, 0x00, 0x07,                  // I_U32 password length with its NUL
    's',  'e',  'c',  'r',  'e', 't', 0x00,  // the password
};

TEST_F(ZwFileTest, RequestHeadIsWrittenAndChecked) {
  // The remote node of the context goes out as the destination; the sender is passed as an
  // argument.
  ctx_.remoteNodeId = 7;
  std::memcpy(ctx_.remotePassword.data(), "secret", 6);
  const Bytes text = Written([&] { return ZwPutRequestHead(&ctx_, 0x0A0B0C0D, 9, false); });
  EXPECT_EQ(text, kHead);
  Bytes fixed = kHead;
  // Byte 11 is the low byte of the length. The text form has 12 + 7 = 19 bytes, and nine more
  // zeros make 12 + 16 = 28.
  fixed[11] = 16;  // a fixed 16 bytes: the text padded with NULs
  fixed.resize(fixed.size() + 9, 0);
  EXPECT_EQ(Written([&] { return ZwPutRequestHead(&ctx_, 0x0A0B0C0D, 9, true); }), fixed);

  // Runs one image through open, read and close and gives back the status of the read alone. The
  // close is checked here, so it is covered for refused heads as well.
  auto read = [&](const Bytes& file, bool fixed16, ZwRequestHead* head) {
    WriteAll(tmp_.name(), file);
    EXPECT_EQ(ZelvaneWideFileOpen(&ctx_), 0u);
    const MV_Status st = ZwGetRequestHead(&ctx_, table_, fixed16, head);
    EXPECT_EQ(ZelvaneWideFileClose(&ctx_), 0u);
    return st;
  };
  ZwRequestHead head;
  EXPECT_EQ(read(text, false, &head), 0u);
  EXPECT_EQ(head.destNode, 7);
  EXPECT_EQ(head.requestId, 0x0A0B0C0Du);
  EXPECT_EQ(head.sender, 9);
  // Besides filling the head, the reader leaves the destination and the password from the file in
  // the context.
  EXPECT_EQ(ctx_.fileNodeId, 7);
  EXPECT_STREQ(ctx_.filePassword.data(), "secret");
  EXPECT_EQ(read(fixed, true, &head), 0u);

  auto with = [](Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
  };
  // All 18 announced bytes are present (7 + 11), so the file is not really cut short. The length
  // is refused because it exceeds 17, a full 16-byte password and its NUL.
  Bytes longPassword = with(kHead, 11, 18);
  longPassword.resize(longPassword.size() + 11, 'x');
  struct Case {
    const char* what;
    Bytes file;
    bool fixed16;
    MV_Status want;
  };
  // Offsets in kHead: 0 to 1 destination, 6 to 7 sender, 8 to 11 length, 12 to 18 password.
  // Changing 'c' to 'C' at 14 shows that case counts, and 'x' at 18 overwrites the NUL while the
  // length stays right.
  const Case cases[] = {
      {"foreign destination", with(kHead, 1, 8), false, ZWS_FILE_REFUSED},
      {"sender without a remote-node record", with(kHead, 7, 5), false, ZWS_FILE_REFUSED},
      {"wrong password", with(kHead, 14, 'C'), false, ZWS_FILE_REFUSED},
      {"password without its NUL", with(kHead, 18, 'x'), false, ZWS_FILE_REFUSED},
      {"text where 16 bytes belong", text, true, ZWS_FILE_REFUSED},
      {"password longer than a record's", longPassword, false, ZWS_SHORT_READ},
      {"password cut short", Bytes(kHead.begin(), kHead.end() - 1), false, ZWS_SHORT_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.file, c.fixed16, &head), c.want);
  }
}

TEST_F(ZwFileTest, RemoteNodeInfoAndQueuedRequests) {
  char password[16] = {};
  // The password goes both to the caller's buffer and into the context. It fills all 16 bytes with
  // no NUL, so the checks below give the length explicitly instead of comparing C strings.
  ASSERT_EQ(GetRemoteNodeInfo(&g_session, &ctx_, 7, 9, password), 0u);
  EXPECT_EQ(ctx_.remoteNodeId, 9);
  EXPECT_EQ(std::string(password, 16), "0123456789abcdef");
  EXPECT_EQ(std::string(ctx_.remotePassword.data(), 16), "0123456789abcdef");
  EXPECT_STREQ(ctx_.destAddress.data(), "Nine@mail");
  // No buffer is passed here: a caller that does not want the password gives null.
  EXPECT_EQ(GetRemoteNodeInfo(&g_session, &ctx_, 7, 4, nullptr), CAL_NODE_NOT_FOUND);

  // A 16-byte password goes into a simple reply whole, with a NUL after it.
  const Bytes reply = Written([&] { return SimpleReplyFWrite(&ctx_, ZW_REPLY_ITEMDELETED, 0, 1, 9); });
  // The header has 12 bytes, the fixed fields 4 + 2 + 4 + 4 = 14, and the password 16 plus its NUL
  // = 17, in all 43.
  ASSERT_EQ(reply.size(), 12u + 14u + 17u);
  // The header counts what follows it, 14 + 17 = 31, which fits in the low byte of its length.
  EXPECT_EQ(reply[11], 14 + 17);
  EXPECT_EQ(std::string(reply.end() - 17, reply.end()), std::string("0123456789abcdef") + '\0');

  // The stored request is fetched, given the new status and written back, so the id in the written
  // record comes from FakeGet.
  EXPECT_EQ(UpdateRequestStructure(&g_session, 5, 3), 0u);
  ASSERT_EQ(queue_.written.size(), 1u);
  EXPECT_EQ(queue_.written[0].requestId, 5u);
  EXPECT_EQ(queue_.written[0].status, 3u);
  queue_.requestExists = false;
  // A request that is gone counts as success and nothing is written, so the list keeps its one
  // entry from before.
  EXPECT_EQ(UpdateRequestStructure(&g_session, 6, 3), 0u);
  EXPECT_EQ(queue_.written.size(), 1u);

  // requestExists is still false here, so request 8 is deleted without the queue having to find it
  // first.
  EXPECT_EQ(ReplyErrorReturn(&g_session, 7, ZWS_NO_HANDLER, 8, true), 0u);
  EXPECT_EQ(queue_.deleted, std::vector<std::uint32_t>{8});
}

TEST_F(ZwFileTest, CommentBlockIsLengthAndBytes) {
  // Starts at a value neither case produces, so the checks prove that the call sets it.
  std::uint32_t n = 9;
  const KalXInstanceId with{{5, 7}, 1};
  EXPECT_EQ(Written([&] { return InstCommentStreamPutOnFile(&g_session, &ctx_, with, &n); }),
            (Bytes{0x00, 0x00, 0x00, 0x02, 'h', 'i'}));
  EXPECT_EQ(n, 2u);
  // The missing stream becomes a zero length with no bytes after it and a status of 0, so a reader
  // finds a block there either way.
  const KalXInstanceId without{{5, 7}, 2};
  EXPECT_EQ(Written([&] { return InstCommentStreamPutOnFile(&g_session, &ctx_, without, &n); }),
            (Bytes{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(n, 0u);
}

TEST_F(ZwFileTest, ItemListIsCountItemTimeAndKey) {
  ZwListItem e{};
  e.item.xItemId = KalXItemId{0x0102, 7};
  e.item.itemType = 3;
  e.item.l16 = 0xA0B0C0D0;
  e.timeStamp = 0x11223344;
  // The entry's key is left unset: the writer asks for it by item id, and the fake supplies the 33
  // 'K' bytes expected below.
  const Bytes got = Written([&] { return WriteItemList(nullptr, &ctx_, std::span<const ZwListItem>(&e, 1)); });

  Bytes want = {0x00, 0x00, 0x00, 0x01};             // I_U32 count 1
  Bytes item = {0x01, 0x02, 0x00, 0x07,              // I_ITEM: item id, node id
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // class id {LS}
                0x00, 0x03,                          // item type
                0xA0, 0xB0, 0xC0, 0xD0};             // the 32-bit word after it
  item.resize(762, 0);                               // the rest of I_ITEM's 762 packed bytes
  want.insert(want.end(), item.begin(), item.end());
  want.insert(want.end(), {0x11, 0x22, 0x33, 0x44});  // I_TIME
  want.insert(want.end(), 33, 'K');                   // I_SYNCHKEY
  EXPECT_EQ(got, want);

  // An item without a key: 33 zero bytes.
  e.item.xItemId.itemId = 0x0103;
  // The count takes bytes 0 to 3 and the item id bytes 4 and 5, so this is the low byte of the id,
  // now 0x0103.
  want[5] = 0x03;
  std::fill(want.end() - 33, want.end(), 0);
  EXPECT_EQ(Written([&] { return WriteItemList(nullptr, &ctx_, std::span<const ZwListItem>(&e, 1)); }), want);

  // An empty list is an error for the writer as well, matching what the reader says about a count
  // of 0.
  Written([&] { return WriteItemList(nullptr, &ctx_, {}); }, ZWS_EMPTY_ITEM_LIST);
}

// Most significant byte first, as the files store numbers: 0x11223344 gives 11 22 33 44.
Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
// Lets an expected record name its leading bytes and leave the rest zero. A size below the current
// one would cut bytes off, so it must be the full packed size.
Bytes Padded(Bytes b, std::size_t size) {
  b.resize(size, 0);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One tree is written in both kinds, read back, and then damaged at computed offsets. Fields that
// must not leave the node carry non-zero values, so a forgotten clearing shows up in the byte
// comparison.
TEST_F(ZwFileTest, EventTreeIsWrittenAndReadBack) {
  ZwEventTree tree;
  ZwListItem item{};
  item.item.xItemId = KalXItemId{0x0102, 7};
  item.timeStamp = 0x11223344;
  tree.items.push_back(item);
  tree.event.xEventId = KalXId{5, 7};
  tree.event.commentStream = 0x99;  // cleared for sending
  tree.event.l48 = 0x55;            // cleared for sending
  tree.event.title[0] = 'T';
  tree.eventTime = 0x10;
  tree.instanceId = 3;
  tree.attachment = {'A', 'B', 'C'};
  tree.comment = {'h', 'i'};
  ZwTreeInstance in{};
  in.instance.xInstanceId = KalXInstanceId{{5, 7}, 1};
  in.instance.s16 = 0x77;  // cleared for sending
  in.instance.start = 0x20;
  in.instance.l32 = 0x99;  // cleared for sending
  in.timeStamp = 0x30;
  tree.instances.push_back(in);
  ZwTreeAttendance at{};
  // The first part names instance 1 of event 5 on node 7, the second the attending item. The
  // engine fake has no key for 0x0103, so the key at the end of the file is 33 zeros.
  at.attend.xAttendeeId = KalXAttendeeId{{{5, 7}, 1}, {0x0103, 7}};  // an item without a key
  at.attend.start = 0x40;
  at.timeStamp = 0x50;
  tree.attendances.push_back(at);

  const Bytes items = Cat({U32(1),                                  // I_U32 one item
                           Padded({0x01, 0x02, 0x00, 0x07}, 762),   // I_ITEM
                           U32(0x11223344),                         // I_TIME
                           Bytes(33, 'K')});                        // I_SYNCHKEY
  Bytes event = Padded({0x00, 0x00, 0x00, 0x05, 0x00, 0x07}, 392);  // I_EVENT: event id, the rest 0
  event[327] = 'T';                                                 //          the title's first byte
  // The part both kinds share after the event. The instance count is there twice, before and after
  // the comment, and the reader requires the two to agree.
  const Bytes rest = Cat({U32(3),                                   // I_U32 attachment size
                          {'A', 'B', 'C'},                          // the attachment's bytes
                          U32(1),                                   // I_U32 instances
                          U32(2),                                   // I_U32 comment length
                          {'h', 'i'},                               // the comment's bytes
                          U32(1),                                   // I_U32 instances again
                          Padded(Cat({U32(0),                       // I_INSTANCE: remote attendees
                                      {0x00, 0x00, 0x00, 0x05, 0x00, 0x07, 0x00, 0x01},  // instance id
                                      {0x00, 0x00, 0x00, 0x00},  // the word and two bytes, cleared
                                      U32(0x20)}),               // start
                                 130),
                          U32(0x30),  // I_TIME
                          U32(1),     // I_U32 attendances
                          Padded(Cat({{0x00, 0x00, 0x00, 0x05, 0x00, 0x07, 0x00, 0x01, 0x01, 0x03, 0x00, 0x07},
                                      Bytes(16, 0),  // two words, two item ids
                                      U32(0x40)}),   // start
                                 57),                // I_EVENTATTEND
                          U32(0x50),                 // I_TIME
                          Bytes(33, 0)});            // no key: 33 zero bytes
  const Bytes created = Cat({items, event, U32(0x10), rest});
  // Differs from the created form by the two-byte instance id after the event's time, so a reader
  // told the wrong kind would be two bytes off from there on.
  const Bytes added = Cat({items, event, U32(0x10), {0x00, 0x03} /* I_INSTANCEID */, rest});
  EXPECT_EQ(Written([&] { return ZwEventTreeWrite(nullptr, &ctx_, ZW_TREE_CREATED, tree); }), created);
  EXPECT_EQ(Written([&] { return ZwEventTreeWrite(nullptr, &ctx_, ZW_TREE_INSTANCE, tree); }), added);

  auto read = [&](const Bytes& file, std::uint32_t kind, ZwEventTree* got) {
    WriteAll(tmp_.name(), file);
    EXPECT_EQ(ZelvaneWideFileOpen(&ctx_), 0u);
    const MV_Status st = ZwEventTreeRead(&ctx_, kind, got);
    EXPECT_EQ(ZelvaneWideFileClose(&ctx_), 0u);
    return st;
  };
  ZwEventTree got;
  ASSERT_EQ(read(added, ZW_TREE_INSTANCE, &got), 0u);
  ASSERT_EQ(got.items.size(), 1u);
  EXPECT_EQ(got.items[0].item.xItemId.itemId, 0x0102);
  EXPECT_EQ(got.items[0].key.key[0], 'K');
  EXPECT_EQ(got.event.xEventId.id, 5u);
  // The tree held 0x99 here; 0 proves the field was cleared on the way out.
  EXPECT_EQ(got.event.commentStream, 0u);
  EXPECT_EQ(got.event.title[0], 'T');
  EXPECT_EQ(got.instanceId, 3);
  EXPECT_EQ(got.attachment, tree.attachment);
  EXPECT_EQ(got.comment, tree.comment);
  ASSERT_EQ(got.instances.size(), 1u);
  EXPECT_EQ(got.instances[0].instance.start, 0x20u);
  EXPECT_EQ(got.instances[0].instance.s16, 0);
  EXPECT_EQ(got.instances[0].timeStamp, 0x30u);
  ASSERT_EQ(got.attendances.size(), 1u);
  EXPECT_EQ(got.attendances[0].attend.xAttendeeId.item.itemId, 0x0103);
  EXPECT_EQ(got.attendances[0].timeStamp, 0x50u);

  // For the created form: items 4 + 762 + 4 + 33 = 803, event 392, event time 4, attachment size 4
  // and attachment 3, which puts the count at 1206.
  const std::size_t firstCount = items.size() + event.size() + 4 + 4 + 3;  // the first instance count
  // Counted back from the end: the key (33), the time (4), the attendance record (57) and the
  // count itself (4).
  const std::size_t attendCount = created.size() - 4 - 33 - 57 - 4;        // the attendance count
  // Overwrites in place and inserts nothing, so the file keeps its length and the other offsets
  // stay valid.
  auto with = [](Bytes b, std::size_t at, const Bytes& value) {
    std::copy(value.begin(), value.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    MV_Status want;
  };
  // The huge counts and sizes must fail against the bytes really left: 0x10000000 attendances are
  // announced where 94 bytes remain. A first instance count of 2 against a second of 1 is a
  // contradiction, hence a refusal and not a short read.
  const Case cases[] = {
      {"cut short", Bytes(created.begin(), created.end() - 1), ZWS_SHORT_READ},
      {"instance counts differ", with(created, firstCount, U32(2)), ZWS_FILE_REFUSED},
      {"attendance count beyond the file", with(created, attendCount, U32(0x10000000)), ZWS_SHORT_READ},
      {"item count beyond the file", with(created, 0, U32(0xFFFFFFFF)), ZWS_SHORT_READ},
      {"no items", with(created, 0, U32(0)), ZWS_EMPTY_ITEM_LIST},
      {"attachment beyond the file", with(created, items.size() + event.size() + 4, U32(0x7FFFFFFF)),
       ZWS_SHORT_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.file, ZW_TREE_CREATED, &got), c.want);
  }
}

// The packed offsets of the fields stripping clears: I_EVENT field 4 (14-17),
// field 10 (38-41), field 12 (44-47) and the attachment's third word (60-63);
// I_INSTANCE fields 3 to 5 (12-15) and the fourth word of field 6 (28-31).
TEST_F(ZwFileTest, StrippingClearsItsFieldsOnly) {
  // Writes the record in its packed form, because the offsets in question are those of the file
  // and not of the struct in memory.
  auto packed = [&](auto record, std::uint32_t id) {
    return Written([&] { return ZWFilePutDataF(ctx_.registry, ctx_.file.get(), id, record); });
  };
  // Ranges include both ends. The records start with 0x11 in every byte, so byte order cannot
  // matter and a byte cleared outside the listed ranges fails the comparison.
  auto expect = [](const Bytes& got, std::size_t size, std::initializer_list<std::pair<int, int>> zero) {
    Bytes want(size, 0x11);
    for (auto [from, to] : zero)
      for (int i = from; i <= to; ++i) want[static_cast<std::size_t>(i)] = 0;
    EXPECT_EQ(got, want);
  };
  KalEvent ev;
  std::memset(&ev, 0x11, sizeof ev);
  // A copy, so that the second call starts from an event with nothing cleared yet.
  KalEvent part = ev;
  EventStripForSend(&part, false);
  expect(packed(part, I_EVENT), 392, {{14, 17}, {60, 63}});
  // With true, 38 to 41 and 44 to 47 are cleared on top of the two ranges that false clears.
  EventStripForSend(&ev, true);
  expect(packed(ev, I_EVENT), 392, {{14, 17}, {38, 41}, {44, 47}, {60, 63}});

  KalInstance in;
  std::memset(&in, 0x11, sizeof in);
  KalInstance inPart = in;
  InstanceStripForSend(&inPart, false);
  expect(packed(inPart, I_INSTANCE), 130, {{28, 31}});
  // With true, 12 to 15 go as well; false clears just 28 to 31.
  InstanceStripForSend(&in, true);
  expect(packed(in, I_INSTANCE), 130, {{12, 15}, {28, 31}});
}

TEST_F(ZwFileTest, StringEntriesReportSoftStatusesAfterTheWholeList) {
  struct Case {
    const char* what;
    Bytes strings;
    MV_Status want;
    const char* text;
  };
  // The length counts the NUL, which must be the last byte and the first NUL: 'a', 0, 0 with
  // length 3 ends too early. Six bytes do not fit the four-byte buffer, so three letters and a NUL
  // are kept.
  const Case cases[] = {
      {"good", {0x00, 0x03, 'a', 'b', 0x00}, 0, "ab"},
      {"length 0", {0x00, 0x00}, ZWS_EMPTY_STRING, ""},
      {"no final NUL", {0x00, 0x03, 'a', 'b', 'c'}, ZWS_STRING_NOT_TERMINATED, "abc"},
      {"NUL too early", {0x00, 0x03, 'a', 0x00, 0x00}, ZWS_STRING_NOT_TERMINATED, "a"},
      {"longer than the buffer", {0x00, 0x06, 'a', 'b', 'c', 'd', 'e', 0x00}, ZWS_STRING_TOO_LONG, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.strings;
    // This number can come out as 42 only if the whole string was consumed first, even the part
    // that did not fit, and if the soft status did not stop the list.
    file.insert(file.end(), {0x00, 0x00, 0x00, 0x2A});  // an I_U32 after the string
    WriteAll(tmp_.name(), file);
    ASSERT_EQ(ZelvaneWideFileOpen(&ctx_), 0u);
    char text[4] = {};
    std::uint32_t after = 0;
    const ZwReadEntry entries[] = {{ZwReadEntry::kString, 0, text, sizeof text, 0},
                                   {ZwReadEntry::kStruct, I_U32, &after, sizeof after, 0}};
    EXPECT_EQ(ZWFileGetDataFVarg(ctx_.registry, ctx_.file.get(), entries), c.want);
    EXPECT_EQ(after, 42u);
    // The length is bounded by the buffer, so the check stays inside it even if the reader left no
    // NUL.
    EXPECT_STREQ(std::string(text, strnlen(text, sizeof text)).c_str(), c.text);
    EXPECT_EQ(ZelvaneWideFileClose(&ctx_), 0u);
  }
}

TEST_F(ZwFileTest, BlocksAndArraysAreCheckedAgainstWhatIsLeft) {
  WriteAll(tmp_.name(), {0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'});
  ASSERT_EQ(ZelvaneWideFileOpen(&ctx_), 0u);
  std::vector<std::uint8_t> block;
  // The caller's limit is as high as it can be, so the refusal has to come from comparing the
  // length 0x7FFFFFFF with the three bytes left.
  EXPECT_EQ(ZWFileGetBlock(ctx_.registry, ctx_.file.get(), 0xFFFFFFFF, &block), ZWS_SHORT_READ);
  EXPECT_TRUE(block.empty());
  std::uint32_t values[2] = {};
  std::rewind(ctx_.file.get());
  // Two values need 8 bytes and the file has 7, so the array is refused; the single value below
  // needs 4 and fits.
  const ZwReadEntry two[] = {{ZwReadEntry::kArray, I_U32, values, sizeof values, 2}};
  EXPECT_EQ(ZWFileGetDataFVarg(ctx_.registry, ctx_.file.get(), two), ZWS_SHORT_READ);
  // The failed read may have moved the position, so the next one starts again from the beginning.
  std::rewind(ctx_.file.get());
  const ZwReadEntry one[] = {{ZwReadEntry::kArray, I_U32, values, sizeof values, 1}};
  EXPECT_EQ(ZWFileGetDataFVarg(ctx_.registry, ctx_.file.get(), one), 0u);
  EXPECT_EQ(values[0], 0x7FFFFFFFu);
  EXPECT_EQ(ZelvaneWideFileClose(&ctx_), 0u);

  WriteAll(tmp_.name(), {0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'});
  ASSERT_EQ(ZelvaneWideFileOpen(&ctx_), 0u);
  // Here the limit of 16 and the bytes left both allow the length 3, and the block comes back
  // without its length field.
  EXPECT_EQ(ZWFileGetBlock(ctx_.registry, ctx_.file.get(), 16, &block), 0u);
  EXPECT_EQ(block, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(ZelvaneWideFileClose(&ctx_), 0u);
}

TEST_F(ZwFileTest, ContextKeys) {
  // SetUp's ini file names the hostname alone, so the other values checked here are the defaults.
  EXPECT_STREQ(ctx_.omfrom.data(), "kalvor");
  EXPECT_STREQ(ctx_.ompassword.data(), "pelmar");
  EXPECT_STREQ(ctx_.subject.data(), "Zelvane Wide Request");
  EXPECT_STREQ(ctx_.hostname.data(), "here");
  EXPECT_EQ(ctx_.zwsleep, 3u);

  std::ofstream(dir_.path() / "users/kalvor/misc/kalvor.ini")
      << "[ZWS]\nomfrom = a,b,c\nompassword = other\nzwsleep = 9\nhostname = there\n";
  ZwFileContext other;
  EXPECT_EQ(InitializeFBA(&other, "given"), 0u);
  // The commas of the ini value come back as the byte 0x1D. The literal is split because a hex
  // escape takes every hex digit after it, and 'b' and 'c' are hex digits.
  EXPECT_STREQ(other.omfrom.data(),
               "a\x1D"
               "b\x1D"
               "c");
  EXPECT_STREQ(other.ompassword.data(), "other");
  // The second argument of InitializeFBA ends up as the file password; SetUp passes null there.
  EXPECT_STREQ(other.filePassword.data(), "given");
  EXPECT_EQ(other.zwsleep, 9u);
  EXPECT_STREQ(other.hostname.data(), "there");
}

TEST_F(ZwFileTest, ReplyCodes) {
  std::uint32_t reply = 0;
  bool simple = false;
  ASSERT_TRUE(ZwReplyCode(TRCODE_ZWSSECURITYADD, &reply, &simple));
  EXPECT_EQ(reply, 1318u);
  EXPECT_TRUE(simple);
  ASSERT_TRUE(ZwReplyCode(TRCODE_ZWSAGENDAGET, &reply, &simple));
  EXPECT_EQ(reply, 1304u);
  EXPECT_FALSE(simple);
  // A mail message post has no reply code, which is reported by false and not by a special code.
  EXPECT_FALSE(ZwReplyCode(TRCODE_ZWSMAILMESSAGEPOST, &reply, &simple));
  // Every simple reply code reaches the simple reply handler.
  for (std::uint32_t code = 1280; code < 1330; ++code)
    if (ZwReplyCode(code, &reply, &simple) && simple) {
      // Goes through the codes 1280 to 1329 and checks the row of the reply, not of the request,
      // so a simple reply code added to one table but not wired to the handler fails here.
      EXPECT_EQ(ZwTrRowOf(reply)->handler, ZWTR_ReplySimple);
    }
}

TEST_F(ZwFileTest, TemporaryFilesArePrivateUniqueAndGoAfterUse) {
  // Kept outside the block so the path can still be checked once both objects are gone.
  std::string first;
  {
    ZwTempFile a;
    ZwTempFile b;
    ASSERT_EQ(TempFileName(ZW_TMP_DIR, ZW_PREFIX_REQUEST, &a), 0u);
    ASSERT_EQ(TempFileName(ZW_TMP_DIR, ZW_PREFIX_REQUEST, &b), 0u);
    first = a.name();
    EXPECT_NE(a.name(), b.name());
    EXPECT_EQ(std::filesystem::path(first).parent_path(), dir_.path() / "users/kalvor/tmp");
    // Finding the prefix at position 0 means the name starts with it.
    EXPECT_EQ(std::filesystem::path(first).filename().string().rfind("ZWRQ", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The destructor removed the file; no call to Remove was made.
  EXPECT_FALSE(std::filesystem::exists(first));
  ZwTempFile missing;
  // The file is created at once, so a missing directory shows up here, and the object is left
  // without a name.
  EXPECT_EQ(TempFileName("/users/kalvor/no-such-dir", ZW_PREFIX_REPLY, &missing), ZWS_FILE_OPEN_FAILED);
  EXPECT_TRUE(missing.name().empty());
}

}  // namespace
