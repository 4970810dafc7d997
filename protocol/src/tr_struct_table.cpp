// The engine's table of application structures, registered by the engine and
// by every client of it. The order is the engine's own.
#include <cstdint>
#include <iterator>

#include "protocol/kal_structs.h"
#include "protocol/tr_struct.h"

namespace {

// Pairs each application structure id with a string describing its layout, held in two constant
// arrays where an id and its format share the same index. One function lends out both arrays and
// their length; nothing is copied or computed at run time. This macro holds one format that
// appears twice, alone as the first entry and nested inside the I_SESSIONINFO entry, so an edit
// here changes both.
#define KAL_ITEM_FORMAT "{{SS}{LS}SL{SS}{L[4]B[7]{L[4]S}}{L[2]S[4]B}L{[68]B}{[235]B}[3]{BL}BB[302]B{SS}BB{LS}}"

// The ids are not in ascending order (296 comes after 311), so a binary search over them would
// miss entries. A new id needs its format at the same index below.
constexpr std::uint32_t kIds[] = {
    I_ITEM,        257,       I_XITEMID,     I_MODE,       260,           I_ITEMTYPE,    I_PAGEKIND,
    I_NODEID,      I_SETID,   I_STREAMID,    I_ITEMNAME,   I_XEVENTID,    I_EVENT,       272,
    I_INSTANCE,    275,       I_EVENTATTEND, I_INSTANCEID, I_XINSTANCEID, I_XATTENDEEID, I_FLAG,
    I_ATTACHMENT,  I_MASK,    I_DURATION,    I_GROUP,      I_MEMBER,      I_XGROUPID,    I_SESSIONINFO,
    I_REQUESTID,   I_REQUEST, I_TIMESTAMP,   I_REMOTENODE, 309,           310,           I_SECURITY,
    I_SECURITYKEY, I_TIME,    311,           I_SYNCHKEY,   I_XTSKID,      I_TSK,         I_NOTE,
    I_XNOTEID,     I_PROJECT, I_XPROJECTID,  296,          313,           314,           315,
    I_OCCURRENCE,  317,
};

// Adjacent string literals join, so a lost comma merges two formats and shifts every later one to
// the wrong id.
constexpr const char* kFormats[] = {
    KAL_ITEM_FORMAT,
    "S",
    "{SS}",
    "L",
    "L",
    "S",
    "L",
    "S",
    "L",
    "L",
    "{*{SS}*S*L*{SS}*{LSSB}*{LSSBBB[10]L}*L{[68]B}*{[235]B}*{BL}*B*B[302]*B*{SS}*B[33]*B[5]*L[6]*{SS}*B}",
    "{LS}",
    "{{LS}{SS}{SS}LLL{SS}LL{SS}SLSBB{[3]LBL[258]B}[65]B}",
    "{LL{SS}}",
    "{L{{LS}S}SBB[4]L[98]B}",
    "{{{{LS}S}{SS}}LL[2]{SS}LL{BL}LL[8]BS}",
    "{{{{LS}S}{SS}}LL[2]{SS}LL{BL}LL[8]B}",
    "S",
    "{{LS}S}",
    "{{{LS}S}{SS}}",
    "B",
    "{[3]LBL[258]B}",
    "L",
    "L",
    "{LL{LS}{SS}{SS}[33]B[128]B}",
    "{LL{SS}{LS}}",
    "{LS}",
    "{[4]L[65]B" KAL_ITEM_FORMAT "}",  // NOLINT(bugprone-suspicious-missing-comma): one format in parts
    "L",
    "{LS[4]L[2]{SS}[4]L}",
    "{[3]L[16]B}",
    "{SB{[68]B}{[235]B}L[147]B}",
    "L",
    "{{SS}LL}",
    "{{[2]{SS}L}[4]L}",
    "{[2]{SS}L}",
    "L",
    "{[16]B[16]B}",
    "{[33]B}",
    "{LS}",
    "{{LS}{SS}{SS}{SS}{SS}{LS}{LS}LLLLSBL{LS}{LS}{[3]LBL[258]B}L[129]BLLLLBLL{BL}L{BL}BBBL{{{LS}S}{SS}}}",
    "{{LS}SSLL{SS}{LS}[129]B}",
    "{LS}",
    "{{LS}LLL{SS}[65]B}",
    "{LS}",
    "{LS}",
    "{[13]L[65]B[65]B}",
    "{LL}",
    "{LL}",
    "{LLL}",
    "{[13]L[65]B[65]BL}",
};

#undef KAL_ITEM_FORMAT

// Catches an entry added to or dropped from one array, but not two entries swapped within one.
static_assert(std::size(kIds) == 51 && std::size(kFormats) == std::size(kIds));

}  // namespace

// A null argument skips that result. The arrays have static storage, so the pointers stay valid
// and the caller must not free them.
void KalStructTableGet(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  if (ids != nullptr) *ids = kIds;
  if (formats != nullptr) *formats = kFormats;
  if (count != nullptr) *count = static_cast<std::uint32_t>(std::size(kIds));
}
