// System requests over the wire: profile reads confined to the misc
// directory, over-long strings, the echo's bound, the time-zone table and the
// identification.
#include <filesystem>

#include "engine_fixture.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;

// Fixture that seeds the ini files before it starts the engine, then opens one connection that a
// test uses for its requests. Two of the seeded files lie in the misc directory and one lies a
// level above it, so a test can tell a permitted read from one that leaves the directory by the
// text it gets back.
class SysReq : public engtest::Engine {
 protected:
  void SetUp() override {
    engtest::Engine::SetUp();
    kaltest::MakeNode(install_, 1, "01");
    // The section Look has two keys, which the section request lists in this order. The section 12
    // has no keys and is there for its name: it is the one section here made up of digits, which
    // mode 1 of the section-name request picks out.
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/client.ini",
                       "[Look]\ncolour = blue\nsize = -3\n[12]\n[Feel]\n");
    // Same section and key as client.ini but another value, so a read that escaped the misc
    // directory would come back as "red" and could not pass for "blue".
    kaltest::WriteFile(install_.drive() + "/users/kalvor/secret.ini", "[Look]\ncolour = red\n");
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/message.ini", "[MSG]\nhello = Hello there\n");
    WriteIni();
    pid_ = Start();
    trh_ = Connect(true);
  }
  void TearDown() override {
    // A connection that failed leaves the null handle, and closing is then skipped. An open one is
    // closed while the engine still runs, before Stop.
    if (trh_ != TR_NULL) {
      EXPECT_EQ(TrSysClientClose(&trh_), 0u);
    }
    Stop(pid_);
    engtest::Engine::TearDown();
  }

  // Request 330.
  MV_Status ProfileStr(const std::string& file, const std::string& section, const std::string& key,
                       std::string* value, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    // Starts at 1 so that a status that was not filled in cannot pass for success, which is 0.
    // Other tests here set their outputs to odd values such as 9 or 99 for the same purpose.
    MV_Status status = 1;
    char text[2048] = {};
    const MV_Status st = Call(trh_, REQ_GetProfileStr,
                              {TrPutStruct(I_MODE, &m), TrPutString(file.c_str()), TrPutString(section.c_str()),
                               TrPutString(key.c_str()), TrPutString("dflt")},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetString(text)});
    // A null string in the answer makes the call report TR_NULL_STRING although the status item
    // did arrive, so that code is let through and the value becomes the empty text. With another
    // transport error the error itself is returned and *value keeps what the caller put there.
    if (st != 0 && st != TR_NULL_STRING) return st;
    *value = text;
    return status;
  }

  std::int32_t pid_ = 0;
  TrHandle trh_ = TR_NULL;
};

// A bare name or a drive path is served when it lies inside the misc
// directory, also with its links followed; anything else is refused.
TEST_F(SysReq, ProfileRequestsReadOnlyFilesInsideTheMiscDirectory) {
  const std::string misc = install_.drive() + "/users/kalvor/misc";
  // The name misc2 begins with the name of the permitted directory, so a check that merely
  // compared the start of the path would let this file through.
  kaltest::WriteFile(install_.drive() + "/users/kalvor/misc2/client.ini", "[Look]\ncolour = green\n");
  // Link targets are relative to misc itself. out.ini leads to the file above it, in.ini stays
  // inside, and up leads to the parent: up/misc/client.ini therefore comes back inside and is
  // served, while up/secret.ini ends outside and is refused.
  std::filesystem::create_symlink("../secret.ini", misc + "/out.ini");
  std::filesystem::create_directory_symlink("..", misc + "/up");
  std::filesystem::create_symlink("client.ini", misc + "/in.ini");
  std::string value;
  EXPECT_EQ(ProfileStr("client.ini", "Look", "shape", &value), 86531u);  // missing key: the default
  EXPECT_EQ(value, "dflt");
  // Mode 1 is refused although file, section and key all exist, so the status can come from
  // nothing but the mode.
  EXPECT_EQ(ProfileStr("client.ini", "Look", "colour", &value, 1), CAL_BAD_MODE);
  // A name that would lie inside misc gets past the directory check and fails later for want of a
  // file. That keeps 86529 apart from the CAL_NO_RIGHT of a path outside.
  EXPECT_EQ(ProfileStr("none.ini", "Look", "colour", &value), 86529u);  // a missing file inside: the reader's
  // Different spellings of one file: backslashes, a drive letter, doubled slashes, dot segments
  // and links. For example /users/kalvor/tmp/../misc/./client.ini drops tmp with the "..", drops
  // the ".", and becomes /users/kalvor/misc/client.ini.
  for (const char* path : {"client.ini", "/users/kalvor/misc/client.ini", "\\users\\kalvor\\misc\\client.ini",
                           "C:/users/kalvor/misc/client.ini", "/users/kalvor/tmp/../misc/./client.ini",
                           "//users/kalvor/misc//client.ini", "in.ini", "/users/kalvor/misc/in.ini",
                           "/users/kalvor/misc/up/misc/client.ini"}) {
    // ProfileStr leaves the value alone on a transport error, so resetting it keeps "blue" from an
    // earlier path from satisfying the check for this one.
    value = "unset";
    EXPECT_EQ(ProfileStr(path, "Look", "colour", &value), 0u) << path;
    EXPECT_EQ(value, "blue") << path;
  }
  // Refusal does not depend on whether a file exists. The list has the directory itself, the empty
  // name, a relative name with a separator, a drive letter without a slash after it, and
  // /../users/kalvor/misc/client.ini, which is refused for climbing above the root although the
  // rest of it names a permitted file.
  for (const char* path :
       {"../secret.ini", "/users/kalvor/secret.ini", "\\users\\kalvor\\secret.ini", "..", ".", "sub/client.ini",
        "C:client.ini", "", "/users/kalvor/misc/../secret.ini", "/users/kalvor/misc", "/users/kalvor/misc/",
        "/users/kalvor/misc2/client.ini", "/../users/kalvor/misc/client.ini", "out.ini",
        "/users/kalvor/misc/out.ini", "/users/kalvor/misc/up/secret.ini"}) {
    value = "unset";
    EXPECT_EQ(ProfileStr(path, "Look", "colour", &value), CAL_NO_RIGHT) << path;
    // A refused read gives back an empty value and not the caller's default: "dflt" is the answer
    // for a missing key in a permitted file.
    EXPECT_EQ(value, "") << path;
  }

  // 329: the reader kinds, widened; an unknown kind.
  struct Basic {
    std::uint32_t kind;
    const char* key;
    MV_Status status;
    std::uint32_t value;
  };
  // Kinds 1 and 6 both read "-3" and widen it to 32 bits with its sign: 4294967296 - 3 is
  // 4294967293, or 0xFFFFFFFD. Kind 5 asks for a key that is missing and gets the default 7. Kind
  // 8 is unknown and answers 0, not the default, even though the key exists.
  for (const Basic& b : {Basic{1, "size", 0, static_cast<std::uint32_t>(-3)}, Basic{6, "size", 0, 0xFFFFFFFDu},
                         Basic{5, "width", 86531, 7}, Basic{8, "size", ENG_BAD_READER, 0}}) {
    const KalU32 m{0};
    const std::uint32_t def = 7;
    MV_Status status = 1;
    // With 99 here and a default of 7, the three outcomes stay apart: 7 is the default, 0 a
    // refusal, and 99 would mean that nothing was written.
    std::uint32_t v = 99;
    ASSERT_EQ(Call(trh_, REQ_GetProfileBasic,
                   {TrPutStruct(I_MODE, &m), TrPutString("client.ini"), TrPutString("Look"), TrPutString(b.key),
                    TrPutStruct<I_U32>(&b.kind), TrPutStruct<I_U32>(&def)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&v)}),
              0u);
    EXPECT_EQ(status, b.status) << b.kind;
    EXPECT_EQ(v, b.value) << b.kind;
  }
  {
    const KalU32 m{0};
    const std::uint32_t kind = 1, def = 7;
    MV_Status status = 1;
    std::uint32_t v = 99;
    // The numeric read has to keep to the misc directory as well. The value is not checked here,
    // the status alone decides.
    ASSERT_EQ(Call(trh_, REQ_GetProfileBasic,
                   {TrPutStruct(I_MODE, &m), TrPutString("../secret.ini"), TrPutString("Look"),
                    TrPutString("colour"), TrPutStruct<I_U32>(&kind), TrPutStruct<I_U32>(&def)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&v)}),
              0u);
    EXPECT_EQ(status, CAL_NO_RIGHT);
  }

  // 331 and 332: lists, null values in mode 0, refusals with a count of 0.
  struct Section {
    std::uint32_t mode;
    const char* file;
    MV_Status status;
    std::uint32_t count;
  };
  for (const Section& s :
       {Section{0, "client.ini", 0, 2}, Section{1, "client.ini", 0, 2}, Section{2, "client.ini", CAL_BAD_MODE, 0},
        Section{0, "../secret.ini", CAL_NO_RIGHT, 0}}) {
    const KalU32 m{s.mode};
    MV_Status status = 1;
    std::uint32_t count = 99;
    char k1[40] = {}, v1[40] = {}, k2[40] = {}, v2[40] = {};
    std::vector<TrGetItem> out = {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&count)};
    // The getters must match the items in the answer. A refusal carries just the status and the
    // count, so the two pairs of key and value are asked for only where two entries are expected.
    if (s.count == 2) out.insert(out.end(), {TrGetString(k1), TrGetString(v1), TrGetString(k2), TrGetString(v2)});
    const MV_Status st = Call(trh_, REQ_GetProfileSection,
                              {TrPutStruct(I_MODE, &m), TrPutString(s.file), TrPutString("Look")}, out);
    // Null values make the call report TR_NULL_STRING, which is accepted in mode 0 alone. In modes
    // 1 and 2 the transport has to succeed outright, even when the status is a refusal.
    EXPECT_TRUE(st == 0 || (s.mode == 0 && st == TR_NULL_STRING)) << st;
    EXPECT_EQ(status, s.status) << s.mode << s.file;
    EXPECT_EQ(count, s.count) << s.mode << s.file;
    if (s.count == 2) {
      EXPECT_STREQ(k1, "colour");
      EXPECT_STREQ(k2, "size");
      // Mode 0 lists the keys and sends null for their values, so the zeroed buffers remain empty.
      // Mode 1 sends the values as text, which is why the number arrives as "-3".
      EXPECT_STREQ(v1, s.mode == 1 ? "blue" : "");
      EXPECT_STREQ(v2, s.mode == 1 ? "-3" : "");
    }
  }
  {
    const KalU32 m{1};  // only the all-digit section names
    MV_Status status = 1;
    std::uint32_t count = 99;
    char name[40] = {};
    ASSERT_EQ(Call(trh_, REQ_GetProfileSections, {TrPutStruct(I_MODE, &m), TrPutString("client.ini")},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&count), TrGetString(name)}),
              0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(name, "12");
    // The node sections of the main file, named as the client library names it.
    ASSERT_EQ(Call(trh_, REQ_GetProfileSections,
                   {TrPutStruct(I_MODE, &m), TrPutString("/users/kalvor/misc/kalvor.ini")},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&count), TrGetString(name)}),
              0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(count, 1u);
    // The buffer still holds "12" from the call before, so reading exactly "1" also shows that the
    // new terminator was written.
    EXPECT_STREQ(name, "1");
  }
}

// A string one byte longer than its buffer answers ENG_STRING_TOO_LONG without the
// operation, and the session goes on.
TEST_F(SysReq, OverLongStringsAnswer78357AndTheSessionGoesOn) {
  std::string value;
  // The terminator counts towards the buffer: 2047 characters and the zero make 2048 bytes and
  // fit, so the request gets as far as looking for the section. One more character makes 2049
  // bytes and is turned away before the lookup.
  EXPECT_EQ(ProfileStr("client.ini", std::string(2047, 'L'), "colour", &value), 86530u);  // fits: no section
  EXPECT_EQ(ProfileStr("client.ini", std::string(2048, 'L'), "colour", &value), ENG_STRING_TOO_LONG);
  EXPECT_EQ(ProfileStr("client.ini", "Look", std::string(5000, 'k'), &value), ENG_STRING_TOO_LONG);
  // Runs on the same connection as the two refused requests. Had part of the 5000-character key
  // been left unread, this request would be read out of step.
  EXPECT_EQ(ProfileStr("client.ini", "Look", "colour", &value), 0u);
  EXPECT_EQ(value, "blue");

  MV_Status status = 1;
  char text[100] = {};
  ASSERT_EQ(Call(trh_, REQ_GetMessage, {TrPutString("MSG"), TrPutString("hello")},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetString(text)}),
            0u);
  EXPECT_EQ(status, 0u);
  EXPECT_STREQ(text, "Hello there");
  text[0] = 'x';
  // The status item is filled in even though the call itself returns TR_NULL_STRING for the
  // missing text, so both codes have to be looked at.
  EXPECT_EQ(Call(trh_, REQ_GetMessage, {TrPutString("MSG"), TrPutString("bye")},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetString(text)}),
            TR_NULL_STRING);
  EXPECT_EQ(status, ENG_MESSAGE_MISSING);
  const KalU32 m{0};
  // 379 without an open base; a zone name of 20 characters.
  std::uint16_t zones = 9;
  ASSERT_EQ(Call(trh_, REQ_TimeZoneRulesGet, {TrPutStruct(I_MODE, &m), TrPutString("")},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U16>(&zones)}),
            0u);
  EXPECT_EQ(status, CAL_BASE_NOT_OPEN);
  // The count is overwritten with 0 although the request fails: a failed answer still carries its
  // full set of items.
  EXPECT_EQ(zones, 0u);
}

// Uses the header and data calls directly, since it has to control the announced size and see the
// size that comes back. The order is fixed: request header, data, response header, data.
TEST_F(SysReq, EchoAnswersItsBytesAndRefusesMoreThanItsBound) {
  // Covers no data at all, a single byte, a middle size and exactly the bound, 1048576 bytes,
  // which must still be echoed.
  for (std::uint32_t size : {0u, 1u, 40000u, 1024u * 1024u}) {
    std::string data(size, '\0');
    // Gives a pattern in which neighbouring bytes differ, so lost or shifted data shows up. The
    // value wraps at 256: i = 37 gives 259, stored as 3. As 7 is odd, the pattern repeats after
    // 256 bytes and no sooner.
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7);
    const TrHeader req{REQ_Echo, 0, size};
    ASSERT_EQ(PutTrRequest(trh_, &req), 0u);
    // With size 0 the header is the whole request, and the data call is left out in both
    // directions.
    if (size > 0) {
      ASSERT_EQ(PutTrData(trh_, data.data(), size), 0u);
    }
    TrHeader resp;
    ASSERT_EQ(GetTrResponse(trh_, &resp), 0u) << size;
    // Asserted before the data is fetched, because the receiving buffer is exactly this long.
    ASSERT_EQ(resp.datsiz, size);
    std::string back(size, '\0');
    std::uint32_t len = size;
    if (size > 0) {
      ASSERT_EQ(GetTrData(trh_, back.data(), &len), 0u);
    }
    EXPECT_EQ(back, data) << size;
  }
  // One byte over the bound: drained and abandoned, never allocated.
  const std::uint32_t over = 1024u * 1024u + 1;
  const TrHeader req{REQ_Echo, 0, over};
  ASSERT_EQ(PutTrRequest(trh_, &req), 0u);
  const std::string data(over, 'x');
  // The bytes announced in the header are still sent in full and the send succeeds. The refusal
  // appears later, when the response is read.
  ASSERT_EQ(PutTrData(trh_, data.data(), over), 0u);
  TrHeader resp;
  EXPECT_EQ(GetTrResponse(trh_, &resp), TR_ABORTED);
  // A normal request on the same handle shows that the aborted echo took neither the connection
  // nor the engine down.
  const engtest::Version v = engtest::VersionGet(trh_, 10);
  EXPECT_EQ(v.text, "A.02.58");
}

// The host name request carries nothing: data a client sends with it anyway
// is discarded, the name answered and the session goes on.
TEST_F(SysReq, AHostNameRequestWithDataHasItDiscarded) {
  const KalU32 extra{7};
  MV_Status status = 1;
  char host[100] = {};
  // Two mode items are sent where the request expects none. Call must still return 0, so the
  // surplus may not disturb the answer.
  ASSERT_EQ(Call(trh_, REQ_GetHostName, {TrPutStruct(I_MODE, &extra), TrPutStruct(I_MODE, &extra)},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetString(host)}),
            0u);
  EXPECT_EQ(status, 0u);
  EXPECT_NE(host[0], 0);
  EXPECT_EQ(engtest::VersionGet(trh_, 10).text, "A.02.58");
}

TEST_F(SysReq, HostTimeSessionAndZoneTableWithoutABase) {
  MV_Status status = 1;
  char host[100] = {};
  ASSERT_EQ(Call(trh_, REQ_GetHostName, {}, {TrGetStruct<I_ERRCODE>(&status), TrGetString(host)}), 0u);
  EXPECT_EQ(status, 0u);
  EXPECT_NE(host[0], 0);

  const KalU32 m0{0}, m1{1};
  KalU32 now{0};
  ASSERT_EQ(Call(trh_, REQ_TimeGetCurrent, {TrPutStruct(I_MODE, &m0)},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_TIME, &now)}),
            0u);
  EXPECT_EQ(status, 0u);
  EXPECT_NE(now.value, 0u);

  std::uint8_t enabled = 9;
  // This request does not accept mode 0. Its flag is 0 here and also in the successful mode 1
  // answer below, so a caller must read the status to tell a refusal from "not enabled".
  ASSERT_EQ(Call(trh_, REQ_KalEngSysEnabled, {TrPutStruct(I_MODE, &m0)},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U8>(&enabled)}),
            0u);
  EXPECT_EQ(status, CAL_BAD_MODE);
  EXPECT_EQ(enabled, 0u);
  ASSERT_EQ(Call(trh_, REQ_KalEngSysEnabled, {TrPutStruct(I_MODE, &m1)},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U8>(&enabled)}),
            0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(enabled, 0u);

  // Slots 1 and 2 from the rules file; slot 0 only once a base is open.
  std::uint32_t count = 0, i1 = 0, i2 = 0;
  char z1[20] = {}, z2[20] = {};
  // The answer is a count followed by an index and a name for each zone. The list of getters is
  // written for exactly two zones.
  ASSERT_EQ(Call(trh_, REQ_TimeZoneTableGet, {TrPutStruct(I_MODE, &m0)},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&count), TrGetStruct<I_U32>(&i1),
                  TrGetString(z1), TrGetStruct<I_U32>(&i2), TrGetString(z2)}),
            0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(i1, 1u);
  EXPECT_STREQ(z1, "EST5EDT");
  EXPECT_EQ(i2, 2u);
  EXPECT_STREQ(z2, "GMT");

  // A second identification replaces the first.
  EXPECT_EQ(engtest::Identify(trh_, "first", "1"), 0u);
  EXPECT_EQ(engtest::Identify(trh_, "second", "2"), 0u);
}

#ifdef KAL_PYTHON3
// The protocol's Python client, grown by the engine's requests, against the
// same engine.
TEST_F(SysReq, ThePythonClientSpeaksTheEngineRequests) {
  // The script runs as a separate process, gets the port of the running engine as an argument, and
  // finds its modules through PYTHONPATH. It passes or fails as a whole by its exit code.
  const std::int32_t py = pl::spawn(KAL_PYTHON3, {KAL_PYTHON3, KAL_PY_REQUESTS, std::to_string(port_), "--check"},
                                    {.environment = {std::string("PYTHONPATH=") + KAL_PY_CONTRACT}});
  ASSERT_GT(py, 0);
  int code = -1;
  // The process must have ended by itself within the wait. Only then does the exit code mean
  // anything, and the initial -1 cannot be taken for success.
  ASSERT_EQ(pl::wait_process(py, 60000, &code), pl::ProcessWait::kExited);
  EXPECT_EQ(code, 0);
}
#endif

}  // namespace
