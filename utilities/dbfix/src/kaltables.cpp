// The calendar schema tables.
#include "dbfix/kaltables.h"

#include <cstdio>
#include <cstdlib>

#include "dbfix/err.h"
#include "dbfix/msg.h"
#include "schema/kalvor.h"

namespace dbfix {
namespace {

using namespace kalvor;

// Fills the field columns of a row whose record type names no such field.
constexpr std::int32_t kNone = -1;
// Bounds the descriptors: build_dur_tab ends the program when 31 are in place and source rows
// remain.
constexpr int kMaxDur = 32;
// In kDur this marks the nodeId and ownerNode rows, whose value column holds just 0. The other
// rows are marked kOwnValue.
constexpr int kHostValue = 3;
constexpr int kOwnValue = 2;

// One row per record type, in type order.
const KalRecRow kKalRec[] = {
    {EVENTREC, 0, EVENTREC_eventId, EVENTREC_nodeId, kNone},
    {TSKREC, 0, TSKREC_tskId, TSKREC_nodeId, TSKREC_taskClass},
    {ITEMREC, 0, ITEMREC_itemId, ITEMREC_nodeId, kNone},
    {INSTANCEREC, 0, INSTANCEREC_instanceId, kNone, kNone},
    {ATTENDEEREC, 0, ATTENDEEREC_item, ATTENDEEREC_itemNode, ATTENDEEREC_u32_20},
    {STREAMREC, 0, STREAMREC_STREAMKEY, kNone, kNone},
    {GROUPREC, 0, GROUPREC_groupId, GROUPREC_nodeId, GROUPREC_private},
    {MEMBERREC, 0, MEMBERREC_memberItem, MEMBERREC_memberNode, MEMBERREC_u32_4},
    {CLASSREC, 0, CLASSREC_classNo, CLASSREC_classNode, CLASSREC_u32_16},
    {PROJECTREC, 0, PROJECTREC_projectId, PROJECTREC_nodeId, PROJECTREC_publicFlag},
    {NOTEREC, 0, NOTEREC_noteId, NOTEREC_nodeId, NOTEREC_publicFlag},
    {REMOTENODEREC, 0, kNone, kNone, kNone},
    {REQUESTREC, 0, REQUESTREC_RequestId, kNone, kNone},
    {TIMESTAMPREC, 0, kNone, kNone, kNone},
    {SESSIONREC, 0, kNone, kNone, kNone},
    {UNUSED15, 0, kNone, kNone, kNone},
    {HOSTNODEREC, 1, kNone, kNone, kNone},
    {SECURITYREC, 0, kNone, kNone, kNone},
    {BLOCK48REC, 0, kNone, kNone, kNone},
    {BLOCK240REC, 0, kNone, kNone, kNone},
    {BLOCK1200REC, 0, kNone, kNone, kNone},
    {BLOCK6000REC, 0, kNone, kNone, kNone},
    {BLOCK30000REC, 0, kNone, kNone, kNone},
    {NEXTITEMREC, 0, kNone, kNone, kNone},
    {NEXTEVENTREC, 0, kNone, kNone, kNone},
    {NEXTGROUPREC, 0, kNone, kNone, kNone},
    {NEXTCLASSREC, 0, kNone, kNone, kNone},
    {NEXTPROJECTREC, 0, kNone, kNone, kNone},
    {NEXTNOTEREC, 0, kNone, kNone, kNone},
    {NEXTTSKREC, 0, kNone, kNone, kNone},
    {NEXTREQUESTREC, 0, kNone, kNone, kNone},
    {NEXTSTREAMREC, 0, kNone, kNone, kNone},
    {UNUSED32, 0, kNone, kNone, kNone},
    {SYSTEMREC, 1, kNone, kNone, kNone},
};

// One row per set, in set order: must have members, members need owner.
const KalSetRow kKalSet[] = {
    {EVENTINSTANCESET, 1, 1}, {INSTANCEATTENDEESET, 1, 1},
    {GROUPMEMBERSET, 0, 1},   {ITEMBIN, 1, 1},
    {EVENTBIN, 1, 1},         {GROUPBIN, 1, 1},
    {CLASSBIN, 1, 1},         {PROJECTBIN, 1, 1},
    {NOTEBIN, 1, 1},          {TSKBIN, 1, 1},
    {REQUESTBIN, 1, 1},       {STREAMBIN, 1, 1},
    {UNUSEDSET12, 0, 0},      {HOSTNODE, 1, 1},
    {PUBLICGROUPSET, 0, 0},   {UNUSEDSET15, 0, 0},
    {UNUSEDSET16, 0, 0},      {UNUSEDSET17, 0, 0},
};

// Each row ties a record type to its NEXT record, its BIN set and a field of that NEXT record.
// init_kaltables hangs the row on the type in the first column, so a type may stand there only
// once; a second row would replace the first.
const BinRow kBins[] = {
    {ITEMREC, NEXTITEMREC, ITEMBIN, NEXTITEMREC_value, 0, 256},
    {EVENTREC, NEXTEVENTREC, EVENTBIN, NEXTEVENTREC_value, 1, 1024},
    {GROUPREC, NEXTGROUPREC, GROUPBIN, NEXTGROUPREC_value, 1, 4096},
    {CLASSREC, NEXTCLASSREC, CLASSBIN, NEXTCLASSREC_value, 1, 1024},
    {PROJECTREC, NEXTPROJECTREC, PROJECTBIN, NEXTPROJECTREC_value, 1, 1024},
    {NOTEREC, NEXTNOTEREC, NOTEBIN, NEXTNOTEREC_value, 0, 1024},
    {TSKREC, NEXTTSKREC, TSKBIN, NEXTTSKREC_value, 1, 1024},
    {REQUESTREC, NEXTREQUESTREC, REQUESTBIN, NEXTREQUESTREC_value, 1, 1024},
    {STREAMREC, NEXTSTREAMREC, STREAMBIN, NEXTSTREAMREC_value, 0, 1024},
};

// The records every node must hold exactly once.
const DurEntry kDur[] = {
    {ITEMREC_itemId, 1, nullptr, DUR_Ident, kOwnValue, 0},
    {ITEMREC_nodeId, 0, nullptr, DUR_Ident, kHostValue, 0},
    {ITEMREC_classNo, 0, nullptr, DUR_Verify, kOwnValue, 0},
    {ITEMREC_classNode, 0, nullptr, DUR_Verify, kOwnValue, 0},
    {ITEMREC_surname, 0, "SYSOP", DUR_Verify, kOwnValue, 0},
    {ITEMREC_itemId, 3, nullptr, DUR_Ident, kOwnValue, 0},
    {ITEMREC_nodeId, 0, nullptr, DUR_Ident, kHostValue, 0},
    {ITEMREC_classNo, 0, nullptr, DUR_Verify, kOwnValue, 0},
    {ITEMREC_classNode, 0, nullptr, DUR_Verify, kOwnValue, 0},
    {ITEMREC_surname, 0, "STREAMOP", DUR_Verify, kOwnValue, 0},
    {ITEMREC_itemId, 6, nullptr, DUR_Ident, kOwnValue, 0},
    {ITEMREC_nodeId, 0, nullptr, DUR_Ident, kHostValue, 0},
    {ITEMREC_classNo, 0, nullptr, DUR_Verify, kOwnValue, 0},
    {ITEMREC_classNode, 0, nullptr, DUR_Verify, kOwnValue, 0},
    {ITEMREC_surname, 0, "HOLIDAYOP", DUR_Verify, kOwnValue, 0},
    {ITEMREC_itemId, 2, nullptr, DUR_Ident, kOwnValue, 0},
    {ITEMREC_nodeId, 0, nullptr, DUR_Ident, kHostValue, 0},
    {ITEMREC_classNo, 0, nullptr, DUR_Verify, kOwnValue, 0},
    {ITEMREC_classNode, 0, nullptr, DUR_Verify, kOwnValue, 0},
    {ITEMREC_surname, 0, "ZWSOP", DUR_Verify, kOwnValue, 0},
    {GROUPREC_groupId, 1, nullptr, DUR_Ident, kOwnValue, 1},
    {GROUPREC_nodeId, 0, nullptr, DUR_Ident, kHostValue, 1},
    {GROUPREC_private, 1, nullptr, DUR_Verify, kOwnValue, 1},
    {GROUPREC_ownerItem, 4, nullptr, DUR_Verify, kOwnValue, 1},
    {GROUPREC_ownerNode, 0, nullptr, DUR_Verify, kHostValue, 1},
};

// Type codes are a base plus the table index, so code 10002 is record row 2 and code 20003 is set
// row 3. init_kaltables checks the tables against this rule.
constexpr int kRecordBase = 10000;
constexpr int kSetBase = 20000;
// A field code divided by this gives the record type number: 2004 would be a field of record type
// 2.
constexpr int kFieldsPerRecord = 1000;

// Groups the flat rows into one descriptor per required record: a run of DUR_Ident rows, then the
// rows up to the next DUR_Ident. Descriptors hold positions in eb.dur_src and no copies, so that
// vector must not change while dur_tab is in use.
void build_dur_tab(Eb& eb) {
  eb.dur_src.assign(std::begin(kDur), std::end(kDur));
  eb.dur_tab.clear();
  const std::vector<DurEntry>& src = eb.dur_src;
  if (src.empty()) return;
  // The loop below takes the first row of each group as identifying without testing it. Later
  // groups start at such a row because the inner loop stops only there, so the very first row is
  // the one to check.
  if (src[0].kind != DUR_Ident) {
    std::fputs("error in dur_tab[0]: dur_ent_type should be DUR_Ident.\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  std::size_t i = 0;
  while (i < src.size()) {
    if (eb.dur_tab.size() + 1 >= static_cast<std::size_t>(kMaxDur)) {
      std::fputs("dur_tab array size error.", stdout);
      std::fflush(stdout);
      std::exit(1);
    }
    DurDesc d;
    d.rec_type = static_cast<std::uint16_t>(src[i].field / kFieldsPerRecord);
    // The flag is taken from the first row of the group only, so the rows of one record should
    // agree on it.
    d.foreign = src[i].foreign;
    d.first_ident = static_cast<int>(i);
    d.ident_count = 1;
    ++i;
    // A run of identifying rows ends when the record type changes or the field code stops rising.
    // The second test separates neighbouring records of one type that have no verify rows between
    // them: with codes 2000, 2001, 2000 the third row starts a new record.
    while (i < src.size() && src[i].kind == DUR_Ident &&
           src[i].field / kFieldsPerRecord == src[i - 1].field / kFieldsPerRecord &&
           src[i].field > src[i - 1].field) {
      ++d.ident_count;
      ++i;
    }
    // A record without verify rows keeps the default position, so readers should go by
    // verify_count first.
    if (i < src.size() && src[i].kind == DUR_Verify) d.first_verify = static_cast<int>(i);
    while (i < src.size() && src[i].kind != DUR_Ident) {
      ++d.verify_count;
      ++i;
    }
    eb.dur_tab.push_back(d);
  }
}

}  // namespace

// Hands out the constant table itself, as the three functions after it do, while init_kaltables
// puts copies into eb. Changes to the copies do not show here.
const KalRecRow* builtin_kalrec(std::size_t* count) {
  *count = std::size(kKalRec);
  return kKalRec;
}
const KalSetRow* builtin_kalset(std::size_t* count) {
  *count = std::size(kKalSet);
  return kKalSet;
}
const BinRow* builtin_bins(std::size_t* count) {
  *count = std::size(kBins);
  return kBins;
}
const DurEntry* builtin_dur(std::size_t* count) {
  *count = std::size(kDur);
  return kDur;
}

// Copies the built-in tables into eb, checks them against the schema and only then sets the links.
// rec_tab and set_tab must be filled beforehand, since their sizes are compared and their entries
// receive the pointers.
Code init_kaltables(Eb& eb) {
  if (eb.params.debug == 2) print_msg(&eb, 0, "Starting init_kaltables\n");
  eb.bin_tab.assign(std::begin(kBins), std::end(kBins));
  eb.kalrec_tab.assign(std::begin(kKalRec), std::end(kKalRec));
  eb.kalset_tab.assign(std::begin(kKalSet), std::end(kKalSet));
  // Equal sizes are required because the link loop below uses one index for both tables.
  if (eb.rec_tab.size() != eb.kalrec_tab.size())
    fatal_error(FATAL_KALREC_TABLE, "kaltables.build_kalrec_tab", "rec_tab:%d entries  kalrec_tab:%d entries",
                static_cast<int>(eb.rec_tab.size()), static_cast<int>(eb.kalrec_tab.size()));
  for (std::size_t i = 0; i < eb.kalrec_tab.size(); ++i) {
    // The links go by position, so row i must describe type i: row 3 has to hold code 10003. The
    // message shows the code modulo 1000, which turns 10005 into 5.
    if (eb.kalrec_tab[i].code - kRecordBase != static_cast<std::int32_t>(i))
      fatal_error(FATAL_KALREC_TABLE, "kaltables.build_kalrec_tab", "kalrec_tab[%d] is record type:%d",
                  static_cast<int>(i), eb.kalrec_tab[i].code % 1000);
  }
  if (eb.set_tab.size() != eb.kalset_tab.size())
    fatal_error(FATAL_KALSET_TABLE, "kaltables.build_kalset_tab", "set_tab:%d entries  kalset_tab:%d entries",
                static_cast<int>(eb.set_tab.size()), static_cast<int>(eb.kalset_tab.size()));
  for (std::size_t i = 0; i < eb.kalset_tab.size(); ++i) {
    if (eb.kalset_tab[i].code - kSetBase != static_cast<std::int32_t>(i))
      fatal_error(FATAL_KALSET_TABLE, "kaltables.build_kalset_tab", "kalset_tab[%d] is set type:%d",
                  static_cast<int>(i), eb.kalset_tab[i].code % 1000);
  }
  build_dur_tab(eb);
  // Links.
  for (std::size_t i = 0; i < eb.rec_tab.size(); ++i) eb.rec_tab[i].kalrec = &eb.kalrec_tab[i];
  // The links are plain pointers into vectors of eb. They hold only as long as kalset_tab,
  // kalrec_tab and bin_tab are not resized or refilled, which is why linking comes after all the
  // copying.
  for (std::size_t i = 0; i < eb.set_tab.size(); ++i) eb.set_tab[i].kalset = &eb.kalset_tab[i];
  for (KalRecRow& r : eb.kalrec_tab) r.bin = nullptr;
  // Subtracting the base turns the record code into a row index: ITEMREC is row 2, so its bin goes
  // there. Types without a bin keep the null set just above.
  for (const BinRow& b : eb.bin_tab) eb.kalrec_tab[static_cast<std::size_t>(b.id_rec - kRecordBase)].bin = &b;
  return 0;
}

// Clears the links before the tables they point into, so that no entry is left with a dangling
// pointer. dur_src keeps its rows until the next init_kaltables assigns it anew.
void free_kaltables(Eb& eb) {
  for (RecEnt& r : eb.rec_tab) r.kalrec = nullptr;
  for (SetEnt& s : eb.set_tab) s.kalset = nullptr;
  eb.bin_tab.clear();
  eb.kalrec_tab.clear();
  eb.kalset_tab.clear();
  eb.dur_tab.clear();
}

}  // namespace dbfix
