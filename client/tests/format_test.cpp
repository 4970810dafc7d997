// The format expansion on records alone: widths, padding, escapes, the
// composites, what does not fit the caller's buffer, line breaks from the
// engine's texts, the long-key conversion, and the key halves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/baseaccess.h"
#include "client/format.h"
#include "client/items.h"
#include "client/status.h"
#include "client/synchkeys.h"

namespace {

// A byte offset into KalItem::texts; the room record copies its name there, and the %NA, %X4 and
// %NO rows expect to read it back.
constexpr std::size_t kResourceName = 221;  // where the resource's name lies among the item's texts

// Node 1 is the fixture's own node, so a fresh Person counts as local: %rl prints "local" and %is
// prints nothing. Cases that need another result overwrite single fields of the record.
KalItem Person(const char* surname) {
  KalItem i{};
  i.itemType = KAL_ITEM_USER;
  i.xItemId = {300, 1};
  std::strcpy(i.x400Name.surname, surname);
  return i;
}

// The base access carries a node id and nothing else, so expansion has to work without a
// connection. Against node 1, a record of node 2 shows as remote (R) and one of node 60003 as
// foreign (F).
class FormatLocal : public ::testing::Test {
 protected:
  void SetUp() override { ba_.nodeId = 1; }
  // The expansion into a buffer of size bytes with guard bytes behind it.
  std::string Item(const char* format, const KalItem& item, MV_Status* st, std::uint32_t size = 256) {
    // ItemFormat is told size, not buf.size(), so the last eight bytes lie outside what it may
    // touch and must still be '#' afterwards.
    std::vector<char> buf(size + 8, '#');
    *st = ItemFormat(&ba_, buf.data(), size, format, &item);
    for (std::size_t i = size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the buffer";
    // With size 0 not even a terminator can be stored, so the buffer must not be read as a string.
    return size == 0 ? std::string() : std::string(buf.data());
  }
  BaseAccess ba_{};
};

TEST_F(FormatLocal, EachCaseGivesItsTextAndStatus) {
  KalItem smith = Person("Smith");
  std::strcpy(smith.x400Name.givenName, "John");
  std::strcpy(smith.x400Name.generation, "Jr");
  KalItem li = Person("Li");
  KalItem zero = Person("Zero");
  // Number 0 must still print a digit: %5id gives four blanks and "0", not an empty field.
  zero.xItemId.itemId = 0;
  KalItem big = Person("Big");
  big.xItemId.itemId = 1234;
  KalItem foreign = Person("Far");
  foreign.xItemId.nodeId = 60003;
  KalItem remote = Person("Near");
  remote.xItemId.nodeId = 2;
  KalItem x400 = Person("Smith");
  std::strcpy(x400.x400Address.organisation, "Acme");
  std::strcpy(x400.x400Address.country, "DE");
  KalItem room{};
  room.itemType = KAL_ITEM_RESOURCE;
  // Node 2 differs from the fixture's node 1, so the composites add the (R) mark to this name.
  room.xItemId = {301, 2};
  std::strcpy(room.texts + kResourceName, "Orion");
  KalItem units = Person("Lee");
  std::strcpy(units.x400Address.orgUnit[0], "Sales");
  std::strcpy(units.x400Address.orgUnit[2], "Lost");  // after a gap: not part of the units
  struct Case {
    const char* format;
    const KalItem* item;
    const char* text;
    MV_Status status;
  };
  // A number in a code is a minimum width, so %3sn leaves "Smith" whole; '*' takes the field's own
  // width, 5 for %id and 7 for %rl; '-' moves the padding behind the text. %NA keeps the comma of
  // an empty middle part ("Smith,John,,Jr") but drops trailing ones ("Li"). A malformed format
  // yields an empty text, even where good text such as "x" came before the bad code.
  const Case cases[] = {
      {"", &smith, "", 0},
      {"S=%sn", &smith, "S=Smith", 0},
      {"%ns", &smith, "Smith", 0},
      {"%NA", &smith, "Smith,John,,Jr", 0},
      {"%NA", &li, "Li", 0},
      {"%-*sn|", &li, "Li                                      |", 0},
      {"%*sn", &li, "                                      Li", 0},
      {"%3sn", &smith, "Smith", 0},
      {"%+4sn", &li, "  Li", 0},
      {"%-+4sn|", &li, "Li  |", 0},
      {"%5id", &zero, "    0", 0},
      {"%5id", &big, " 1234", 0},
      {"%*id", &big, " 1234", 0},
      {"a\\n\\t\\\\\\%b", &li, "a\n\t\\%b", 0},
      {"%sn\\", &li, "", KAL_FORMAT_BAD},
      {"x%zz", &li, "", KAL_FORMAT_BAD},
      {"x%s", &li, "", KAL_FORMAT_BAD},
      {"x%", &li, "", KAL_FORMAT_BAD},
      {"[%is]", &li, "[]", 0},
      {"%rl", &li, "local", 0},
      {"%rl %is", &foreign, "foreign (F)", 0},
      {"%*rl|%is", &remote, " remote|(R)", 0},
      {"%NA|", &room, "Orion (R)|", 0},
      {"%X4", &room, "Orion (R)", 0},
      {"%8NO|", &room, "   Orion     (R)|", 0},
      {"%X4", &x400, "Smith//Acme/DE", 0},
      {"%X4", &remote, "Near (R)", 0},
      {"%NO", &units, "Lee/Sales", 0},
      {"%OU", &units, "Sales", 0},
      {"%OR|%OU|", &li, "||", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    MV_Status st = 99;
    EXPECT_EQ(Item(c.format, *c.item, &st), c.text);
    EXPECT_EQ(st, c.status);
  }
  MV_Status st = 0;
  // In a composite the width applies to each part separately: 62 blanks and the 5 letters of
  // "Orion" make 67, then 63 blanks and the 4 characters of " (R)" make 67 again.
  const std::string padded = Item("%*NA", room, &st);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(padded, std::string(62, ' ') + "Orion" + std::string(63, ' ') + " (R)") << "each part padded to 67";
}

// The size includes the terminator: "abLi" needs 5 bytes and fits 5, while "abcLi" needs 6 and
// fails. On failure the text is empty, not cut short.
TEST_F(FormatLocal, NothingIsWrittenPastTheBufferAndWhatDoesNotFitFails) {
  const KalItem li = Person("Li");
  MV_Status st = 0;
  EXPECT_EQ(Item("", li, &st, 1), "");
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(Item("a", li, &st, 1), "");
  EXPECT_EQ(st, KAL_FORMAT_NO_ROOM);
  EXPECT_EQ(Item("ab%sn", li, &st, 5), "abLi") << "an exact fit";
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(Item("abc%sn", li, &st, 5), "");
  EXPECT_EQ(st, KAL_FORMAT_NO_ROOM);
  // Here the padding alone exceeds the 256 bytes, so the room check has to cover blanks as well as
  // field text, whether they go before the text or behind it.
  EXPECT_EQ(Item("%32767sn", li, &st, 256), "");
  EXPECT_EQ(st, KAL_FORMAT_NO_ROOM);
  EXPECT_EQ(Item("%-32767sn", li, &st, 256), "");
  EXPECT_EQ(st, KAL_FORMAT_NO_ROOM);
  EXPECT_EQ(ItemFormat(&ba_, nullptr, 0, "x", &li), KAL_FORMAT_NO_ROOM);

  // The appending form: behind the text there, and that text kept on failure.
  char buf[12] = "ab";
  // Filling starts at index 3 to keep the terminator at index 2, which is where the append finds
  // its starting point.
  std::memset(buf + 3, '#', sizeof buf - 3);
  // The 6 is the size of the whole buffer, not of the space left: "ab", "-Li" and the terminator
  // use it up exactly, so the next single character is refused.
  EXPECT_EQ(ItemFormatCat(&ba_, buf, 6, "-%sn", &li), 0u);
  EXPECT_STREQ(buf, "ab-Li");
  EXPECT_EQ(ItemFormatCat(&ba_, buf, 6, "x", &li), KAL_FORMAT_NO_ROOM);
  EXPECT_STREQ(buf, "ab-Li");
  // There is no terminator within the four bytes, so even an empty format has nowhere to begin.
  // The check uses memcmp because a string comparison would run past the array.
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(ItemFormatCat(&ba_, full, sizeof full, "", &li), KAL_FORMAT_NO_ROOM) << "no room at all";
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);

  // A group that the format ends inside is read to the format's end only.
  KalEventAttend a{};
  // This flag makes %bo choose its first group. In "%bo{{Y}" the closing brace pairs with the
  // inner opening one, so the outer group runs to the end of the format and "{Y}" comes out as
  // text.
  a.attendeeFlags[0] = 1;
  std::vector<char> out(32, '#');
  EXPECT_EQ(AttendFormat(&ba_, out.data(), 16, "%bo{Y", &a), 0u);
  EXPECT_STREQ(out.data(), "Y");
  EXPECT_EQ(AttendFormat(&ba_, out.data(), 16, "%bo{{Y}", &a), 0u);
  EXPECT_STREQ(out.data(), "{Y}");
}

TEST_F(FormatLocal, LineBreaksFromTheEngineBecomeBlanksAndTheFormatsOwnStay) {
  // CR and LF are replaced one for one, hence two blanks after "Eve". The \\n in the second format
  // is the caller's own escape and still yields a real line break.
  KalItem evil = Person("Eve\r\nBcc: all@example.org");
  std::strcpy(evil.x400Name.givenName, "A\nB");
  MV_Status st = 0;
  EXPECT_EQ(Item("%sn", evil, &st), "Eve  Bcc: all@example.org");
  EXPECT_EQ(Item("%NA\\n", evil, &st), "Eve  Bcc: all@example.org,A B\n");
  EXPECT_EQ(st, 0u);
  KalEvent ev{};
  std::strcpy(ev.title, "Title\nX-Header: 1");
  char buf[64] = {};
  EXPECT_EQ(EventFormat(&ba_, buf, sizeof buf, "Subject: %it", &ev), 0u);
  EXPECT_STREQ(buf, "Subject: Title X-Header: 1");
}

TEST_F(FormatLocal, AttendanceAndEventCodesOnTheRecordAlone) {
  KalEventAttend a{};
  // Event 77 of node 1, instance 3, attendee 300 of node 1: the different numbers show which part
  // of the nested key %ei, %no, %ii and %ai each print.
  a.xAttendeeId = {{{77, 1}, 3}, {300, 1}};
  a.start = 1000;
  a.duration = 45;
  struct Case {
    std::uint8_t flags[8];
    const char* format;
    const char* text;
  };
  // A flag code followed by two brace groups prints the first when the flag is set and the second
  // when it is clear; without groups it prints "yes" or "no".
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "%cr", "[??]"},
      {{0, 0, 1, 1, 0, 0, 0, 0}, "%cr", "[.+O]"},
      {{0, 0, 1, 0, 0, 1, 0, 0}, "%-*cr|", "[.-] |"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "%bo{Y}{N}%ar{Y}{N}", "YN"},
      {{0, 1, 1, 1, 1, 1, 1, 1}, "%bo%*ar%co%at%er%ot%ac", "noyesyesyesyesyesyes"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "%ei/%no/%ii/%ai/%st/%du", "77/1/3/300/1000/45"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "%*ei|%*du", "        77|   45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The record is shared between the rows, so all eight flag bytes are replaced and none carries
    // over from the row before.
    std::memcpy(a.attendeeFlags, c.flags, sizeof c.flags);
    char buf[64] = {};
    EXPECT_EQ(AttendFormat(&ba_, buf, sizeof buf, c.format, &a), 0u);
    EXPECT_STREQ(buf, c.text);
  }
  KalEvent ev{};
  ev.xEventId = {4242, 1};
  ev.created = 7;
  ev.modified = 8;
  ev.s52 = 3;
  std::strcpy(ev.title, "Review");
  char buf[64] = {};
  EXPECT_EQ(EventFormat(&ba_, buf, sizeof buf, "%ti %ei %no %ct %tw %il", &ev), 0u);
  EXPECT_STREQ(buf, "Review 4242 1 7 8 3");
  // %sn is valid for items but not for events. The buffer still holds the previous result here, so
  // the empty text shows that a failure clears it.
  EXPECT_EQ(EventFormat(&ba_, buf, sizeof buf, "%sn", &ev), KAL_FORMAT_BAD) << "no event code";
  EXPECT_STREQ(buf, "");
}

TEST_F(FormatLocal, LongKeysBecomeTheTwoLetterCodes) {
  std::uint32_t size = 0;
  // Convert has to be given the size reported here: 17 is accepted and 16 refused, although the
  // converted text itself is 15 characters long.
  ASSERT_EQ(ItemFormatKeysSize(nullptr, "%S/%G/%OU1 %PHONE", &size), 0u);
  EXPECT_EQ(size, 17u);
  char buf[17];
  ASSERT_EQ(ItemFormatKeysConvert(nullptr, "%S/%G/%OU1 %PHONE", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "%sn/%gn/%u1 %ph");
  EXPECT_EQ(ItemFormatKeysConvert(nullptr, "%S/%G/%OU1 %PHONE", buf, 16), KAL_FORMAT_NO_ROOM);
  struct Case {
    const char* in;
    const char* out;
  };
  // The longest key wins: %OU2 becomes %u2, a plain %OU stays, and %Ox is read as %O followed by
  // the letter x. Unknown keys and a lone percent sign pass through with status 0; the expansion
  // itself is what rejects them.
  const Case cases[] = {{"%OU2%OU%Ox%o", "%u2%OU%orx%or"},
                        {"%X4 %ID %CA %ext %fax", "%X4 %id %ca %ex %fa"},
                        {"%q%Q%a%P%R%n%%", "%ge%ge%d1%d2%re%rn%%"},
                        {"%z 5%", "%z 5%"}};
  for (const Case& c : cases) {
    char out[64];
    ASSERT_EQ(ItemFormatKeysConvert(nullptr, c.in, out, sizeof out), 0u) << c.in;
    EXPECT_STREQ(out, c.out);
  }
  EXPECT_EQ(ItemFormatKeysSize(nullptr, nullptr, &size), KAL_FORMAT_MISSING);
  EXPECT_EQ(ItemFormatKeysConvert(nullptr, "%S", nullptr, 10), KAL_FORMAT_MISSING);
}

// The first half always fills 16 characters, padded with \x16, so a split can cut by position:
// "abc" takes 13 fillers and "defg" starts at index 16. A first half of exactly 16 takes none.
TEST(SynchKeys, JoinAndSplitKeepTheHalves) {
  KalSynchKey k{};
  ASSERT_EQ(SynchKeyJoin("abc", "defg", &k), 0u);
  EXPECT_EQ(std::string(k.key), "abc" + std::string(13, '\x16') + "defg");
  char a[KAL_SYNCHKEY_HALF_SIZE], b[KAL_SYNCHKEY_HALF_SIZE];
  ASSERT_EQ(SynchKeySplit(&k, a, b), 0u);
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "defg");
  ASSERT_EQ(SynchKeyJoin("0123456789abcdef", "xy", &k), 0u);
  EXPECT_STREQ(k.key, "0123456789abcdefxy");
  ASSERT_EQ(SynchKeySplit(&k, a, b), 0u);
  EXPECT_STREQ(a, "0123456789abcdef");
  EXPECT_STREQ(b, "xy");
  // A key without fillers is still split at 16, giving 16 and 4 characters.
  KalSynchKey twenty{};
  std::strcpy(twenty.key, "ABCDEFGHIJKLMNOPQRST");
  ASSERT_EQ(SynchKeySplit(&twenty, a, b), 0u);
  EXPECT_STREQ(a, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(b, "QRST");
  // This copy lets the refused join of a 17-character first half be compared byte for byte with
  // the key as it was.
  const KalSynchKey before = k;
  EXPECT_EQ(SynchKeyJoin("0123456789abcdefg", "x", &k), KAL_SYNCHKEY_BAD);
  EXPECT_EQ(std::memcmp(&k, &before, sizeof k), 0) << "the key is left";
  // Keys no join makes are refused rather than cut.
  KalSynchKey late{};
  // The filler sits at index 17, inside the second half, where a join puts none. The split refuses
  // such a key and leaves the output as it was, shown by "keep".
  std::strcpy(late.key, "0123456789abcdefg\x16x");
  std::strcpy(a, "keep");
  EXPECT_EQ(SynchKeySplit(&late, a, b), KAL_SYNCHKEY_BAD);
  EXPECT_STREQ(a, "keep");
  KalSynchKey unterminated{};
  // With no terminator anywhere in the array, the split must stop at the array's size and report
  // the key as bad.
  std::memset(unterminated.key, 'k', sizeof unterminated.key);
  EXPECT_EQ(SynchKeySplit(&unterminated, a, b), KAL_SYNCHKEY_BAD);
  EXPECT_EQ(SynchKeySplit(nullptr, a, b), KAL_SYNCHKEY_BAD);
}

}  // namespace
