/*
 * Tests the format language that describes structures, the registry built from tables of such
 * formats, and the conversion between host records and wire images with the most significant byte
 * first. A format passes Checker, then Aligner, which adds an alignment prefix to its groups, then
 * Spaceof, which measures it; Packer converts with the prefixed form. The tables kSystem and
 * kApplication state the expected sizes and also supply the ids for the round-trip test. Strings
 * from Aligner and ProbeStruct are released here through AlignedFormat, while those from GetStruct
 * stay with the registry, which the Registry guard disables in its destructor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "protocol/kal_structs.h"
#include "protocol/tr_struct.h"
#include "tr_struct_fuzz.h"

namespace {

// Aligner and ProbeStruct hand out strings that are released with std::free, so the default delete
// of unique_ptr would not match.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using AlignedFormat = std::unique_ptr<char, FreeDeleter>;

// The status is that of the first step that failed. The sizes count only when it is 0; after a
// refusal by Checker or Aligner they are still the zeros from the initialisation.
struct Measure {
  MV_Status status;
  std::uint32_t alignment;
  std::uint32_t packsiz;
  std::uint32_t hostsiz;
  std::string aligned;
};

// Runs the three steps in the order they depend on each other: Aligner gets text that Checker has
// accepted, and Spaceof gets the prefixed text that Aligner made. The first non-zero status ends
// the run.
Measure MeasureFormat(const char* format) {
  Measure m{};
  m.status = Checker(format);
  if (m.status != 0) return m;
  char* aligned = nullptr;
  m.status = Aligner(format, &aligned);
  if (m.status != 0) return m;
  // The owner takes the string before Spaceof runs, so it is freed on return whatever the status.
  // The assignment below copies the characters, so the result does not point into freed memory.
  AlignedFormat owner(aligned);
  m.aligned = aligned;
  m.status = Spaceof(aligned, &m.alignment, &m.packsiz, &m.hostsiz);
  return m;
}

// Nested(2) gives "{{L}}": the depth counts the braces open around the single unit.
std::string Nested(int depth) { return std::string(depth, '{') + "L" + std::string(depth, '}'); }

// The outer group is counted too, which is why the loop starts at 1: ManyGroups(3) gives
// "{{B}{B}}", three groups at a nesting depth of two.
std::string ManyGroups(int groups) {
  std::string f = "{";
  for (int k = 1; k < groups; ++k) f += "{B}";
  return f + "}";
}

// ---------------------------------------------------------------------------
// Format language

TEST(TrStructFormat, CheckerAcceptsAndRefuses) {
  // Blanks may stand between tokens but do not join digits, so "[ 3 ]L" passes and "[3 4]L" fails.
  // A count comes before a star, and neither may be repeated or left without a unit or group after
  // it. The count 4294967296 is 2^32, one more than 32 bits hold. Exactly one unit or group may
  // stand at the top level, which rules out "LS" and "{L}{L}".
  const struct {
    const char* format;
    MV_Status status;
  } cases[] = {
      {"L", 0},
      {"{LS}", 0},
      {"[302]*B", 0},
      {"[ 3 ]L", 0},
      {" { [2] S * L } ", 0},
      {"[2]{BL}", 0},
      {"{}", 0},
      {"*{*L}", 0},
      {"", TR_PACK_NOT_A_STRUCTURE},
      {"LS", TR_PACK_NOT_A_STRUCTURE},
      {"{L}{L}", TR_PACK_NOT_A_STRUCTURE},
      {"{L}[2]S", TR_PACK_NOT_A_STRUCTURE},
      {"[0]L", TR_PACK_BAD_COUNT},
      {"[L]", TR_PACK_BAD_COUNT},
      {"[]L", TR_PACK_BAD_COUNT},
      {"[3L", TR_PACK_BAD_COUNT},
      {"[3 4]L", TR_PACK_BAD_COUNT},
      {"[4294967296]B", TR_PACK_BAD_COUNT},
      {"*[2]L", TR_PACK_BAD_AFTER_STAR},
      {"**L", TR_PACK_BAD_AFTER_STAR},
      {"{L*}", TR_PACK_BAD_AFTER_STAR},
      {"*", TR_PACK_BAD_AFTER_STAR},
      {"[2][3]L", TR_PACK_BAD_AFTER_COUNT},
      {"{L[2]}", TR_PACK_BAD_AFTER_COUNT},
      {"[2]", TR_PACK_BAD_AFTER_COUNT},
      {"{L", TR_PACK_MISSING_CLOSE},
      {"{{L}", TR_PACK_MISSING_CLOSE},
      {"}", TR_PACK_MISSING_OPEN},
      {"{L}}", TR_PACK_MISSING_OPEN},
      {"{X}", TR_PACK_UNEXPECTED_CHAR},
      {"{l}", TR_PACK_UNEXPECTED_CHAR},
      {"{L,S}", TR_PACK_UNEXPECTED_CHAR},
  };
  for (const auto& c : cases) EXPECT_EQ(Checker(c.format), c.status) << '"' << c.format << '"';
  // A null format gets the same status as an empty one.
  EXPECT_EQ(Checker(nullptr), TR_PACK_NOT_A_STRUCTURE);
}

TEST(TrStructFormat, AlignerPrefixesEveryGroup) {
  // The prefix names the widest unit found at any depth inside the group, not the first one: the
  // third case starts with S but holds an L further on, so it gets (L). The prefix goes directly
  // before the brace, after a count or star, as in "*(B){B}". Blanks are dropped, and an empty
  // group gets (B).
  const struct {
    const char* format;
    const char* aligned;
  } cases[] = {
      {"L", "L"},
      {"{[3]L}", "(L){[3]L}"},
      {"{SB{[68]B}{[235]B}L[147]B}", "(L){SB(B){[68]B}(B){[235]B}L[147]B}"},
      {" { [ 2 ] S * { B } } ", "(S){[2]S*(B){B}}"},
      {"{{{LS}S}{SS}}", "(L){(L){(L){LS}S}(S){SS}}"},
      {"{}", "(B){}"},
  };
  for (const auto& c : cases) {
    char* aligned = nullptr;
    ASSERT_EQ(Aligner(c.format, &aligned), 0u) << c.format;
    AlignedFormat owner(aligned);
    EXPECT_STREQ(aligned, c.aligned);
  }
}

TEST(TrStructFormat, AlignerLimitsNestingAndGroupCount) {
  // Both limits are tested on each side: 20 open groups pass and 21 fail, 50 groups in total pass
  // and 51 fail. ManyGroups nests only two deep, so its failure can come only from the total.
  const struct {
    std::string format;
    MV_Status status;
  } cases[] = {
      {Nested(20), 0},
      {Nested(21), TR_PACK_STACK_OVERFLOW},
      {ManyGroups(50), 0},
      {ManyGroups(51), TR_PACK_ARRAY_OVERFLOW},
  };
  for (const auto& c : cases) {
    // Checker accepts even the formats over the limits; the limits belong to Aligner, so a format
    // that passes Checker can still be refused.
    ASSERT_EQ(Checker(c.format.c_str()), 0u);
    // The start value is a non-null dummy, so the null check below proves that Aligner clears the
    // output on failure and did not merely leave it alone.
    char* aligned = reinterpret_cast<char*>(1);
    EXPECT_EQ(Aligner(c.format.c_str(), &aligned), c.status) << c.format;
    if (c.status != 0) {
      EXPECT_EQ(aligned, nullptr);
    }
    // On success this releases the prefixed string; after a refusal the pointer is null, which
    // free ignores.
    std::free(aligned);
  }
}

TEST(TrStructFormat, SpaceofMeasuresHostAndPackedLayouts) {
  // On the host a unit starts at a multiple of its width and a group is rounded up to its
  // alignment; the packed size has no padding and leaves out starred parts. In "{L*{SB}B}" the L
  // takes bytes 0 to 3, the starred group 4 to 7 with its padding, and the B byte 8; 9 is rounded
  // up to 12, while the packed size is 4 + 1 = 5. The last case, 1073741823 times 4, is the
  // largest multiple of four that fits in 32 bits.
  const struct {
    const char* format;
    std::uint32_t alignment, hostsiz, packsiz;
  } cases[] = {
      {"B", 1, 1, 1},
      {"[3]S", 2, 6, 6},
      {"{LS}", 4, 8, 6},
      {"{{LS}S}", 4, 12, 8},
      {"{{{LS}S}{SS}}", 4, 16, 12},
      {"{[2]S[4]L[2]B}", 4, 24, 22},
      // three elements of {BL}, each padded to 8 bytes on the host
      {"{[3]{BL}}", 4, 24, 15},
      {"[3]{BL}", 4, 24, 15},
      {"{B[3]{SB}}", 2, 14, 10},
      {"[302]*B", 1, 302, 0},
      {"{L*{SB}B}", 4, 12, 5},
      {"{*{L[2]S}}", 4, 8, 0},
      {"{}", 1, 0, 0},
      {"{B{}L}", 4, 8, 5},
      {"[1073741823]L", 4, 4294967292u, 4294967292u},
  };
  for (const auto& c : cases) {
    const Measure m = MeasureFormat(c.format);
    ASSERT_EQ(m.status, 0u) << c.format;
    EXPECT_EQ(m.alignment, c.alignment) << c.format;
    EXPECT_EQ(m.hostsiz, c.hostsiz) << c.format;
    EXPECT_EQ(m.packsiz, c.packsiz) << c.format;
  }
}

TEST(TrStructFormat, SizesBeyondThirtyTwoBitsAreRefused) {
  // The first format needs 2^30 * 4 = 2^32 bytes, which would wrap to 0. In the second the inner
  // group is 2^18 bytes and fits, and only the outer count takes it to 2^34. In the third each
  // member is already too large by itself.
  for (const char* format : {"[1073741824]L", "[65536]{[65536]L}", "{[4294967295]L[4294967295]L}"}) {
    EXPECT_EQ(MeasureFormat(format).status, TR_PACK_TOO_LARGE) << format;
  }
}

// ---------------------------------------------------------------------------
// Registry and the engine's table

struct Expected {
  std::uint32_t id;
  // Bytes on the wire. This is below hostsiz where the host pads or a starred part is not sent, as
  // for 265 with 68 against 788.
  std::uint32_t packsiz;
  std::uint32_t hostsiz;
  std::size_t hostType;  // sizeof the host struct
};

// The engine's table in its order, with the stated sizes.
const Expected kApplication[] = {
    {256, 762, 780, sizeof(KalItem)},
    {257, 2, 2, sizeof(KalU16)},
    {258, 4, 4, sizeof(KalXItemId)},
    {259, 4, 4, sizeof(KalU32)},
    {260, 4, 4, sizeof(KalU32)},
    {261, 2, 2, sizeof(KalU16)},
    {262, 4, 4, sizeof(KalU32)},
    {263, 2, 2, sizeof(KalU16)},
    {264, 4, 4, sizeof(KalU32)},
    {288, 4, 4, sizeof(KalU32)},
    {265, 68, 788, sizeof(KalItemName)},
    {268, 6, 8, sizeof(KalXId)},
    {269, 392, 404, sizeof(KalEvent)},
    {272, 12, 12, sizeof(KalStruct272)},
    {274, 130, 136, sizeof(KalInstance)},
    {275, 59, 68, sizeof(KalAttendee)},
    {276, 57, 64, sizeof(KalEventAttend)},
    {280, 2, 2, sizeof(KalU16)},
    {284, 8, 12, sizeof(KalXInstanceId)},
    {285, 12, 16, sizeof(KalXAttendeeId)},
    {286, 1, 1, sizeof(KalU8)},
    {287, 275, 280, sizeof(KalAttachment)},
    {289, 4, 4, sizeof(KalU32)},
    {278, 4, 4, sizeof(KalU32)},
    {290, 183, 188, sizeof(KalGroup)},
    {291, 18, 20, sizeof(KalMember)},
    {292, 6, 8, sizeof(KalXId)},
    {308, 843, 864, sizeof(KalSessionInfo)},
    {267, 4, 4, sizeof(KalU32)},
    {300, 46, 48, sizeof(KalRequest)},
    {298, 28, 28, sizeof(KalTimeStamp)},
    {299, 457, 460, sizeof(KalRemoteNode)},
    {309, 4, 4, sizeof(KalU32)},
    {310, 12, 12, sizeof(KalAgendaKey)},
    {295, 28, 28, sizeof(KalSecurity)},
    {307, 12, 12, sizeof(KalSecurityKey)},
    {273, 4, 4, sizeof(KalU32)},
    {311, 32, 32, sizeof(KalStruct311)},
    {312, 33, 33, sizeof(KalSynchKey)},
    {305, 6, 8, sizeof(KalXId)},
    {306, 535, 568, sizeof(KalTsk)},
    {304, 157, 164, sizeof(KalNote)},
    {303, 6, 8, sizeof(KalXId)},
    {302, 87, 92, sizeof(KalProject)},
    {301, 6, 8, sizeof(KalXId)},
    {296, 6, 8, sizeof(KalXId)},
    {313, 182, 184, sizeof(KalStruct313)},
    {314, 8, 8, sizeof(KalPair32)},
    {315, 8, 8, sizeof(KalPair32)},
    {316, 12, 12, sizeof(KalTriple32)},
    {317, 186, 188, sizeof(KalStruct317)},
};

// These structures are registered even when no table is given. I_TRPARAMS shows the padding: two
// 2-byte, four 4-byte and two 1-byte fields make 22 bytes on the wire, rounded up to 24 on the
// host.
const Expected kSystem[] = {
    {I_U8, 1, 1, sizeof(std::uint8_t)},       {I_U16, 2, 2, sizeof(std::uint16_t)},
    {I_U32, 4, 4, sizeof(std::uint32_t)},     {I_ACK, 4, 4, sizeof(std::uint32_t)},
    {I_HEADER, 12, 12, sizeof(TrHeader)},     {I_HANDSHAKE, 4, 4, sizeof(std::uint32_t)},
    {I_ERRCODE, 4, 4, sizeof(std::uint32_t)}, {I_TRPARAMS, 22, 24, sizeof(TrParams)},
};

// Holds a registry for the length of a test, so an ASSERT that leaves the test early still
// disables it. A constructor cannot return the status, so tests ask for status() before they use
// the list.
class Registry {
 public:
  explicit Registry(TrStructTableFn table = KalStructTableGet) {
    // A failed call leaves the list null, and the destructor then has nothing to disable.
    status_ = EnableStruct(table, &list_, &largest_);
  }
  ~Registry() {
    // (void): a clean-up status is not what these tests check.
    if (list_ != nullptr) (void)DisableStruct(&list_);
  }
  // The handle is lent: the guard still disables it, so a caller must not pass it on to a
  // successful DisableStruct.
  MV_ListHandle list() const { return list_; }
  MV_Status status() const { return status_; }
  std::uint32_t largest() const { return largest_; }

 private:
  MV_ListHandle list_ = nullptr;
  MV_Status status_ = 0;
  std::uint32_t largest_ = 0;
};

TEST(TrStructRegistry, EngineTableIsInItsOrder) {
  const std::uint32_t* ids = nullptr;
  const char* const* formats = nullptr;
  std::uint32_t count = 0;
  KalStructTableGet(&ids, &formats, &count);
  // Must stop the test on a mismatch, because the loop below indexes kApplication with the count
  // taken from the engine's table.
  ASSERT_EQ(count, std::size(kApplication));
  for (std::uint32_t k = 0; k < count; ++k) EXPECT_EQ(ids[k], kApplication[k].id) << "position " << k + 1;
}

TEST(TrStructRegistry, EveryStructureHasItsStatedSizes) {
  Registry reg;
  ASSERT_EQ(reg.status(), 0u);
  EXPECT_EQ(reg.largest(), 864u);  // I_SESSIONINFO
  // Both tables go into one list; their order does not matter here because GetStruct looks a
  // structure up by its id.
  std::vector<Expected> all(std::begin(kSystem), std::end(kSystem));
  all.insert(all.end(), std::begin(kApplication), std::end(kApplication));
  for (const Expected& e : all) {
    TrStructDesc desc;
    ASSERT_EQ(GetStruct(reg.list(), e.id, &desc), 0u) << e.id;
    EXPECT_EQ(desc.structid, e.id);
    EXPECT_EQ(desc.packsiz, e.packsiz) << e.id;
    EXPECT_EQ(desc.hostsiz, e.hostsiz) << e.id;
    // The size computed from the format must equal the compiler's sizeof. Packer finds fields by
    // the format alone, so a struct changed without its format, or the reverse, would have fields
    // read from wrong offsets; a size difference reveals many such changes.
    EXPECT_EQ(desc.hostsiz, e.hostType) << "host struct of " << e.id;
  }
  // 265 keeps its whole host record but sends only its name group.
  TrStructDesc desc;
  ASSERT_EQ(GetStruct(reg.list(), 265, &desc), 0u);
  // The registry keeps the format in its prefixed form, and the star directly after the opening
  // brace marks the first member group as not sent.
  EXPECT_EQ(std::string(desc.format).substr(0, 6), "(L){*(");
}

TEST(TrStructRegistry, SystemOnlyRegistryAndProbe) {
  // A null table registers the system structures alone, so an application id such as I_ITEM is
  // unknown. The largest size is then the host size 24, not the packed 22.
  Registry reg(nullptr);
  ASSERT_EQ(reg.status(), 0u);
  EXPECT_EQ(reg.largest(), 24u);  // I_TRPARAMS
  TrStructDesc desc;
  EXPECT_EQ(GetStruct(reg.list(), I_ITEM, &desc), TR_STRUCT_BAD_ID);

  // ProbeStruct works without a registry and gives the caller a format string to free, unlike
  // GetStruct, whose strings are never freed here.
  ASSERT_EQ(ProbeStruct(I_HEADER, &desc), 0u);
  AlignedFormat owner(desc.format);
  EXPECT_STREQ(desc.format, "(L){[3]L}");
  EXPECT_EQ(desc.hostsiz, 12u);
  EXPECT_EQ(desc.packsiz, 12u);

  // Filled with junk first, so the checks show that a refused probe clears the format and both
  // sizes. No check is made on structid.
  TrStructDesc bad{7, reinterpret_cast<char*>(1), 9, 9};
  EXPECT_EQ(ProbeStruct(I_TRPARAMS + 1, &bad), TR_STRUCT_BAD_ID);
  EXPECT_EQ(bad.format, nullptr);
  EXPECT_EQ(bad.hostsiz, 0u);
  EXPECT_EQ(bad.packsiz, 0u);
  // Together with the probe of I_TRPARAMS + 1 this steps just outside both ends of the range of
  // system ids.
  EXPECT_EQ(ProbeStruct(I_U8 - 1, &bad), TR_STRUCT_BAD_ID);
  EXPECT_EQ(ProbeStruct(I_HEADER, nullptr), TR_STRUCT_DESC_NULL);
}

// Tables that must be refused, each leaving the registry variable empty.
const std::uint32_t kDupIds[] = {300, 301, 300};
// Shared by three tables. Two of them state a count of 2, so their third entry here is not used.
const char* const kDupFormats[] = {"L", "S", "B"};
// Id 300 comes back in third place with another format. The entry in between shows that duplicates
// need not be neighbours to be found.
void DuplicateTable(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  *ids = kDupIds;
  *formats = kDupFormats;
  *count = 3;
}
// The first id is acceptable and the second lies below 256, the lowest id in the engine's table,
// so the refusal comes from the second entry.
const std::uint32_t kLowIds[] = {256, 200};
void LowIdTable(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  *ids = kLowIds;
  *formats = kDupFormats;
  *count = 2;
}
// An application table may not redefine a system structure. The status is that of a bad id, not of
// a duplicate.
const std::uint32_t kSysIds[] = {300, I_HEADER};
void SystemIdTable(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  *ids = kSysIds;
  *formats = kDupFormats;
  *count = 2;
}
// The first format is valid and the second has two groups at the top level, so the table fails
// only after one good entry.
const char* const kBadFormats[] = {"{LS}", "{L}{S}"};
// Takes just the first two ids, 300 and 301, so the repeated 300 at the end of kDupIds plays no
// part and the format alone causes the refusal.
void BadFormatTable(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  *ids = kDupIds;
  *formats = kBadFormats;
  *count = 2;
}

TEST(TrStructRegistry, BadTablesLeaveNothingBehind) {
  const struct {
    TrStructTableFn table;
    MV_Status status;
  } cases[] = {
      {DuplicateTable, TR_STRUCT_DUPLICATE_ID},
      {LowIdTable, TR_STRUCT_BAD_ID},
      {SystemIdTable, TR_STRUCT_BAD_ID},
      {BadFormatTable, TR_PACK_NOT_A_STRUCTURE},
  };
  for (const auto& c : cases) {
    MV_ListHandle list = nullptr;
    // A value other than 0, so that the check below proves EnableStruct resets the size on
    // failure.
    std::uint32_t largest = 99;
    EXPECT_EQ(EnableStruct(c.table, &list, &largest), c.status);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(largest, 0u);
  }
}

TEST(TrStructRegistry, MisuseOfTheRegistryVariable) {
  Registry reg;
  // A copy of the handle, so the guard keeps its own. EnableStruct refuses a variable that is
  // already set and leaves it as it was, but still sets the largest size to 0.
  MV_ListHandle list = reg.list();
  std::uint32_t largest = 99;
  EXPECT_EQ(EnableStruct(KalStructTableGet, &list, &largest), TR_STRUCT_LIST_NOT_NULL);
  EXPECT_EQ(list, reg.list());
  EXPECT_EQ(largest, 0u);

  TrStructDesc desc;
  EXPECT_EQ(GetStruct(nullptr, I_ITEM, &desc), TR_STRUCT_LIST_NULL);
  // Id 270 falls in a gap of the engine's table, between 269 and 272, so being above 256 is not
  // enough.
  EXPECT_EQ(GetStruct(reg.list(), 270, &desc), TR_STRUCT_BAD_ID);

  MV_ListHandle empty = nullptr;
  EXPECT_EQ(DisableStruct(&empty), TR_STRUCT_LIST_NULL);

  MV_ListHandle own = nullptr;
  ASSERT_EQ(EnableStruct(nullptr, &own, &largest), 0u);
  // Disabling also clears the variable, so the second call below reports a null list instead of
  // releasing the same one twice.
  EXPECT_EQ(DisableStruct(&own), 0u);
  EXPECT_EQ(own, nullptr);
  EXPECT_EQ(DisableStruct(&own), TR_STRUCT_LIST_NULL);
}

// ---------------------------------------------------------------------------
// Conversion

AlignedFormat Align(const char* format) {
  // EXPECT is used because ASSERT needs a function that returns void. After a failure the owner is
  // empty, and the caller goes on with a null format.
  char* aligned = nullptr;
  EXPECT_EQ(Aligner(format, &aligned), 0u);
  return AlignedFormat(aligned);
}

TEST(TrStructPacker, ProtocolParametersImage) {
  TrParams params;
  params.send_timeout = 30;
  params.recv_timeout = 300;
  params.blocksiz = 8192;
  params.min_blocksiz = 1024;
  params.max_blocksiz = 32768;
  params.def_blocksiz = 16384;
  params.static_cache = 10;
  params.dynamic_cache = 5;
  const std::vector<std::uint8_t> expected = {
      0x00, 0x1E,              // send time-out 30
      0x01, 0x2C,              // receive time-out 300
      0x00, 0x00, 0x20, 0x00,  // requested 8192
      0x00, 0x00, 0x04, 0x00,  // minimum 1024
      0x00, 0x00, 0x80, 0x00,  // maximum 32768
      0x00, 0x00, 0x40, 0x00,  // default 16384
      0x0A, 0x05,              // caches
  };
  TrStructDesc desc;
  ASSERT_EQ(ProbeStruct(I_TRPARAMS, &desc), 0u);
  AlignedFormat owner(desc.format);

  std::vector<std::uint8_t> wire(22);
  // Each buffer is passed with its own size: 24 bytes for the host struct, 22 for the image.
  ASSERT_EQ(Packer(desc.format, &params, sizeof params, wire.data(), wire.size(), TR_PACK), 0u);
  EXPECT_EQ(wire, expected);

  TrParams back;
  // The filler makes untouched bytes visible: a field that Packer missed would still hold 0xEE,
  // and so must the padding at the end.
  std::fill_n(reinterpret_cast<std::uint8_t*>(&back), sizeof back, 0xEE);
  ASSERT_EQ(Packer(desc.format, &back, sizeof back, wire.data(), wire.size(), TR_UNPACK), 0u);
  EXPECT_EQ(back.send_timeout, 30);
  EXPECT_EQ(back.recv_timeout, 300);
  EXPECT_EQ(back.blocksiz, 8192u);
  EXPECT_EQ(back.min_blocksiz, 1024u);
  EXPECT_EQ(back.max_blocksiz, 32768u);
  EXPECT_EQ(back.def_blocksiz, 16384u);
  EXPECT_EQ(back.static_cache, 10);
  EXPECT_EQ(back.dynamic_cache, 5);
  // The two padding bytes are no part of the image and stay as they were.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&back);
  EXPECT_EQ(raw[22], 0xEE);
  EXPECT_EQ(raw[23], 0xEE);
}

// The event record: nested identifiers, a padded attachment group and a title.
TEST(TrStructPacker, EventRecordImage) {
  KalEvent ev;
  // Clears the padding and the unused tails of the texts as well; the expected image and the
  // memcmp at the end both rely on zeros there.
  std::memset(&ev, 0, sizeof ev);
  ev.xEventId = {0x01020304, 0x0506};
  ev.owner = {0x0101, 0x0202};
  ev.creator = {0x0303, 0x0404};
  ev.commentStream = 0x0A0B0C0D;
  ev.remoteAttendeeCount = 7;
  ev.created = 0x11121314;
  ev.modifier = {0x2122, 0x2324};
  ev.modified = 0x31323334;
  ev.access = 3;
  ev.pair40 = {0x4142, 0x4344};
  ev.eventClass = 2;
  ev.l48 = 0x51525354;
  ev.s52 = 0x6162;
  ev.b54 = 1;
  ev.b55 = 24;
  ev.attachment.word[0] = 0x71727374;
  ev.attachment.word[1] = 0x75767778;
  ev.attachment.word[2] = 0xA1B2C3D4;
  ev.attachment.kind = 0x7F;
  ev.attachment.code = 0x11223344;
  std::strcpy(ev.attachment.text1, "a.txt");
  std::strcpy(ev.attachment.text2, "c:/x");
  std::strcpy(ev.title, "Meeting");

  std::vector<std::uint8_t> expected(392, 0);
  // Overwrites bytes in place and never grows the vector, so offset plus length must stay within
  // 392. Bytes not put here are expected to be 0.
  auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) expected[at++] = b;
  };
  put(0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});  // event id, node
  put(6, {0x01, 0x01, 0x02, 0x02});              // owner
  put(10, {0x03, 0x03, 0x04, 0x04});             // creator
  put(14, {0x0A, 0x0B, 0x0C, 0x0D});             // comment stream
  put(18, {0x00, 0x00, 0x00, 0x07});             // remote attendees
  put(22, {0x11, 0x12, 0x13, 0x14});             // created
  put(26, {0x21, 0x22, 0x23, 0x24});             // modifier
  put(30, {0x31, 0x32, 0x33, 0x34});             // modified
  put(34, {0x00, 0x00, 0x00, 0x03});             // access
  put(38, {0x41, 0x42, 0x43, 0x44});             // the item pair at host offset 40
  put(42, {0x00, 0x02});                         // class
  put(44, {0x51, 0x52, 0x53, 0x54});
  put(48, {0x61, 0x62});
  put(50, {0x01, 0x18});
  put(52, {0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0xA1, 0xB2, 0xC3, 0xD4});  // attachment words
  put(64, {0x7F});                                                                    // kind
  // The code stands at the odd offset 65, straight after the one-byte kind; on the wire nothing is
  // aligned.
  put(65, {0x11, 0x22, 0x33, 0x44});                                                  // code
  put(69, {'a', '.', 't', 'x', 't'});                                                 // first text
  // The 258 bytes of text in the format are two fields of 129 bytes each, so the second starts at
  // 69 + 129 = 198 and the title at 69 + 258 = 327. The title's 65 bytes then end the image at
  // 392.
  put(69 + 129, {'c', ':', '/', 'x'});                                                // second text
  put(327, {'M', 'e', 'e', 't', 'i', 'n', 'g'});                                      // title

  AlignedFormat fmt = Align("{{LS}{SS}{SS}LLL{SS}LL{SS}SLSBB{[3]LBL[258]B}[65]B}");
  std::vector<std::uint8_t> wire(392);
  ASSERT_EQ(Packer(fmt.get(), &ev, sizeof ev, wire.data(), wire.size(), TR_PACK), 0u);
  EXPECT_EQ(wire, expected);

  KalEvent back;
  std::memset(&back, 0, sizeof back);
  // Unpacks the hand-written image rather than the one just packed, so an error made the same way
  // in both directions cannot cancel out.
  ASSERT_EQ(Packer(fmt.get(), &back, sizeof back, expected.data(), expected.size(), TR_UNPACK), 0u);
  // Both structures were zeroed whole, padding included, so their bytes
  // differ only where a field does.
  EXPECT_EQ(std::memcmp(&back, &ev, sizeof ev), 0);  // NOLINT(bugprone-suspicious-memory-comparison)
}

TEST(TrStructPacker, UnsentFieldsNeitherWrittenNorRead) {
  const std::uint32_t* ids = nullptr;
  const char* const* formats = nullptr;
  std::uint32_t count = 0;
  KalStructTableGet(&ids, &formats, &count);
  // The position is fixed, so this ties formats[10] to structure 265 before the format is used.
  ASSERT_EQ(ids[10], 265u);
  AlignedFormat fmt = Align(formats[10]);

  KalItemName rec;
  // Fields that are not sent hold 0x5A. If one were packed, the image would no longer equal the 68
  // bytes of the name group.
  std::memset(&rec, 0x5A, sizeof rec);
  std::memcpy(rec.x400Name.surname, "Smith", 6);
  std::vector<std::uint8_t> wire(68, 0xFF);
  ASSERT_EQ(Packer(fmt.get(), &rec, sizeof rec, wire.data(), wire.size(), TR_PACK), 0u);
  EXPECT_EQ(std::memcmp(wire.data(), &rec.x400Name, 68), 0);

  KalItemName into;
  std::memset(&into, 0x33, sizeof into);
  std::vector<std::uint8_t> name(68, 'n');
  ASSERT_EQ(Packer(fmt.get(), &into, sizeof into, name.data(), name.size(), TR_UNPACK), 0u);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&into);
  for (std::size_t k = 0; k < sizeof into; ++k) {
    // The name group fills host bytes 84 to 151, as long as the 68-byte image. Bytes on both sides
    // must keep 0x33, which shows that unsent fields are skipped over and not cleared.
    const bool inName = k >= 84 && k < 152;
    ASSERT_EQ(raw[k], inName ? 'n' : 0x33) << "byte " << k;
  }
}

TEST(TrStructPacker, UnitsAreMostSignificantByteFirst) {
  const std::uint8_t bytes[] = {0x00, 0x00, 0x01, 0x02};
  std::uint32_t value = 0;
  // Packer takes one non-const wire pointer for both directions, hence the cast. The bytes 01 02
  // at the low end give 1 * 256 + 2 = 258.
  ASSERT_EQ(Packer("L", &value, sizeof value, const_cast<std::uint8_t*>(bytes), 4, TR_UNPACK), 0u);
  EXPECT_EQ(value, 258u);

  std::uint16_t halves[2] = {0x1234, 0xABCD};
  std::uint8_t out[4] = {};
  ASSERT_EQ(Pack(2, 2, 2, halves, out), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
}

// Every registered structure survives wire -> host -> wire unchanged, and an
// image one byte short is refused without reading past it.
TEST(TrStructPacker, RoundTripAndShortImagesForEveryStructure) {
  Registry reg;
  ASSERT_EQ(reg.status(), 0u);
  std::vector<std::uint32_t> ids;
  for (const Expected& e : kSystem) ids.push_back(e.id);
  for (const Expected& e : kApplication) ids.push_back(e.id);

  // The fixed seed gives the same images on every run, so a failure can be repeated.
  std::mt19937 rng(4102);
  for (std::uint32_t id : ids) {
    TrStructDesc desc;
    ASSERT_EQ(GetStruct(reg.list(), id, &desc), 0u);
    std::vector<std::uint8_t> wire(desc.packsiz);
    for (auto& b : wire) b = static_cast<std::uint8_t>(rng());
    // Elements of 64 bits give the host buffer enough alignment for the formats. The extra element
    // covers the remainder of the division: 780 / 8 + 1 = 98 elements, or 784 bytes.
    std::vector<std::uint64_t> host(desc.hostsiz / 8 + 1);

    ASSERT_EQ(Packer(desc.format, host.data(), desc.hostsiz, wire.data(), wire.size(), TR_UNPACK), 0u) << id;
    std::vector<std::uint8_t> again(desc.packsiz, 0);
    ASSERT_EQ(Packer(desc.format, host.data(), desc.hostsiz, again.data(), again.size(), TR_PACK), 0u) << id;
    // Compares wire images, not host records, because padding and unsent fields in the host record
    // are not part of the image.
    EXPECT_EQ(again, wire) << id;

    // Exactly-sized heap copies, so a read one byte past is an ASan error.
    std::vector<std::uint8_t> shortWire(wire.begin(), wire.end() - 1);
    // Cutting off a byte needs a packed size of at least 1, which the entries of both tables have.
    EXPECT_EQ(Packer(desc.format, host.data(), desc.hostsiz, shortWire.data(), shortWire.size(), TR_UNPACK),
              TR_PACK_SHORT_BUFFER)
        << id;
    if (desc.hostsiz > 0) {
      // Only the stated host size is one too small, so the refusal comes from the check of that
      // size. The guard above keeps the unsigned subtraction from wrapping at 0.
      EXPECT_EQ(Packer(desc.format, host.data(), desc.hostsiz - 1, wire.data(), wire.size(), TR_UNPACK),
                TR_PACK_SHORT_BUFFER)
          << id;
    }
  }
}

TEST(TrStructPacker, BadArgumentsAreRefused) {
  // Aligned to 8, so a misaligned address below comes from the added offset alone.
  alignas(8) std::uint8_t host[16] = {};
  std::uint8_t wire[16] = {};
  AlignedFormat fmt = Align("{LS}");
  EXPECT_EQ(Packer(fmt.get(), host, 8, wire, 6, 2), TR_PACK_BAD_DIRECTION);
  // An address 2 past the start would suit an S, but the group holds an L and needs a multiple of
  // 4.
  EXPECT_EQ(Packer(fmt.get(), host + 2, 8, wire, 6, TR_PACK), TR_PACK_BAD_ALIGNMENT);
  // A null buffer with a non-zero size is reported as too short, on the host side here and on the
  // wire side in the next check.
  EXPECT_EQ(Packer(fmt.get(), nullptr, 8, wire, 6, TR_PACK), TR_PACK_SHORT_BUFFER);
  EXPECT_EQ(Packer(fmt.get(), host, 8, nullptr, 6, TR_UNPACK), TR_PACK_SHORT_BUFFER);
  // Packer is called with the prefixed form directly and does not rely on Checker having seen it:
  // an unclosed group is still found.
  EXPECT_EQ(Packer("(L){LS", host, 8, wire, 6, TR_PACK), TR_PACK_MISSING_CLOSE);

  EXPECT_EQ(Pack(1, 3, 1, host, wire), TR_PACK_BAD_UNIT);
  EXPECT_EQ(Pack(1, 4, 8, host, wire), TR_PACK_BAD_UNIT);
  EXPECT_EQ(Pack(1, 4, 4, host + 1, wire), TR_PACK_BAD_ALIGNMENT);
  EXPECT_EQ(Unpack(1, 0, 1, host, wire), TR_PACK_BAD_UNIT);
  EXPECT_EQ(Unpack(1, 2, 3, host, wire), TR_PACK_BAD_UNIT);
  EXPECT_EQ(Unpack(1, 2, 2, host + 1, wire), TR_PACK_BAD_ALIGNMENT);
}

TEST(TrStructPacker, HugeCountsOfEmptyOrUnsentGroupsStayBounded) {
  // Both calls state a wire size of 0, as nothing is sent. The second repeats a group of one host
  // byte, so these 8 bytes run out at the ninth repeat and not after four thousand million.
  alignas(8) std::uint8_t host[8] = {};
  std::uint8_t wire[4] = {};
  // Empty groups convert nothing however often they repeat.
  EXPECT_EQ(Packer("[4000000000](B){}", host, sizeof host, wire, 0, TR_UNPACK), 0u);
  // An unsent group still has to fit the host record, which ends the walk.
  EXPECT_EQ(Packer("[4000000000]*(B){B}", host, sizeof host, wire, 0, TR_UNPACK), TR_PACK_SHORT_BUFFER);
}

// ---------------------------------------------------------------------------
// The fuzzing entry, over its seed corpus and a bounded stream of random
// inputs, so its contract checks run in every build.

TEST(TrStructFuzz, SeedCorpusAndRandomInputs) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(KAL_TEST_DATA_DIR).parent_path().parent_path() / "fuzz" / "corpus" / "unpack";
  std::size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. Binary mode
    // above keeps the seed bytes as stored.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (void)TrStructFuzzOne(bytes.data(),
                          bytes.size());  // a refusal is a result; the entry aborts on a broken contract
    ++seeds;
  }
  // Without this an empty directory would pass unnoticed, as the loop would not run. A missing one
  // already fails when the iterator is opened.
  EXPECT_GE(seeds, 3u);

  std::mt19937 rng(7);
  const std::string alphabet = "BSL{}[]* 0123456789";
  // Even rounds start with a byte below 0x80. Odd rounds start with 0x80, then up to 23 characters
  // of the format language and a zero that ends the text. Drawing from the alphabet gives more
  // nearly valid formats than plain random bytes would.
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> input;
    if (round % 2 == 0) {
      input.push_back(static_cast<std::uint8_t>(rng() % 0x80));
    } else {
      input.push_back(0x80);
      const std::size_t n = rng() % 24;
      for (std::size_t k = 0; k < n; ++k)
        input.push_back(static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]));
      input.push_back(0);
    }
    // Up to 899 bytes of data follow, so tails both shorter and longer than the largest packed
    // size, 843, can occur.
    const std::size_t tail = rng() % 900;
    for (std::size_t k = 0; k < tail; ++k) input.push_back(static_cast<std::uint8_t>(rng()));
    (void)TrStructFuzzOne(input.data(),
                          input.size());  // a refusal is a result; the entry aborts on a broken contract
  }
}

}  // namespace
