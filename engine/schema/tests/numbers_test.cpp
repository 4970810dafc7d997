// Every fixed number of the node schema, written down by hand from what the
// calendar layer, the engine's start-up and the check-and-repair utility rely
// on, and looked up in the dictionaries the build generated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dict.h"
#include "kaltest/scratch.h"
#include "schema/records.h"

using namespace rdb;

namespace {

// KAL_SCHEMA_BUILD_DIR is a macro set by the build, so the tests read the dictionaries just
// generated there and not an installed copy.
std::string built(const char* name) { return std::string(KAL_SCHEMA_BUILD_DIR) + "/" + name; }

// Reads a whole dictionary file and decodes it in memory. The check is an EXPECT because gtest's
// ASSERT macros work only in functions returning void; after a failed decode the caller therefore
// still runs, with whatever the image holds, and the decoder's detail text is in the log.
DictImage load(const char* name) {
  const std::string bytes = kaltest::ReadFile(built(name));
  DictImage d;
  std::string detail;
  EXPECT_EQ(dict_decode({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}, true, d, &detail), 0)
      << detail;
  return d;
}

// Finds a field by its schema number, which is the record's index times 1000 plus the field's
// place in that record: 2086 gives record 2, place 86. The result is nullptr for a record that
// does not exist, for one without fields such as the system record, and for a place beyond the
// record's last entry. The pointer leads into the image, so the image must outlive it.
const FIELD_ENTRY* field(const DictImage& d, int number) {
  const std::size_t r = static_cast<std::size_t>(number / 1000);
  const int i = number % 1000;
  if (r >= d.records.size() || d.records[r].field_count <= 0) return nullptr;
  // first_field counts through the whole dictionary, so a place that is too high would land in the
  // next record's fields. The test of the entry's own record number below catches that, and still
  // lets through compound keys such as 1070, which is place 70 of record 1.
  const auto f = static_cast<std::size_t>(d.records[r].first_field + i);
  // Compound keys follow the fields they are made of.
  if (f >= d.fields.size() || d.fields[f].record != static_cast<std::int16_t>(r)) return nullptr;
  return &d.fields[f];
}

// One expected record type. The number is 10000 plus the index in the dictionary, file is an index
// into the file table of the same dictionary, data is the length of the fields alone, and slot is
// the length with everything stored in front of them.
struct Rec {
  int number;
  const char* name;
  int file, data, slot;
};

// The gap between slot and data follows the set table: 6 bytes, plus 12 for each set the record
// owns or is a member of. EVENTREC owns one set, so 404 + 6 + 12 = 422; INSTANCEREC is a member of
// one and owns another, so 136 + 30 = 166; UNUSED32 is a member of three, so 4 + 42 = 46.
// SYSTEMREC has no data and owns fifteen sets, which gives 6 + 180 = 186. Adding or removing a set
// therefore changes slot lengths here too.
const Rec kNodeRecords[] = {
    {10000, "EVENTREC", 3, 404, 422},
    {10001, "TSKREC", 32, 568, 574},
    {10002, "ITEMREC", 4, 780, 786},
    {10003, "INSTANCEREC", 5, 136, 166},
    {10004, "ATTENDEEREC", 6, 68, 86},
    {10005, "STREAMREC", 7, 44, 50},
    {10006, "GROUPREC", 8, 188, 218},
    {10007, "MEMBERREC", 9, 20, 38},
    {10008, "CLASSREC", 22, 60, 66},
    {10009, "PROJECTREC", 24, 92, 98},
    {10010, "NOTEREC", 30, 164, 170},
    {10011, "REMOTENODEREC", 27, 460, 466},
    {10012, "REQUESTREC", 28, 48, 54},
    {10013, "TIMESTAMPREC", 26, 28, 34},
    {10014, "SESSIONREC", 2, 20, 26},
    {10015, "UNUSED15", 15, 4, 22},
    {10016, "HOSTNODEREC", 1, 34, 52},
    {10017, "SECURITYREC", 21, 28, 34},
    {10018, "BLOCK48REC", 10, 52, 58},
    {10019, "BLOCK240REC", 11, 244, 250},
    {10020, "BLOCK1200REC", 12, 1204, 1210},
    {10021, "BLOCK6000REC", 13, 6004, 6010},
    {10022, "BLOCK30000REC", 14, 30004, 30010},
    {10023, "NEXTITEMREC", 16, 2, 20},
    {10024, "NEXTEVENTREC", 17, 4, 22},
    {10025, "NEXTGROUPREC", 18, 4, 22},
    {10026, "NEXTCLASSREC", 23, 4, 22},
    {10027, "NEXTPROJECTREC", 25, 4, 22},
    {10028, "NEXTNOTEREC", 31, 4, 22},
    {10029, "NEXTTSKREC", 33, 4, 22},
    {10030, "NEXTREQUESTREC", 29, 4, 22},
    {10031, "NEXTSTREAMREC", 19, 4, 22},
    {10032, "UNUSED32", 20, 4, 46},
    {10033, "SYSTEMREC", 0, 0, 186},
};

// Numbering starts again at 10000 in this dictionary, so a record number means something only
// together with its dictionary. SYSTEMREC owns both sets here, hence 6 + 2 * 12 = 30.
const Rec kTmpRecords[] = {
    {10000, "SETREC", 1, 76, 94},
    {10001, "SETMEMBERREC", 2, 32, 38},
    {10002, "NEXTSETREC", 3, 4, 22},
    {10003, "SYSTEMREC", 0, 0, 30},
};

// One expected set. The number is 20000 plus the index in the dictionary; owner and member are
// record numbers counted from 10000, and there is room for one member type because the test
// demands exactly one.
struct Set {
  int number;
  const char* name;
  int owner, member;
};

// Apart from the first three, these sets belong to the system record, 10033. Each row accounts for
// 12 bytes in the slot of its owner and 12 in that of its member.
const Set kNodeSets[] = {
    {20000, "EVENTINSTANCESET", 10000, 10003}, {20001, "INSTANCEATTENDEESET", 10003, 10004},
    {20002, "GROUPMEMBERSET", 10006, 10007},   {20003, "ITEMBIN", 10033, 10023},
    {20004, "EVENTBIN", 10033, 10024},         {20005, "GROUPBIN", 10033, 10025},
    {20006, "CLASSBIN", 10033, 10026},         {20007, "PROJECTBIN", 10033, 10027},
    {20008, "NOTEBIN", 10033, 10028},          {20009, "TSKBIN", 10033, 10029},
    {20010, "REQUESTBIN", 10033, 10030},       {20011, "STREAMBIN", 10033, 10031},
    {20012, "UNUSEDSET12", 10033, 10015},      {20013, "HOSTNODE", 10033, 10016},
    {20014, "PUBLICGROUPSET", 10033, 10006},   {20015, "UNUSEDSET15", 10033, 10032},
    {20016, "UNUSEDSET16", 10033, 10032},      {20017, "UNUSEDSET17", 10033, 10032},
};

// Owner 10003 is this dictionary's SYSTEMREC, not the INSTANCEREC that carries the same number in
// the node's dictionary.
const Set kTmpSets[] = {{20000, "CURRENTSET", 10003, 10000}, {20001, "SETBIN", 10003, 10002}};

// Field kinds: U an unsigned number (1, 2 or 4 bytes), W an array of u16, T a text, X a text
// compared exactly, B raw bytes, G a group, D a database address.
struct Fld {
  // Record index times 1000 plus place, as field() takes it apart. These numbers overlap those of
  // records and sets: 10000 is EVENTREC in the record table but the first field of NOTEREC here,
  // and 20000 is both a set and the first field of BLOCK1200REC.
  int number;
  char kind;
  int offset, length;  // offset from the start of the record's data
};

// The list has gaps, and a field left out is not checked for offset or length. Groups overlap the
// fields inside them: group 2061 starts at 132 and is 68 long, which is its texts 2062 to 2065, 41
// + 17 + 6 + 4. Texts follow each other without padding while wider numbers are aligned: group
// 2066 ends at 200 + 235 = 435, and 2075 starts at 436.
const Fld kNodeFields[] = {
    // EVENTREC
    {0, 'G', 0, 8},
    {1, 'U', 0, 4},
    {2, 'U', 4, 2},
    {3, 'G', 8, 4},
    {4, 'U', 8, 2},
    {5, 'U', 10, 2},
    {6, 'G', 12, 4},
    {9, 'U', 16, 4},
    {10, 'U', 20, 4},
    {11, 'U', 24, 4},
    {12, 'G', 28, 4},
    {15, 'U', 32, 4},
    {16, 'U', 36, 4},
    {17, 'G', 40, 4},
    {20, 'U', 44, 2},
    {21, 'U', 48, 4},
    {22, 'U', 52, 2},
    {23, 'U', 54, 1},
    {24, 'U', 55, 1},
    {25, 'G', 56, 280},
    {28, 'U', 64, 4},
    {29, 'U', 68, 1},
    {30, 'U', 72, 4},
    {31, 'T', 76, 129},
    {32, 'T', 205, 129},
    {33, 'T', 336, 65},
    // TSKREC
    {1000, 'G', 0, 8},
    {1003, 'G', 8, 4},
    {1006, 'G', 12, 4},
    {1009, 'G', 16, 4},
    {1012, 'G', 20, 4},
    {1015, 'G', 24, 8},
    {1018, 'G', 32, 8},
    {1021, 'U', 40, 4},
    {1022, 'U', 44, 4},
    {1023, 'U', 48, 4},
    {1024, 'U', 52, 4},
    {1025, 'U', 56, 2},
    {1026, 'U', 58, 1},
    {1027, 'U', 60, 4},
    {1028, 'G', 64, 8},
    {1031, 'G', 72, 8},
    {1034, 'G', 80, 280},
    {1037, 'U', 88, 4},
    {1042, 'U', 360, 4},
    {1043, 'T', 364, 129},
    {1044, 'U', 496, 4},
    {1045, 'U', 500, 4},
    {1046, 'U', 504, 4},
    {1047, 'U', 508, 4},
    {1048, 'U', 512, 1},
    {1049, 'U', 516, 4},
    {1050, 'U', 520, 4},
    {1051, 'G', 524, 8},
    {1053, 'U', 528, 4},
    {1054, 'U', 532, 4},
    {1055, 'G', 536, 8},
    {1057, 'U', 540, 4},
    {1058, 'U', 544, 1},
    {1059, 'U', 545, 1},
    {1060, 'U', 546, 1},
    {1061, 'U', 548, 4},
    {1062, 'U', 552, 4},
    {1063, 'U', 556, 2},
    {1064, 'U', 558, 2},
    {1065, 'U', 560, 2},
    {1066, 'U', 562, 2},
    {1067, 'U', 564, 2},
    {1068, 'U', 566, 2},
    // ITEMREC
    {2000, 'G', 0, 4},
    {2001, 'U', 0, 2},
    {2002, 'U', 2, 2},
    {2003, 'G', 4, 8},
    {2004, 'U', 4, 4},
    {2005, 'U', 8, 2},
    {2006, 'U', 12, 2},
    {2007, 'U', 16, 4},
    {2008, 'W', 20, 4},
    {2009, 'U', 24, 4},
    {2010, 'B', 28, 4},
    {2011, 'G', 32, 12},
    {2047, 'G', 104, 12},
    {2053, 'U', 116, 4},
    {2054, 'U', 120, 2},
    {2055, 'U', 122, 2},
    {2056, 'U', 124, 1},
    {2059, 'U', 127, 1},
    {2060, 'U', 128, 4},
    {2061, 'G', 132, 68},
    {2062, 'T', 132, 41},
    {2063, 'T', 173, 17},
    {2064, 'T', 190, 6},
    {2065, 'T', 196, 4},
    {2066, 'G', 200, 235},
    {2067, 'T', 200, 33},
    {2068, 'T', 233, 33},
    {2069, 'T', 266, 33},
    {2070, 'T', 299, 33},
    {2071, 'T', 332, 65},
    {2072, 'T', 397, 4},
    {2073, 'T', 401, 17},
    {2074, 'T', 418, 17},
    {2075, 'G', 436, 8},
    {2081, 'G', 452, 8},
    {2084, 'U', 460, 1},
    {2085, 'U', 461, 1},
    {2086, 'B', 462, 16},
    {2087, 'G', 478, 286},
    {2088, 'T', 478, 129},
    {2089, 'T', 607, 11},
    {2090, 'T', 618, 21},
    {2091, 'T', 639, 21},
    {2092, 'T', 660, 6},
    {2093, 'T', 666, 33},
    {2094, 'T', 699, 33},
    {2095, 'T', 732, 11},
    {2096, 'T', 743, 21},
    {2097, 'U', 764, 4},
    {2098, 'G', 768, 2},
    {2101, 'G', 772, 8},
    // INSTANCEREC
    {3000, 'U', 0, 4},
    {3001, 'U', 4, 4},
    {3002, 'U', 8, 2},
    {3003, 'U', 10, 2},
    {3004, 'U', 12, 2},
    {3005, 'U', 14, 2},
    {3006, 'U', 16, 2},
    {3007, 'U', 18, 1},
    {3008, 'U', 19, 1},
    {3009, 'U', 20, 4},
    {3010, 'U', 24, 4},
    {3011, 'U', 28, 4},
    {3012, 'U', 32, 4},
    {3013, 'T', 36, 33},
    {3014, 'T', 69, 65},
    // ATTENDEEREC
    {4000, 'U', 0, 4},
    {4001, 'U', 4, 2},
    {4003, 'U', 8, 2},
    {4005, 'U', 12, 2},
    {4006, 'U', 14, 2},
    {4007, 'U', 16, 4},
    {4008, 'U', 20, 4},
    {4009, 'G', 24, 4},
    {4012, 'G', 28, 4},
    {4015, 'U', 32, 4},
    {4016, 'U', 36, 4},
    {4017, 'G', 40, 8},
    {4018, 'U', 40, 1},
    {4019, 'U', 44, 4},
    {4020, 'U', 48, 4},
    {4021, 'U', 52, 4},
    {4022, 'U', 56, 1},
    {4029, 'U', 63, 1},
    {4030, 'U', 64, 2},
    // STREAMREC
    {5000, 'U', 0, 4},
    {5001, 'G', 4, 4},
    {5004, 'G', 8, 4},
    {5007, 'U', 12, 4},
    {5008, 'U', 16, 4},
    {5009, 'U', 20, 4},
    {5010, 'U', 24, 4},
    {5011, 'U', 28, 4},
    {5012, 'U', 32, 4},
    {5013, 'D', 36, 4},
    {5014, 'D', 40, 4},
    // GROUPREC
    {6000, 'U', 0, 4},
    {6001, 'U', 4, 4},
    {6002, 'G', 8, 8},
    {6003, 'U', 8, 4},
    {6004, 'U', 12, 2},
    {6005, 'G', 16, 4},
    {6008, 'G', 20, 4},
    {6011, 'T', 24, 33},
    {6012, 'T', 57, 128},
    // MEMBERREC
    {7000, 'U', 0, 4},
    {7001, 'U', 4, 4},
    {7002, 'U', 8, 2},
    {7003, 'U', 10, 2},
    {7004, 'U', 12, 4},
    {7005, 'U', 16, 2},
    {7006, 'U', 18, 2},
    // CLASSREC
    {8000, 'G', 0, 8},
    {8001, 'U', 0, 4},
    {8002, 'U', 4, 2},
    {8003, 'U', 8, 4},
    {8004, 'U', 12, 4},
    {8005, 'U', 16, 4},
    {8006, 'G', 20, 4},
    {8009, 'X', 24, 33},
    // PROJECTREC
    {9000, 'G', 0, 8},
    {9001, 'U', 0, 4},
    {9002, 'U', 4, 2},
    {9003, 'U', 8, 4},
    {9004, 'U', 12, 4},
    {9005, 'U', 16, 4},
    {9006, 'G', 20, 4},
    {9009, 'T', 24, 65},
    // NOTEREC
    {10000, 'G', 0, 8},
    {10003, 'U', 8, 2},
    {10004, 'U', 10, 2},
    {10005, 'U', 12, 4},
    {10006, 'U', 16, 4},
    {10007, 'G', 20, 4},
    {10008, 'U', 20, 2},
    {10009, 'U', 22, 2},
    {10010, 'U', 24, 4},
    {10011, 'U', 28, 2},
    {10012, 'T', 32, 129},
    // REMOTENODEREC
    {11000, 'U', 0, 2},
    {11001, 'U', 2, 1},
    {11002, 'G', 3, 68},
    {11003, 'T', 3, 41},
    {11007, 'G', 71, 235},
    {11016, 'U', 308, 4},
    {11017, 'T', 312, 33},
    {11018, 'T', 345, 16},
    {11019, 'T', 361, 33},
    {11020, 'T', 394, 65},
    // REQUESTREC
    {12000, 'U', 0, 4},
    {12001, 'U', 4, 2},
    {12002, 'U', 8, 4},
    {12003, 'U', 12, 4},
    {12004, 'U', 16, 4},
    {12005, 'U', 20, 4},
    {12006, 'G', 24, 4},
    {12009, 'G', 28, 4},
    {12012, 'U', 32, 4},
    {12013, 'U', 36, 4},
    {12014, 'U', 40, 4},
    {12015, 'U', 44, 4},
    // TIMESTAMPREC, SESSIONREC, UNUSED15, HOSTNODEREC
    {13000, 'U', 0, 4},
    {13001, 'U', 4, 4},
    {13002, 'U', 8, 4},
    {13003, 'B', 12, 16},
    {14000, 'U', 0, 4},
    {14001, 'G', 4, 4},
    {14004, 'U', 8, 4},
    {14005, 'U', 12, 4},
    {14006, 'U', 16, 4},
    {15000, 'U', 0, 4},
    {16000, 'U', 0, 2},
    {16001, 'T', 2, 30},
    {16002, 'B', 32, 2},
    // SECURITYREC
    {17000, 'U', 0, 2},
    {17001, 'U', 2, 2},
    {17002, 'U', 4, 2},
    {17003, 'U', 6, 2},
    {17004, 'U', 8, 4},
    {17005, 'U', 12, 4},
    {17006, 'U', 16, 4},
    {17007, 'U', 20, 4},
    {17008, 'U', 24, 4},
    // blocks, bins, UNUSED32
    {18000, 'D', 0, 4},
    {18001, 'B', 4, 48},
    {19000, 'D', 0, 4},
    {19001, 'B', 4, 240},
    {20000, 'D', 0, 4},
    {20001, 'B', 4, 1200},
    {21000, 'D', 0, 4},
    {21001, 'B', 4, 6000},
    {22000, 'D', 0, 4},
    {22001, 'B', 4, 30000},
    {23000, 'U', 0, 2},
    {24000, 'U', 0, 4},
    {25000, 'U', 0, 4},
    {26000, 'U', 0, 4},
    {27000, 'U', 0, 4},
    {28000, 'U', 0, 4},
    {29000, 'U', 0, 4},
    {30000, 'U', 0, 4},
    {31000, 'U', 0, 4},
    {32000, 'U', 0, 4},
};

// The last field of each record ends where the record table says its data does: 48 + 28 = 76 for
// SETREC and 28 + 4 = 32 for SETMEMBERREC.
const Fld kTmpFields[] = {
    {0, 'U', 0, 4},    {1, 'U', 4, 2},     {2, 'U', 8, 4},     {3, 'U', 12, 4},
    {4, 'U', 16, 4},   {5, 'B', 20, 24},   {6, 'U', 44, 1},    {7, 'B', 48, 28},
    {1000, 'U', 0, 4}, {1001, 'B', 4, 24}, {1002, 'U', 28, 4}, {2000, 'U', 0, 4},
};

// One expected key, either a field or group that is indexed as it stands, or a compound key put
// together from other fields of the same record.
struct Key {
  int number;
  char type;  // 'u' or 'd'
  // Index into the file table of the same dictionary, where it must name a .key file.
  int file;
  // Empty for a key that is a field or group itself. The order of the numbers is the order of the
  // parts in the key. Since zero has no negative, field 0 could be written here only as an
  // ascending part.
  std::vector<int> components;  // a negative number is a descending component
};

// These 60 keys use files 34 to 93, each once. Only 9010 has a descending component, 9005. Rows
// are found by number, so their order does not matter, but a key missing from the table makes the
// count in the key test fail.
const std::vector<Key> kNodeKeys = {
    {34, 'u', 38, {2, 1}},
    {3, 'd', 47, {}},
    {15, 'd', 85, {}},
    {1070, 'u', 68, {1002, 1001}},
    {1003, 'd', 69, {}},
    {1018, 'd', 70, {}},
    {1028, 'd', 71, {}},
    {1069, 'd', 72, {1063, 1062, 1065, 1068, 1067}},
    {1022, 'd', 73, {}},
    {1046, 'd', 86, {}},
    {2115, 'u', 36, {2002, 2001}},
    {2061, 'd', 37, {}},
    {2101, 'd', 63, {}},
    {2003, 'd', 64, {}},
    {2116, 'd', 74, {2006, 2002}},
    {2094, 'd', 75, {}},
    {2095, 'd', 76, {}},
    {2104, 'd', 77, {2063}},
    {2105, 'd', 78, {2064}},
    {2106, 'd', 79, {2065}},
    {2107, 'd', 80, {2067}},
    {2108, 'd', 83, {2068}},
    {2109, 'd', 84, {2069}},
    {2110, 'd', 88, {2070}},
    {2111, 'd', 89, {2071}},
    {2112, 'd', 90, {2072}},
    {2113, 'd', 82, {2073}},
    {2114, 'd', 93, {2074}},
    {3015, 'u', 39, {3002, 3001, 3004}},
    {3013, 'd', 40, {}},
    {4031, 'u', 41, {4001, 4000, 4003, 4006, 4005}},
    {4032, 'd', 42, {4006, 4005, 4030}},
    {5000, 'u', 43, {}},
    {5001, 'd', 48, {}},
    {6013, 'u', 44, {6004, 6003}},
    {6005, 'd', 46, {}},
    {6011, 'd', 87, {}},
    {7007, 'u', 45, {7003, 7002, 7005, 7004}},
    {8000, 'd', 49, {}},
    {8006, 'd', 52, {}},
    {8010, 'u', 53, {8003, 8009}},
    {9011, 'u', 54, {9002, 9001}},
    {9006, 'd', 55, {}},
    {9010, 'd', 56, {-9005, 9009}},
    {10014, 'u', 57, {10002, 10001}},
    {10013, 'd', 58, {10009, 10008, 10003}},
    {10004, 'd', 59, {}},
    {11000, 'u', 60, {}},
    {12000, 'u', 61, {}},
    {12001, 'd', 62, {}},
    {12016, 'd', 65, {12003, 12005}},
    {12002, 'd', 66, {}},
    {12004, 'd', 67, {}},
    {13004, 'u', 81, {13001, 13003}},
    {14000, 'u', 34, {}},
    {14001, 'd', 35, {}},
    {17009, 'u', 50, {17001, 17000, 17003, 17002, 17004}},
    {17010, 'd', 51, {17003, 17002, 17001, 17000, 17004}},
    {17011, 'd', 91, {17001, 17000, 17004}},
    {17012, 'd', 92, {17003, 17002, 17004}},
};

// Files 4 and 5 are the two .key files at the end of kTmpFiles. The compound key has 4 + 24 = 28
// bytes.
const std::vector<Key> kTmpKeys = {{0, 'u', 4, {}}, {1003, 'u', 5, {1000, 1001}}};

// The position in this list is the file number that the record and key tables refer to, so a name
// put in or taken out in the middle shifts every number after it. The 34 data files come first,
// one for each record type. The block files run backwards: file 10, block4.dat, holds the smallest
// block and file 14, block0.dat, the largest.
const char* const kNodeFiles[] = {
    "system.dat",
    "hostnode.dat",
    "session.dat",
    "event.dat",
    "item.dat",
    "instance.dat",
    "attendee.dat",
    "stream.dat",
    "group.dat",
    "member.dat",
    "block4.dat",
    "block3.dat",
    "block2.dat",
    "block1.dat",
    "block0.dat",
    "unused15.dat",
    "nxtitem.dat",
    "nxtevent.dat",
    "nxtgroup.dat",
    "nxtstream.dat",
    "unused32.dat",
    "security.dat",
    "class.dat",
    "nxtclass.dat",
    "project.dat",
    "nxtproject.dat",
    "timestamp.dat",
    "remotenode.dat",
    "request.dat",
    "nxtrequest.dat",
    "note.dat",
    "nxtnote.dat",
    "tsk.dat",
    "nxttsk.dat",
    // 34..93
    "session.key",
    "user.key",
    "item.key",
    "name.key",
    "event.key",
    "instance.key",
    "instcomment.key",
    "attendee.key",
    "attbyday.key",
    "stream.key",
    "group.key",
    "member.key",
    "groupownr.key",
    "eventownr.key",
    "strmownr.key",
    "class.key",
    "grantor.key",
    "grantee.key",
    "classownr.key",
    "classname.key",
    "prjct.key",
    "prjctownr.key",
    "prjctname.key",
    "note.key",
    "noteownrday.key",
    "noteclass.key",
    "remotenode.key",
    "request.key",
    "rqstbynode.key",
    "personaldir.key",
    "itemclass.key",
    "reqstatus.key",
    "reqtrcode.key",
    "rqstbytime.key",
    "tsk.key",
    "tskownr.key",
    "parentsk.key",
    "tskproject.key",
    "tskatende.key",
    "tskclass.key",
    "itemtype.key",
    "resname.key",
    "resno.key",
    "gname.key",
    "initials.key",
    "gen.key",
    "ou1.key",
    "timestamp.key",
    "admin.key",
    "ou2.key",
    "ou3.key",
    "eventwrtime.key",
    "tskwrtime.key",
    "groupname.key",
    "ou4.key",
    "org.key",
    "country.key",
    "grantortype.key",
    "granteetype.key",
    "privm.key",
};

// Position is the file number here as well: four data files, one per record type, then the two key
// files.
const char* const kTmpFiles[] = {"tsys.dat", "tset.dat", "tmbr.dat", "tnxt.dat", "tset.key", "tmbr.key"};

// Everything expected of one dictionary, so that the same test bodies can run over both.
struct Case {
  const char* dictionary;
  std::vector<Rec> records;
  std::vector<Set> sets;
  std::vector<Fld> fields;
  // Not owned: it points at one of the key tables above, which live as long as the program.
  const std::vector<Key>* keys;
  std::vector<const char*> files;
  // The page size in the dictionary's own header. It equals the largest page among the
  // dictionary's files: 30208 for the node because of block0.dat, 4096 for the result sets.
  int header_page;
};

// Builds the cases anew on each call. A loop written directly over the call keeps the returned
// vector alive until the loop ends, so references to its elements are good inside the body.
std::vector<Case> cases() {
  return {
      {"kalvor.dbd",
       {std::begin(kNodeRecords), std::end(kNodeRecords)},
       {std::begin(kNodeSets), std::end(kNodeSets)},
       {std::begin(kNodeFields), std::end(kNodeFields)},
       &kNodeKeys,
       {std::begin(kNodeFiles), std::end(kNodeFiles)},
       30208},
      {"kaltmp.dbd",
       {std::begin(kTmpRecords), std::end(kTmpRecords)},
       {std::begin(kTmpSets), std::end(kTmpSets)},
       {std::begin(kTmpFields), std::end(kTmpFields)},
       &kTmpKeys,
       {std::begin(kTmpFiles), std::end(kTmpFiles)},
       4096},
  };
}

// Compares records, sets and files with the tables. The sizes are checked with ASSERT before each
// loop because the loops index the image by the tables' numbers; a shorter image must end the test
// there.
TEST(SchemaNumbers, RecordsSetsAndFiles) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.dictionary);
    const DictImage d = load(c.dictionary);
    EXPECT_EQ(d.page_size, c.header_page);
    ASSERT_EQ(d.records.size(), c.records.size());
    for (const Rec& r : c.records) {
      const auto i = static_cast<std::size_t>(r.number - 10000);
      const RECORD_ENTRY& e = d.records[i];
      EXPECT_EQ(d.record_names[i], r.name);
      EXPECT_EQ(e.file, r.file) << r.name;
      // data_offset is the distance from the start of the slot to the first field, so the
      // difference is the data alone: 422 - 18 = 404 for EVENTREC.
      EXPECT_EQ(e.slot_length - e.data_offset, r.data) << r.name;
      EXPECT_EQ(e.slot_length, r.slot) << r.name;
      EXPECT_EQ(e.field_count == -1, r.data == 0) << r.name;  // the system record is the one without data
    }
    ASSERT_EQ(d.sets.size(), c.sets.size());
    for (const Set& s : c.sets) {
      const auto i = static_cast<std::size_t>(s.number - 20000);
      const SET_ENTRY& e = d.sets[i];
      EXPECT_EQ(d.set_names[i], s.name);
      EXPECT_EQ(e.owner, s.owner - 10000) << s.name;
      EXPECT_EQ(e.order, 'l') << s.name;
      // An ASSERT, because the next line follows first_member, which leads to an entry of this set
      // only if it has a member.
      ASSERT_EQ(e.member_count, 1) << s.name;
      EXPECT_EQ(d.members[static_cast<std::size_t>(e.first_member)].record, s.member - 10000) << s.name;
    }
    ASSERT_EQ(d.files.size(), c.files.size());
    for (std::size_t f = 0; f < d.files.size(); ++f) {
      const FILE_ENTRY& e = d.files[f];
      SCOPED_TRACE(c.files[f]);
      EXPECT_STREQ(e.name, c.files[f]);
      // The extension decides the expected type, so a data file listed under a .key name would
      // fail here.
      const bool data = std::strstr(c.files[f], ".dat") != nullptr;
      EXPECT_EQ(e.type, data ? 'd' : 'k');
      EXPECT_EQ(e.status, 'c');
      EXPECT_EQ(e.handle, -1);
      EXPECT_EQ(e.flags, 0);  // no static files
      const bool block1 = std::strcmp(c.files[f], "block1.dat") == 0;
      const bool block0 = std::strcmp(c.files[f], "block0.dat") == 0;
      // The two largest blocks need bigger pages, since a slot of 6010 or 30010 bytes does not fit
      // in 4096. The result-set dictionary has no such names, so all its files must have 4096.
      EXPECT_EQ(e.page_size, block1 ? 6144 : block0 ? 30208 : 4096);
      // A page gives up 4 bytes in a data file and 10 in a key file before slots are counted, and
      // the division drops the remainder. For event.dat, (4096 - 4) / 422 gives 9 slots.
      EXPECT_EQ(e.slots_per_page, (e.page_size - (data ? 4 : 10)) / e.slot_size);
    }
  }
}

// States the extreme cases as plain numbers, so that they do not depend on the formula used in the
// test above.
TEST(SchemaNumbers, SlotGeometryOfTheLargestFilesAndKeys) {
  const DictImage d = load("kalvor.dbd");
  EXPECT_EQ(d.files[13].slot_size, 6010);
  EXPECT_EQ(d.files[13].slots_per_page, 1);
  EXPECT_EQ(d.files[14].slot_size, 30010);
  EXPECT_EQ(d.files[14].slots_per_page, 1);
  EXPECT_EQ(d.files[0].slot_size, 186);
  // The longest key: public flag and project name, 69 bytes.
  EXPECT_EQ(d.files[56].slot_size, 79);
  // (4096 - 10) / 79 is 51 with a remainder; the slot of 79 is the 69 bytes of the key plus 10.
  EXPECT_EQ(d.files[56].slots_per_page, 51);
  // Key files start at number 34. At least three slots must fit on a page of each.
  for (std::size_t f = 34; f < d.files.size(); ++f) EXPECT_GE(d.files[f].slots_per_page, 3) << d.files[f].name;
}

// Looks up every field of the table and then makes sweeping checks over the whole dictionary. An
// ASSERT that fails ends the test at that field, and the traces name the dictionary and the field
// number.
TEST(SchemaNumbers, FieldOffsetsLengthsAndKinds) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.dictionary);
    const DictImage d = load(c.dictionary);
    for (const Fld& f : c.fields) {
      SCOPED_TRACE(f.number);
      const FIELD_ENTRY* e = field(d, f.number);
      ASSERT_NE(e, nullptr);
      const RECORD_ENTRY& r = d.records[static_cast<std::size_t>(f.number / 1000)];
      // The entry's offset counts from the start of the slot, the table's from the start of the
      // data. Field 2 of EVENTREC is at 22 in the slot, and 22 - 18 = 4.
      EXPECT_EQ(e->offset - r.data_offset, f.offset);
      EXPECT_EQ(e->length, f.length);
      const bool is_unsigned = (e->flags & FLD_UNSIGNED) != 0;
      switch (f.kind) {
        case 'U':
          // Any length other than 1 or 2 is taken for a long here; the length check above has
          // already compared it with the table.
          EXPECT_EQ(e->type, f.length == 1 ? 'c' : f.length == 2 ? 's' : 'l');
          EXPECT_EQ(e->dims[0], 0);
          EXPECT_TRUE(is_unsigned);
          break;
        case 'W':
          EXPECT_EQ(e->type, 's');
          // The table gives bytes and the dictionary elements: field 2008 has 4 bytes, so two
          // shorts.
          EXPECT_EQ(e->dims[0], f.length / 2);
          EXPECT_TRUE(is_unsigned);
          break;
        case 'T':
        case 'X':
          EXPECT_EQ(e->type, 'c');
          EXPECT_EQ(e->dims[0], f.length);
          EXPECT_EQ(e->dims[1], 0);
          // Text and exactly compared text differ only in the unsigned flag. CLASSREC's 8009 is
          // the one X in the tables.
          EXPECT_EQ(is_unsigned, f.kind == 'X');
          break;
        case 'B':
          EXPECT_EQ(e->type, 'c');
          EXPECT_EQ(e->dims[0], f.length);
          // The second dimension of 1 is what tells raw bytes from text, which has 0 there; both
          // are character arrays of the same shape otherwise.
          EXPECT_EQ(e->dims[1], 1);
          EXPECT_TRUE(is_unsigned);
          break;
        case 'G': EXPECT_EQ(e->type, 'g'); break;
        case 'D': EXPECT_EQ(e->type, 'd'); break;
        default: FAIL();
      }
    }
    // No floating fields, no sort fields, no optional keys, no time stamps anywhere.
    EXPECT_TRUE(d.sorts.empty());
    // Runs over all fields of the image, so it also covers those the table leaves out.
    for (const FIELD_ENTRY& e : d.fields) {
      EXPECT_NE(e.type, 'F');
      EXPECT_NE(e.type, 'f');
      EXPECT_EQ(e.optional_key(), 0);
    }
    for (const RECORD_ENTRY& r : d.records) EXPECT_EQ(r.flags & REC_TIMESTAMPED, 0);
    for (const SET_ENTRY& s : d.sets) EXPECT_EQ(s.flags, 0);
  }
}

// Checks keys in both directions: the count finds a key that the table lacks, and the loop finds
// one that the dictionary lacks or describes differently.
TEST(SchemaNumbers, KeysTheirKindsComponentsAndFiles) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.dictionary);
    const DictImage d = load(c.dictionary);
    std::size_t key_fields = 0;
    for (const FIELD_ENTRY& e : d.fields) key_fields += e.is_key() ? 1 : 0;
    EXPECT_EQ(key_fields, c.keys->size());  // none beyond the table
    std::vector<int> files_used;
    for (const Key& k : *c.keys) {
      SCOPED_TRACE(k.number);
      const FIELD_ENTRY* e = field(d, k.number);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->key_type, k.type);
      EXPECT_EQ(e->key_file, k.file);
      files_used.push_back(k.file);
      // Type 'k' marks a compound key. A key that is a field or group keeps its own type, and the
      // rest of the loop, which reads component rows, does not apply to it.
      ASSERT_EQ(e->type == 'k', !k.components.empty());
      if (e->type != 'k') continue;
      // Component rows hold indexes through the whole dictionary; taking off the record's first
      // field turns them into places within the record, which compare with the number modulo 1000.
      const auto rec_first = d.records[static_cast<std::size_t>(k.number / 1000)].first_field;
      int position = 0;
      for (std::size_t i = 0; i < k.components.size(); ++i) {
        // For a compound key the offset is no byte position but the index of its first row in the
        // key table; its components follow in order.
        const KEY_ENTRY& ke = d.keys[static_cast<std::size_t>(e->offset) + i];
        const int number = k.components[i] < 0 ? -k.components[i] : k.components[i];
        EXPECT_EQ(ke.compound - rec_first, k.number % 1000);
        EXPECT_EQ(ke.component - rec_first, number % 1000) << i;
        EXPECT_EQ(ke.order, k.components[i] < 0 ? 'd' : 'a') << i;
        // The position is the byte where the part starts in the key, with no padding between
        // parts. Key 34 is made of fields 2 and 1, so its parts start at 0 and 2 and its length is
        // 2 + 4 = 6. Key 9010 has 4 + 65 = 69.
        EXPECT_EQ(ke.position, position);
        position += field(d, number)->length;
      }
      EXPECT_EQ(e->length, position);
    }
    // Every key file holds exactly one key.
    std::sort(files_used.begin(), files_used.end());
    // adjacent_find sees only neighbours, so it finds a file used twice only because the numbers
    // were sorted first.
    EXPECT_EQ(std::adjacent_find(files_used.begin(), files_used.end()), files_used.end());
    std::size_t key_files = 0;
    for (const FILE_ENTRY& f : d.files) key_files += f.type == 'k' ? 1 : 0;
    // No file is used twice, so equal counts mean that no key file is left without a key.
    EXPECT_EQ(files_used.size(), key_files);
  }
}

// Changing a component would change the compound key as well, and writing the one field would no
// longer be enough. That these fields are not keys themselves follows from the key test, whose
// table does not list them.
TEST(SchemaNumbers, FieldsWrittenOneAtATimeLieInNoCompoundKey) {
  const DictImage d = load("kalvor.dbd");
  for (int number : {2084, 2085, 2086, 13000, 14006}) {
    const auto rec_first = d.records[static_cast<std::size_t>(number / 1000)].first_field;
    // Component rows use indexes through the whole dictionary, so 2086 is looked for as ITEMREC's
    // first field plus 86.
    for (const KEY_ENTRY& k : d.keys) EXPECT_NE(k.component, rec_first + number % 1000) << number;
  }
}

// Goes through dict_read, the engine's own way in, rather than the decoder the other tests use.
// Both dictionaries go into the same tables and share the running key number, so the second read
// continues where the first stopped.
TEST(SchemaNumbers, TheEngineLoadsBothDictionaries) {
  SchemaTables tables;
  std::int32_t next_key = 0;
  DB_ENTRY node{}, tmp{};
  std::string detail;
  ASSERT_EQ(dict_read(built("kalvor.dbd"), tables, node, next_key, &detail), 0) << detail;
  ASSERT_EQ(dict_read(built("kaltmp.dbd"), tables, tmp, next_key, &detail), 0) << detail;
  EXPECT_EQ(node.files.count, 94);
  EXPECT_EQ(node.records.count, 34);
  EXPECT_EQ(node.sets.count, 18);
  // An address has the file number above bit 24 and the slot number below it, so this one is
  // simply 1.
  EXPECT_EQ(node.system_record, (DB_ADDRESS{0} << 24) | 1u);  // file 0, slot 1
  EXPECT_EQ(tmp.files.count, 6);
  EXPECT_EQ(tmp.records.count, 4);
  EXPECT_EQ(tmp.sets.count, 2);
  EXPECT_EQ(next_key, 62);  // 60 keys of the node, 2 of the result sets
}

// The static_asserts are checked when this file is compiled, so a header with other numbers stops
// the build before a test can run. Only the two counts at the end need the dictionary itself, and
// they tie the header to the .dbd of the same build.
TEST(SchemaNumbers, TheGeneratedHeaderAgrees) {
  static_assert(kalvor::EVENTREC == 10000 && kalvor::SECURITYREC == 10017 && kalvor::NEXTSTREAMREC == 10031);
  static_assert(kalvor::EVENTINSTANCESET == 20000 && kalvor::HOSTNODE == 20013 && kalvor::UNUSEDSET17 == 20017);
  static_assert(kalvor::SESSIONREC_FILE == 2 && kalvor::FILE_session_key == 34 && kalvor::FILE_user_key == 35);
  static_assert(kalvor::ITEMREC_PassWord == 2086 && kalvor::TIMESTAMPREC_time == 13000 &&
                kalvor::SESSIONREC_lastRequest == 14006 && kalvor::TSKREC_tskKey == 1070);
  // SETREC has the same number as the node's EVENTREC; only the namespace keeps the two apart.
  static_assert(kaltmp::SETREC == 10000 && kaltmp::SETBIN == 20001 && kaltmp::NEXTSETREC_value == 2000 &&
                kaltmp::SETMEMBERREC_memberKeyKey == 1003);
  const DictImage d = load("kalvor.dbd");
  EXPECT_EQ(static_cast<int>(d.fields.size()), kalvor::FIELD_COUNT);
  EXPECT_EQ(static_cast<int>(d.files.size()), kalvor::FILE_COUNT);
}

}  // namespace
