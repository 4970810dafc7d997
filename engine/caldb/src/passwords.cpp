/*
 * Changes, tests and reads item passwords, and scrambles them for transport. The changing
 * operations run through ChangeOperation, which checks the session, opens a transaction, loads the
 * item's fields, applies OwnerAllows and runs the operation's own step before committing. The
 * reading ones run through ReadOperation, which takes a lock set without a transaction and hands
 * the fields to a callback. Where a caller's password is checked against an item, a
 * PassWordAttempt is created before the locks are taken and told the outcome once the transaction
 * or read has ended. PassWordScramble and PassWordEnCrypt are the two ends of the transport form.
 */
#include "caldb/security.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/crc16.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "textcase.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "sessionlog.h"
#include "lasttime.h"
#include "passwords_internal.h"

using namespace kalvor;

namespace {

// The first byte of the transport key, which clients share with the engine.
constexpr std::uint8_t kScrambleStart = 0x5Du;

// Adds the four bytes of the session id to the start byte and keeps the low 8 bits. Session id
// 0x00000102 adds 2 + 1 + 0 + 0 = 3. Both transport directions derive their key here, so a change
// must reach the clients too.
std::uint8_t ScrambleKey(std::uint32_t sessionId) {
  std::uint32_t key = kScrambleStart;
  for (int shift = 0; shift < 32; shift += 8) key += (sessionId >> shift) & 0xFFu;
  return static_cast<std::uint8_t>(key);
}

// A password given by a caller ends within its 16 bytes.
bool FitsField(const char* text) { return text == nullptr || ::strnlen(text, kPassWordSize) < kPassWordSize; }

// The item's three password fields, read one by one from the current item.
struct PassWordFields {
  // 0 means that the item has no password to ask for; OwnerAllows then accepts whatever was given.
  std::uint8_t needed = 0;
  // Nonzero lets the local SYSOP pass OwnerAllows without knowing the password.
  std::uint8_t sysopCan = 0;
  // Padded with zeros when written here, and read with a bounded length, so a terminating zero is
  // not relied on.
  std::uint8_t stored[kPassWordSize] = {};
};

// d_crread works on the current record, so XItemIdExist must have found the item first. The call
// text in each row names the failing field in the log.
MV_Status ReadFields(SessionContext& ctx, OpFrame& op, PassWordFields* f) {
  struct Field {
    std::int32_t number;
    void* place;
    const char* call;
  };
  const Field fields[] = {{ITEMREC_SysopCanWritePsw, &f->sysopCan, "d_crread(SysopCanWritePsw)"},
                          {ITEMREC_PassWord, f->stored, "d_crread(PassWord)"},
                          {ITEMREC_PassWordNeeded, &f->needed, "d_crread(PassWordNeeded)"}};
  for (const Field& field : fields) {
    if (const DB_STATUS st = d_crread(field.number, field.place, ctx.task, ctx.nodeDb)) {
      // DbFail aborts and turns the engine status into the operation's own database status, so the
      // caller must not call Fail again for it.
      return op.DbFail(st, field.call);
    }
  }
  return 0;
}

// The owner guard of the changing operations.
bool OwnerAllows(const SessionContext& ctx, const PassWordFields& f, const char* given) {
  // Three independent ways in: no password needed, the right password, or the local SYSOP with the
  // item's permission. With needed 1, sysopCan 1 and a wrong password, SYSOP still passes.
  const bool sysop = SameItem(ctx.actingItem, XItemId{kSysopItem, ctx.nodeId});
  return f.needed == 0 || PassWordCompare(ctx, given, f.stored) || (sysop && f.sysopCan != 0);
}

// Runs a changing operation: checks, transaction, the item current with its
// fields read, the owner guard, then `change`; commits when all succeeded.
template <typename Change>
MV_Status ChangeOperation(SessionContext& ctx, std::uint32_t mode, XItemId item, const char* given,
                          const char* name, const char* trName, std::int32_t lockSet, MV_Status dbFailed,
                          std::initializer_list<MV_Status> quiet, Change change) {
  // The old password is a guess: its delay is waited before any lock.
  std::optional<PassWordAttempt> attempt;
  // The condition mirrors the open-base and sign-on checks below, so a call that those will refuse
  // creates no attempt.
  if (ctx.baseOpen && !IsNobody(ctx.actingItem)) attempt.emplace(ctx, item);
  OpFrame op(ctx, name, dbFailed, quiet);
  MV_Status st = op.Enter(mode, OpRight::kAny);
  // Tested after Enter rather than through OpRight::kSignedOn, which would look at the sign-on
  // before the mode. This way a bad mode is reported first.
  if (st == 0 && IsNobody(ctx.actingItem)) st = op.Fail(CAL_NOT_SIGNED_ON, "signed-on item");
  if (st == 0) st = op.Begin(trName, lockSet);
  if (st == 0) {
    st = XItemIdExist(ctx, item);
    if (st != 0) st = op.Fail(st, "XItemIdExist");
  }
  PassWordFields fields;
  if (st == 0) st = ReadFields(ctx, op, &fields);
  // Both flags need the fields to have been read, so a missing item or an engine error counts
  // neither for nor against the caller. They can also both be false after a good read: with no
  // password needed, or when SYSOP passes by permission with a password that does not match.
  const bool wrong = st == 0 && !OwnerAllows(ctx, fields, given);
  const bool right = st == 0 && fields.needed != 0 && PassWordCompare(ctx, given, fields.stored);
  if (wrong) st = op.Fail(CAL_NO_RIGHT, "PassWordCompare");  // aborted: no lock is held from here on
  // The callback reports its failures through op, so a nonzero status from it means the
  // transaction is already aborted and Commit must be skipped.
  if (st == 0) st = change(op, fields);
  if (st == 0) st = op.Commit();
  std::fill(std::begin(fields.stored), std::end(fields.stored), std::uint8_t{0});
  OperationLastTime(ctx, name);
  if (ctx.enumeration.word != 0) ctx.enumeration.byte = 1;
  // A wrong old password is a guess as good as a wrong sign-on.
  if (attempt && wrong) attempt->Wrong(name, CAL_NO_RIGHT);
  // This follows the password and not st: a caller who gave the right old password but an overlong
  // new one still gets Right.
  if (attempt && right) attempt->Right();
  return st;
}

// Runs a reading operation on the item's fields under `lockSet`; with
// `signedOn`, only for a session in which an item has signed on.
template <typename Answer>
MV_Status ReadOperation(SessionContext& ctx, std::uint32_t mode, XItemId item, const char* name,
                        std::int32_t lockSet, MV_Status dbFailed, std::initializer_list<MV_Status> quiet,
                        bool signedOn, Answer answer) {
  OpFrame op(ctx, name, dbFailed, quiet);
  MV_Status st = op.Enter(mode, OpRight::kAny);
  if (st == 0 && signedOn && IsNobody(ctx.actingItem)) st = op.Fail(CAL_NOT_SIGNED_ON, "signed-on item");
  // Nothing has been locked or read at this point, so there is nothing to free or blank; the
  // frame's destructor still runs.
  if (st != 0) return st;
  st = op.Read(lockSet);
  PassWordFields fields;
  if (st == 0) {
    MV_Status found = XItemIdExist(ctx, item);
    found = found != 0 ? op.Fail(found, "XItemIdExist") : ReadFields(ctx, op, &fields);
    // EndRead also runs when the lookup or the field read failed, so the locks are freed on those
    // paths too, and the earlier failure is the status kept.
    st = op.EndRead(found);
  }
  // The answer is given after the locks are freed and only on full success, so on failure the
  // callers' outputs keep the defaults they set beforehand.
  if (st == 0) answer(fields);
  std::fill(std::begin(fields.stored), std::end(fields.stored), std::uint8_t{0});
  OperationLastTime(ctx, name);
  if (ctx.enumeration.word != 0) ctx.enumeration.byte = 1;
  return st;
}

// What the reading operations pass without a log line.
constexpr std::initializer_list<MV_Status> kReadQuiet = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND};

// Writes one field of the current record. A failure aborts the whole transaction, so fields
// written earlier in the same operation are undone with it.
MV_Status WriteField(SessionContext& ctx, OpFrame& op, std::int32_t field, const void* value, const char* call) {
  const DB_STATUS st = d_crwrite(field, value, ctx.task, ctx.nodeDb);
  return st == 0 ? 0 : op.DbFail(st, call);
}

}  // namespace

// ------------------------------------------------------------ check value and transport

std::uint32_t PassWordCheckValueGet(const char* password) { return PassWordCheckValue(password); }

bool PassWordCompare(const SessionContext& ctx, const char* given, const std::uint8_t* stored) {
  // With a 16-byte field, 15 characters are the longest password that can match; a 16th leaves no
  // room for the terminator.
  if (!FitsField(given)) return false;
  // FitsField lets null through, so null is turned into an empty view here, before a length is
  // taken from it.
  const std::string_view a = given != nullptr ? std::string_view(given) : std::string_view();
  const auto* text = reinterpret_cast<const char*>(stored);
  // The bounded length keeps the read inside the field when all of its bytes are in use.
  const std::string_view b(text, ::strnlen(text, kPassWordSize));
  switch (SessionOptions(ctx).passwordCompare) {
    case 0:  // unset: the default, exact
    case 1: return a == b;
    case 2: return StrCaseCompare(a, b) == 0;
    // An unknown setting matches nothing, so a misconfigured engine refuses passwords instead of
    // accepting them.
    default: return false;
  }
}

// Undoes the transport form in two passes: first the "#" pairs become single bytes, then each byte
// is XORed with the key plus its index. The index counts decoded bytes, not characters of the
// text. With session id 0 the key is 0x5D, so "#0" becomes a zero byte and then 0x5D, which is
// "]".
MV_Status PassWordEnCrypt(std::optional<std::string>* out, const char* text, std::uint32_t sessionId) {
  // Reset first, so a caller that gets an error finds no password from an earlier use. A null text
  // leaves it empty as well, but with status 0.
  out->reset();
  if (text == nullptr) return 0;
  std::string bytes;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '#') {
      bytes.push_back(*p);
      continue;
    }
    // For a "#" at the very end this lands on the terminator, which falls into the error branch
    // and returns before the loop could step past it.
    ++p;
    if (*p == '#') {
      bytes.push_back('#');
    } else if (*p == '0') {
      bytes.push_back('\0');
    } else {
      // The part decoded so far is overwritten before it is dropped.
      std::fill(bytes.begin(), bytes.end(), '\0');
      return CAL_BAD_PASSWORD_TEXT;
    }
  }
  const std::uint8_t key = ScrambleKey(sessionId);
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    // The sum is cut to a byte, so it wraps: key 0xFF at index 1 gives 0. PassWordScramble must
    // wrap the same way.
    bytes[j] = static_cast<char>(static_cast<std::uint8_t>(bytes[j]) ^ static_cast<std::uint8_t>(key + j));
  }
  *out = std::move(bytes);
  return 0;
}

// XOR is its own inverse, so the same key and index restore each byte on the other side.
std::string PassWordScramble(std::string_view password, std::uint32_t sessionId) {
  const std::uint8_t key = ScrambleKey(sessionId);
  std::string text;
  for (std::size_t j = 0; j < password.size(); ++j) {
    const auto b = static_cast<char>(static_cast<std::uint8_t>(password[j]) ^ static_cast<std::uint8_t>(key + j));
    // The result is read as zero-terminated text with "#" as its escape, so these two byte values
    // cannot go out as they are. With session id 0, "~" (0x7E) at index 0 gives 0x23 and is sent
    // as "##", while "]" gives zero and is sent as "#0".
    if (b == '#') {
      text += "##";
    } else if (b == '\0') {
      text += "#0";
    } else {
      text.push_back(b);
    }
  }
  return text;
}

void ItemPassWordBlank(ItemRec& rec) {
  std::fill(std::begin(rec.PassWord), std::end(rec.PassWord), std::uint8_t{0});
}

// ------------------------------------------------------------ operations

MV_Status db_ItemPassWordChange(SessionContext& ctx, std::uint32_t mode, XItemId item, const char* oldPassWord,
                                const char* newPassWord) {
  return ChangeOperation(ctx, mode, item, oldPassWord, "db_ItemPassWordChange", "ItemPassWordChange",
                         kLockSetItemPassWordChange, CAL_PSWCHANGE_DB_FAILED,
                         {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_BAD_PASSWORD_TEXT,
                          CAL_NOT_SIGNED_ON},
                         [&](OpFrame& op, const PassWordFields& f) -> MV_Status {
                           // An item without a password gets one only from itself or from the
                           // local SYSOP: otherwise any session could lock the item out.
                           const bool self = SameItem(ctx.actingItem, item);
                           const bool sysop = SameItem(ctx.actingItem, XItemId{kSysopItem, ctx.nodeId});
                           // OwnerAllows passes everyone when no password is needed, so this case
                           // has to be refused here.
                           if (f.needed == 0 && !self && !sysop) return op.Fail(CAL_NO_RIGHT, "password owner");
                           if (!FitsField(newPassWord)) return op.Fail(CAL_BAD_PASSWORD_TEXT, "new password");
                           std::uint8_t stored[kPassWordSize] = {};
                           // FitsField has passed, so n is at most 15 and the copy leaves at least
                           // one zero byte. "abc" gives n = 3, 13 zero bytes and needed = 1; a
                           // null or empty new password gives a zero field and needed = 0, which
                           // removes the password.
                           const std::size_t n = newPassWord != nullptr ? std::strlen(newPassWord) : 0;
                           std::copy_n(newPassWord, n, stored);  // the rest of the field stays zero
                           const std::uint8_t needed = n != 0 ? 1 : 0;
                           MV_Status st =
                               WriteField(ctx, op, ITEMREC_PassWordNeeded, &needed, "d_crwrite(PassWordNeeded)");
                           // The flag and the password must agree, and the shared transaction
                           // ensures that neither write stays without the other.
                           if (st == 0) st = WriteField(ctx, op, ITEMREC_PassWord, stored, "d_crwrite(PassWord)");
                           std::fill(std::begin(stored), std::end(stored), std::uint8_t{0});
                           return st;
                         });
}

MV_Status db_ItemPassWordSetNotRequired(SessionContext& ctx, std::uint32_t mode, XItemId item,
                                        const char* passWord) {
  return ChangeOperation(ctx, mode, item, passWord, "db_ItemPassWordSetNotRequired", "ItemPassWordSetNotRequired",
                         kLockSetItemPassWordSetNotRequired, CAL_PSWSETNOTREQUIRED_DB_FAILED,
                         {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON},
                         [&](OpFrame& op, const PassWordFields& /*f*/) -> MV_Status {
                           const std::uint8_t needed = 0;
                           // The password is zeroed along with the flag, so the old one does not
                           // stay behind in the record.
                           const std::uint8_t cleared[kPassWordSize] = {};
                           MV_Status st =
                               WriteField(ctx, op, ITEMREC_PassWordNeeded, &needed, "d_crwrite(PassWordNeeded)");
                           if (st == 0) st = WriteField(ctx, op, ITEMREC_PassWord, cleared, "d_crwrite(PassWord)");
                           return st;
                         });
}

MV_Status db_ItemPassWordChgSysopCanSet(SessionContext& ctx, std::uint32_t mode, XItemId item,
                                        const char* passWord, std::uint32_t value) {
  return ChangeOperation(ctx, mode, item, passWord, "db_ItemPassWordChgSysopCanSet", "ItemPassWordChgSysopCanSet",
                         kLockSetItemPassWordChgSysopCanSet, CAL_PSWSYSOPSET_DB_FAILED,
                         {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON},
                         [&](OpFrame& op, const PassWordFields& /*f*/) -> MV_Status {
                           // Only the low byte is stored: 0x101 is kept as 1 and 0x100 as 0.
                           // OwnerAllows reads any nonzero byte as permission.
                           const auto byte = static_cast<std::uint8_t>(value & 0xFFu);
                           return WriteField(ctx, op, ITEMREC_SysopCanWritePsw, &byte,
                                             "d_crwrite(SysopCanWritePsw)");
                         });
}

MV_Status db_ItemPassWordValid(SessionContext& ctx, std::uint32_t mode, XItemId item, const char* passWord,
                               std::uint8_t* valid) {
  *valid = 0;
  // A test of a password is a guess as good as a sign-on: it needs a
  // signed-on session, and a wrong one counts and is slowed down as there.
  bool wrong = false;
  std::optional<PassWordAttempt> attempt;
  // Created before ReadOperation takes its locks, under the same open-base and sign-on conditions
  // that it will check.
  if (ctx.baseOpen && !IsNobody(ctx.actingItem)) attempt.emplace(ctx, item);
  bool right = false;
  const MV_Status st = ReadOperation(ctx, mode, item, "db_ItemPassWordValid", kLockSetItemPassWordValid,
                                     CAL_PSWVALID_DB_FAILED,
                                     {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NOT_SIGNED_ON},
                                     true, [&](const PassWordFields& f) {
                                       // An item without a password answers valid but is not
                                       // counted as a right guess: needed 0 gives valid 1 with
                                       // both right and wrong false.
                                       right = f.needed != 0 && PassWordCompare(ctx, passWord, f.stored);
                                       *valid = f.needed == 0 || right ? 1 : 0;
                                       wrong = *valid == 0;
                                     });
  // Both flags are set only inside the callback, so a read that failed reports no outcome to the
  // attempt.
  if (attempt && wrong) attempt->Wrong("db_ItemPassWordValid", CAL_NO_RIGHT);
  if (attempt && right) attempt->Right();
  return st;
}

MV_Status db_ItemPassWordRequired(SessionContext& ctx, std::uint32_t mode, XItemId item, std::uint8_t* required) {
  *required = 0;
  // The flag byte is passed on as stored. A failed call also leaves 0, so the status tells "not
  // required" from "not known".
  return ReadOperation(ctx, mode, item, "db_ItemPassWordRequired", kLockSetItemPassWordRequired,
                       CAL_PSWREQUIRED_DB_FAILED, kReadQuiet, false,
                       [&](const PassWordFields& f) { *required = f.needed; });
}

MV_Status db_ItemPassWordChgSysopCanGet(SessionContext& ctx, std::uint32_t mode, XItemId item,
                                        std::uint8_t* value) {
  *value = 0;
  // As above, 0 stands for both "not allowed" and a failed read until the status is looked at.
  return ReadOperation(ctx, mode, item, "db_ItemPassWordChgSysopCanGet", kLockSetItemPassWordChgSysopCanGet,
                       CAL_PSWSYSOPGET_DB_FAILED, kReadQuiet, false,
                       [&](const PassWordFields& f) { *value = f.sysopCan; });
}

// Copies the password field of the local node's ZWSOP item. The caller's buffer must hold
// kPassWordSize bytes; it is zeroed first and stays so on failure. CAL_ITEM_NOT_FOUND is not in
// the quiet list here, so a missing ZWSOP item is logged.
MV_Status db_ZWPassWordGet(SessionContext& ctx, std::uint32_t mode, std::uint8_t* passWord) {
  std::fill(passWord, passWord + kPassWordSize, std::uint8_t{0});
  return ReadOperation(ctx, mode, XItemId{kZwsopItem, ctx.nodeId}, "db_ZWPassWordGet", kLockSetZWPassWordGet,
                       CAL_ZWPSWGET_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE}, false,
                       [&](const PassWordFields& f) {
                         std::copy(std::begin(f.stored), std::end(f.stored), passWord);
                       });
}
