// Access rights: security records, in which one item (the grantor) gives one
// item, or everybody (grantee (0, 0)), one kind of right described by rights
// words, and the db_ operations on them. The rights types' names and the
// decision functions every other operation of the layer asks whether the
// session's acting item may see, change or administer something live inside
// the layer (security_rights.h).
//
// Rights types and their first rights word:
//   1 agenda: four 2-bit view levels (bits 0-1, 2-3, 4-5, 6-7); 0 1 3 in the
//     first three fields (never 2), any value in the last; word 2 0 to 511.
//   2 designate: work on behalf of the grantor. Bit value 2 is the full
//     right; bit value 1 marks the record every new item gives the node's
//     SYSOP; bits 2 to 27 take part in the rule for identified clients.
//   3 task rights: 1 hides class 0, 2/4/16 show classes 2/3/4, 8 assigns.
//   4, 5 always 0; 6 0 or 1: stored and served only.
//   7 operator-granted, from the local SYSOP: the SYSOP_RIGHT_ bits.
//
// The db_ operations take their own lock sets (56 to 61, 102, 103, 105), run
// one transaction each when they change data, block on the engine's files and
// log failures other than their expected statuses under 309. The decision
// functions and cascades run inside the caller's transaction or lock set,
// which must cover SECURITYREC, read the records afresh every time and log
// under 314.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// ---- operations (mode 0 unless said otherwise)

// The grantor must be the acting item, a user (id from 256) or the local
// SYSOP granting to an item of the local node; the grantee an existing user
// or the local SYSOP, not a resource, not foreign, not the grantor. A grantee
// of a remote node gets TRCODE_ZWSSECURITYADD queued.
[[nodiscard]] MV_Status db_SecurityCreate(SessionContext& ctx, std::uint32_t mode, const kalvor::SecurityRec& rec);
// For everybody's records, the acting item's own (as grantor or grantee), or
// the local ZWSOP. `rec` is cleared on any failure.
[[nodiscard]] MV_Status db_SecurityGetByKey(SessionContext& ctx, std::uint32_t mode,
                                            const kalvor::SecurityKey& key, kalvor::SecurityRec* rec);
// The grantor (the acting item) rewrites the rights words of a stored record,
// everybody's included; a user's change is queued for the grantee's remote
// node, or for every remote node when it is everybody's.
[[nodiscard]] MV_Status db_SecurityUpdate(SessionContext& ctx, std::uint32_t mode, const kalvor::SecurityRec& rec);
// The grantor deletes a record for a grantee (never everybody's).
[[nodiscard]] MV_Status db_SecurityDeleteByKey(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::SecurityKey& key);
// The grantor's records that the security predicate accepts, into a new
// result set of class 9: its id and size (both 0 on failure). For the grantor
// itself or the local ZWSOP.
[[nodiscard]] MV_Status db_SecuritySelectForGrantor(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                                    std::uint32_t exclude, kalvor::XItemId grantor,
                                                    std::uint32_t* setId, std::uint32_t* count);
// One page of a security result set: type 1 from the start, 2 continues.
// Each record goes to `list` (created by the caller with 12-byte SecurityKey
// ids and 28-byte SECURITYREC data) as the last element.
[[nodiscard]] MV_Status db_SecurityEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode,
                                        std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                        std::uint32_t* count, bool* ended);
// A record that arrives from another node (local ZWSOP only): stored when
// `changeTime` (seconds since 1991) is later than its time stamp, else
// CAL_NOT_NEWER and nothing is written. Nothing is queued.
[[nodiscard]] MV_Status db_SecurityAddOrUpdate(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::SecurityRec& rec, std::uint32_t changeTime);
// A deletion that arrives from another node (local ZWSOP only): the record and
// its time stamp go.
[[nodiscard]] MV_Status db_SecurityDeleted(SessionContext& ctx, std::uint32_t mode,
                                           const kalvor::SecurityKey& key);
// Mode 0 gives (or rewrites) the template's right to every eligible member of
// the group, mode 1 removes it; the grantee of the template is ignored.
[[nodiscard]] MV_Status db_SecuritySetForGroup(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::SecurityRec& rec, kalvor::XGroupId group);

// Item passwords: the check value a client sends with its sign-on, the
// decoding of a password that travels scrambled, the comparison with a
// stored password, and the operations that test, change and clear an item's
// password and its two flags.
//
// A password is never written to a log line, and no operation hands a stored
// password to a caller except db_ZWPassWordGet (the propagation operator's,
// which the mail and remote-request daemon needs to sign on elsewhere). The
// stored field stays 16 bytes. The db_ operations block on the engine's
// files; the other functions are pure.

inline constexpr std::size_t kPassWordSize = 16;

// The 32-bit check value of `password` (null or empty allowed), whose low
// byte is always 0; clients compute the same.
std::uint32_t PassWordCheckValueGet(const char* password);

// ---- operations (mode must be 0)
//
// The changing ones need a signed-on session and pass the owner guard: the
// item needs no password, or the given one matches, or the acting item is the
// local SYSOP and the item lets SYSOP write its password. A password may be
// set on an item that has none only by that item itself or by the local
// SYSOP. A refused change leaves the item unchanged. The test of a password
// needs a signed-on session too. A wrong password given to a test or to the
// owner guard is logged and slowed down as at the sign-on
// (the sign-on guard below). On failure every answer is 0.

[[nodiscard]] MV_Status db_ItemPassWordChange(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                              const char* oldPassWord, const char* newPassWord);
[[nodiscard]] MV_Status db_ItemPassWordValid(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                             const char* passWord, std::uint8_t* valid);
[[nodiscard]] MV_Status db_ItemPassWordRequired(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                std::uint8_t* required);
[[nodiscard]] MV_Status db_ItemPassWordSetNotRequired(SessionContext& ctx, std::uint32_t mode,
                                                      kalvor::XItemId item, const char* passWord);
[[nodiscard]] MV_Status db_ItemPassWordChgSysopCanSet(SessionContext& ctx, std::uint32_t mode,
                                                      kalvor::XItemId item, const char* passWord,
                                                      std::uint32_t value);
[[nodiscard]] MV_Status db_ItemPassWordChgSysopCanGet(SessionContext& ctx, std::uint32_t mode,
                                                      kalvor::XItemId item, std::uint8_t* value);
// The stored password of the local ZWSOP (item 2) into 16 bytes.
[[nodiscard]] MV_Status db_ZWPassWordGet(SessionContext& ctx, std::uint32_t mode, std::uint8_t* passWord);

// Password guessing: every refused sign-on is logged (the item and the client
// address, never the text tried), and wrong passwords are counted per item
// and per client address across all sessions of the engine, so that each
// further attempt beyond the free ones waits a growing delay before its
// password is checked, whether it is right or wrong.
//
// The counts live in one table of the process, guarded by a mutex that is held
// only while a count changes; the delay is waited for in the guessing
// session's own thread (alertable, so that a stop ends it), and blocks
// nobody else. The limits come from the engine's options (CalOptions).

struct SignOnGuardLimits {
  std::uint32_t freeFailures = 0;   // failures in a row answered at once
  std::uint32_t firstDelayMs = 0;   // the delay after the first failure beyond them; 0: no delays
  std::uint32_t maxDelayMs = 0;     // no delay is longer
  std::uint32_t forgetSeconds = 0;  // a count whose last failure lies further back starts again; 0: never
};

// The failures in a row of one item or one address.
struct FailureCount {
  std::uint32_t failures = 0;
  std::uint64_t lastMs = 0;  // tick of the last failure
};

// One guess at a secret of `item` (a password given to sign on, to test or to
// change it, or a synchronising request's guard). The constructor waits, in
// the calling thread, for the delay that a failure now would owe by the
// higher of the item's and the session's client address's counts, before the
// secret is checked: a right guess is answered no sooner than a wrong one.
// The caller holds no lock (nor a logon slot) while it is made. Then at most
// one of: Right() starts the item's count again (the address's keeps its
// failures, so that one known password does not clear the way for guesses);
// Wrong() logs the refusal and counts it for both. Neither (the secret was
// never checked) counts nothing, so that right sign-ons side by side never
// slow each other down.
class PassWordAttempt {
 public:
  PassWordAttempt(const SessionContext& ctx, kalvor::XItemId item);
  PassWordAttempt(const PassWordAttempt&) = delete;
  PassWordAttempt& operator=(const PassWordAttempt&) = delete;

  void Right();
  void Wrong(const char* op, MV_Status status);

 private:
  const SessionContext& ctx_;
  kalvor::XItemId item_;
};

// A synchronising request's guard value, a guess at the node's secret:
// `expected` is the value for the operation, none when no secret is set (then
// every guard is refused at once, with nothing to guess). A guess is delayed,
// checked, logged and counted as a password given for SYNCHOP; the caller
// holds no lock. 0, or CAL_NO_RIGHT for a refused guard.
[[nodiscard]] MV_Status db_SynchGuardCheck(SessionContext& ctx, const char* operation,
                                           std::optional<std::uint32_t> expected, std::uint32_t guard);
// A synchronising request's `work`, run as the node's SYNCHOP once the
// session may run it: ENG_SYNCH_SIGNED_ON for a session acting as an item,
// CAL_BAD_MODE for a mode above `maxMode`, then db_SynchGuardCheck's answer.
// The acting item is (0, 0) again afterwards, whatever `work` answered.
[[nodiscard]] MV_Status db_AsSynchop(SessionContext& ctx, const char* operation, std::uint32_t mode,
                                     std::uint32_t maxMode, std::optional<std::uint32_t> expected,
                                     std::uint32_t guard, const std::function<MV_Status()>& work);
