// What the library decides without an engine: the checks of an open's
// arguments, the client section's pipe path, the scrambled password, the
// version comment values, node-id texts and lists, identifier orders and
// display names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/baseaccess.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/timestamps.h"
#include "kaltest/scratch.h"
#include "tr_twin.h"

namespace {

TEST(ClientOpen, ArgumentsAreCheckedBeforeAnythingIsRead) {
  const kaltest::ScratchInstall install;  // a drive, so that the open looks for none
  BaseAccess* ba = nullptr;
  std::uint16_t node = 0;
  // Each pair lies on both sides of a limit: 255 and 31 characters are accepted, 256 and 32
  // refused. The host names below do the same with 99 and 100.
  const std::string ini255(255, 'i'), ini256(256, 'i'), sec31(31, 's'), sec32(32, 's');
  struct Case {
    const char* what;
    const char* ini;
    const char* section;
    const char* host;
    MV_Status expected;
  };
  const std::string host99(99, 'h'), host100(100, 'h');
  const Case cases[] = {
      {"file name of 256", ini256.c_str(), "S", "h", KAL_INI_NAME_TOO_LONG},
      {"section of 32", "/x.ini", sec32.c_str(), "h", KAL_SECTION_TOO_LONG},
      {"host of 100, no file", nullptr, nullptr, host100.c_str(), KAL_HOST_TOO_LONG},
      {"no host at all", nullptr, nullptr, nullptr, KAL_NO_HOST},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SchedBaseOpenExt(&ba, KAL_KEEP_LOGGING | A_01_02, &node, c.ini, c.section, c.host), c.expected)
        << c.what;
    // An open that fails may leave a record behind. It is closed here because the next row needs a
    // null pointer; a non-null one would be refused with KAL_BA_NOT_NULL.
    if (ba != nullptr) (void)SchedBaseClose(&ba);
    EXPECT_EQ(ba, nullptr) << c.what;
  }
  // The longest names pass their checks and fail only at the file.
  EXPECT_EQ(ConnectToService(&ba, KAL_KEEP_LOGGING, ini255.c_str(), sec31.c_str(), host99.c_str()), 86529u);
  ASSERT_NE(ba, nullptr);
  EXPECT_EQ(std::string(ba->iniFileName), ini255);
  EXPECT_EQ(std::string(ba->sectionName), sec31);
  // A second pointer to the same record, not a copy of it. The arguments of the next call are
  // otherwise acceptable, so the non-null pointer is what gets it refused.
  BaseAccess* other = ba;
  EXPECT_EQ(ConnectToService(&other, KAL_KEEP_LOGGING, nullptr, nullptr, "h"), std::uint32_t{KAL_BA_NOT_NULL});
  EXPECT_EQ(other, ba) << "the caller's record is left alone";
  EXPECT_EQ(DisconnectFromService(&ba), 0u);
  EXPECT_EQ(ba, nullptr);
}

TEST(ClientOpen, WithoutAFileThePipeIsTheDefaultOne) {
  // The starting "x" shows that the default path is really written and not just left over.
  char path[KAL_SOCKETFILE_SIZE] = "x";
  EXPECT_EQ(SocketFileGet(nullptr, nullptr, path), 0u);
  EXPECT_STREQ(path, "/users/kalvor/tmp/kaleng.sck");
}

TEST(ClientOpen, AForeignRecordIsNotFreed) {
  BaseAccess* ba = nullptr;
  ASSERT_EQ(BaseAccessAlloc(&ba), 0u);
  // The copy lies on the stack while its self member names the heap record. BaseAccessFree must
  // notice the mismatch and leave the pointer alone, since freeing a stack block would corrupt the
  // heap.
  BaseAccess copy = *ba;
  copy.self = ba;  // another block claiming the record's address
  BaseAccess* wrong = &copy;
  EXPECT_EQ(BaseAccessFree(&wrong), std::uint32_t{KAL_BAD_BLOCK});
  EXPECT_EQ(wrong, &copy);
  EXPECT_EQ(BaseAccessFree(&ba), 0u);
  EXPECT_EQ(ba, nullptr);
  EXPECT_EQ(SchedBaseClose(&ba), std::uint32_t{CAL_BASE_NOT_OPEN});
}

// Session id 0x01020304: the key starts at 0x5D + 1 + 2 + 3 + 4 = 0x67 and
// grows by one per byte.
TEST(ClientScramble, EscapesTheMarkerAndZeroBytes) {
  struct Case {
    const char* password;
    const char* wire;
  };
  // For "ab", 0x61 ^ 0x67 gives 0x06 and 0x62 ^ 0x68 gives 0x0A. A result equal to the marker '#'
  // is doubled and a zero byte becomes '#' and the digit 0, so the output stays a terminated
  // string of at most twice the password's length.
  const Case cases[] = {
      {"ab", "\x06\x0A"},
      {"Dh", "###0"},  // 'D' ^ 0x67 is the marker, 'h' ^ 0x68 is zero
      {"", ""},
  };
  for (const Case& c : cases) {
    char* out = nullptr;
    ASSERT_EQ(PassWordEnCrypt(&out, c.password, 0x01020304), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.wire) << c.password;
    EXPECT_LE(std::strlen(out), 2 * std::strlen(c.password));
    // The result is allocated for the caller, who releases it with free; the empty password gets a
    // block as well.
    std::free(out);
  }
  // A non-null start value shows that a null password sets the pointer to null with status 0,
  // unlike the empty password, which yields an allocated empty string.
  char* none = reinterpret_cast<char*>(1);
  EXPECT_EQ(PassWordEnCrypt(&none, nullptr, 7), 0u);
  EXPECT_EQ(none, nullptr);
}

TEST(ClientVersions, CommentValues) {
  // The word picks the thousands and the number behind it, in digits or Roman numerals, is added:
  // "BETA 2" is 1000 + 2 and "PATCH IV" is 4000 + 4. Letter case does not matter, an empty comment
  // counts as 3000, and "alpha" gives 0.
  const std::pair<const char*, std::uint32_t> cases[] = {{"BETA 2", 1002}, {"PATCH IV", 4004}, {"", 3000},
                                                         {"alpha", 0},     {"XLR 9", 2009},    {"Beta VI", 1006}};
  for (const auto& [comment, value] : cases) {
    std::uint32_t v = 77;
    EXPECT_EQ(MV_VersionCommentValGet(&v, comment), 0u);
    EXPECT_EQ(v, value) << comment;
  }
  // A null comment also succeeds but leaves the value as it was, where an empty one stores 3000.
  std::uint32_t untouched = 5;
  EXPECT_EQ(MV_VersionCommentValGet(&untouched, nullptr), 0u);
  EXPECT_EQ(untouched, 5u);
}

TEST(ClientNodeIds, TextsAndLists) {
  // 65535 is the largest value a 16-bit node id holds. The failing texts each have their own
  // status and set the node to 0 rather than leaving the old 9.
  const std::pair<const char*, MV_Status> cases[] = {{"65535", 0},
                                                     {"65536", KAL_NODE_TOO_LARGE},
                                                     {"12a", KAL_NODE_NOT_DECIMAL},
                                                     {"", KAL_NODE_EMPTY}};
  for (const auto& [text, status] : cases) {
    std::uint16_t node = 9;
    EXPECT_EQ(StrToNodeId(text, &node), status) << text;
    EXPECT_EQ(node, status == 0 ? 65535u : 0u) << text;
  }
  char text[8];
  NodeIdToStr(0, text);
  EXPECT_STREQ(text, "0");
  // NextListToken moves this pointer forward itself, trims the blanks around a name and skips the
  // empty entry between the two commas. The call that finds nothing more sets end, so the loop
  // tests it before storing a token.
  const char* aliases = "sales, north ,, HQ";
  std::vector<std::string> tokens;
  char token[KAL_NODE_NAME_SIZE];
  std::uint32_t end = 0;
  for (NextListToken(token, sizeof token, &aliases, &end); end == 0;
       NextListToken(token, sizeof token, &aliases, &end))
    tokens.push_back(token);
  EXPECT_EQ(tokens, (std::vector<std::string>{"sales", "north", "HQ"}));
  EXPECT_EQ(NodeAliasCompare("hq", "HQ", 0), 0);
}

TEST(ClientIds, NullsOrdersAndReservedItems) {
  EXPECT_TRUE(XItemIdIsNull({0, 0}));
  EXPECT_FALSE(XItemIdIsNull({1, 0}));
  EXPECT_FALSE(XItemIdIsNull({0, 1}));
  // The lower item number wins although its node, 9, is the higher one. Group ids sort the other
  // way round: node 1 comes before node 3 although 9 is greater than 2.
  EXPECT_LT(XItemIdCompare({2, 9}, {3, 1}), 0) << "item number first";
  EXPECT_LT(XGroupIdCompare({9, 1}, {2, 3}), 0) << "node first";
  EXPECT_TRUE(XItemIdIsReserved(254));
  EXPECT_FALSE(XItemIdIsReserved(255));
  EXPECT_FALSE(XItemIdIsReserved(256));
  // Both attendee ids share this instance, so the comparison has to go on to the attendee's own
  // id.
  const XInstanceId inst{{5, 1}, 1};
  EXPECT_LT(XAttendeeIdCompare({inst, {256, 1}}, {inst, {257, 1}}), 0);
}

TEST(ClientItems, DisplayNamesAndWhereAnItemLives) {
  BaseAccess* ba = nullptr;
  ASSERT_EQ(BaseAccessAlloc(&ba), 0u);
  ba->nodeId = 10;
  KalItem user{};
  // Number 256 is 0x100, which is where the hex form's "A-100" comes from.
  user.xItemId = {256, 10};
  user.itemType = KAL_ITEM_USER;
  std::strcpy(user.x400Name.surname, "Amsel");
  std::strcpy(user.x400Name.givenName, "Ann");
  std::strcpy(user.x400Name.initials, "A");
  std::strcpy(user.x400Address.orgUnit[0], "Sales");
  // Unit 1 stays empty: this form skips the gap and joins "Sales/North", while the %OU code of the
  // format expansion stops at it.
  std::strcpy(user.x400Address.orgUnit[2], "North");
  struct Case {
    std::uint32_t form;
    const char* before;
    const char* after;
    std::uint32_t size;
  };
  // The size includes the terminator, so 7 leaves six characters, "Amsel,", and 4 leaves "A-1"; a
  // cut name still returns 0. The append form keeps the text already there, while the plain form
  // overwrites "old".
  const Case cases[] = {
      {KAL_NAME_PLAIN, "old", "Amsel, Ann A", 64},
      {KAL_NAME_HEX, "", "A-100", 64},
      {KAL_NAME_UNITS, "", "Amsel, Ann A(Sales/North)", 64},
      {KAL_NAME_APPEND, "To: ", "To: Amsel, Ann A", 64},
      {KAL_NAME_PLAIN, "", "Amsel,", 7},  // cut to the buffer, terminated
      {KAL_NAME_HEX, "", "A-1", 4},
  };
  for (const Case& c : cases) {
    char buf[64] = {};
    std::strcpy(buf, c.before);
    EXPECT_EQ(ItemNameFormatFromItemRec(ba, &user, buf, c.size, c.form), 0u);
    EXPECT_STREQ(buf, c.after) << c.form;
  }
  char buf[8] = "keep";
  EXPECT_EQ(ItemNameFormatFromItemRec(ba, &user, buf, sizeof buf, 9), std::uint32_t{CAL_BAD_MODE});
  EXPECT_STREQ(buf, "keep");
  std::uint8_t flag = 9;
  // Seen from node 10, 60015 is foreign and 60016 is not. A foreign item does not count as remote
  // even though its node differs; the item of node 11 does.
  const XItemId foreign{300, 60015}, beyond{300, 60016}, remote{300, 11};
  EXPECT_EQ(ItemIdxIsForeign(ba, &foreign, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(ItemIdxIsForeign(ba, &beyond, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(ItemIdxIsRemote(ba, &foreign, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(ItemIdxIsRemote(ba, &remote, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(BaseAccessFree(&ba), 0u);
}

// The key of a time stamp travels as its wire image at the start of the
// 16-byte field, zeros after it; a kind without a key type is left alone.
TEST(ClientTimeStamps, KeysArePackedIntoTheirWireImage) {
  trtest::ScriptIo io;
  TrParams p;
  p.blocksiz = 16384;
  p.def_blocksiz = 16384;
  p.min_blocksiz = 1024;
  p.max_blocksiz = 32768;
  TrHandle trh = TR_NULL;
  ASSERT_EQ(OpenTrIo(&trh, KalStructTableGet, &io, TR_PROTO_INET, &p, TR_MASTER | TR_NO_HANDSHAKE), 0u);
  struct Case {
    std::uint32_t kind;
    std::vector<std::uint8_t> wire;
  };
  // The values are chosen so that the big-endian image counts upwards: 4 bytes of event number,
  // then four 2-byte fields, give 1 to 12. The last four bytes of the 16-byte field stay zero.
  const KalXAttendeeId attendee{{{0x01020304, 0x0506}, 0x0708}, {0x090A, 0x0B0C}};
  const KalXItemId item{0x0102, 0x0304};
  KalTimeStamp rec{};
  rec.time = 99;
  rec.type = KAL_TS_ATTENDANCE;
  std::memcpy(rec.id, &attendee, sizeof attendee);
  ASSERT_EQ(kalapi_TimeStampPack(trh, &rec), 0u);
  const std::uint8_t attendeeWire[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(rec.id, attendeeWire, 16), 0);
  // Packing works in place, so rec.id holds wire bytes until this call turns them back into a host
  // key.
  ASSERT_EQ(kalapi_TimeStampUnPack(trh, &rec), 0u);
  KalXAttendeeId back{};
  std::memcpy(&back, rec.id, sizeof back);
  EXPECT_EQ(XAttendeeIdCompare(back, attendee), 0) << "unpacking restores the host key";

  // The record is cleared first, or bytes of the longer attendee key could remain behind the four
  // bytes of the item key.
  rec = KalTimeStamp{};
  rec.type = KAL_TS_ITEM;
  std::memcpy(rec.id, &item, sizeof item);
  ASSERT_EQ(kalapi_TimeStampPack(trh, &rec), 0u);
  const std::uint8_t itemWire[16] = {1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(rec.id, itemWire, 16), 0);

  rec = KalTimeStamp{};
  // Type 8 has no key type, so packing returns 0 and the 0xA5 filling must come through unchanged.
  rec.type = 8;
  std::memset(rec.id, 0xA5, sizeof rec.id);
  ASSERT_EQ(kalapi_TimeStampPack(trh, &rec), 0u);
  for (std::uint8_t b : rec.id) EXPECT_EQ(b, 0xA5);
  EXPECT_EQ(CloseTrLite(&trh), 0u);
}

}  // namespace
