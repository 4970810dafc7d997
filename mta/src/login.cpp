/*
 * Answers C callers with 1 or 0 on whether a login or password is good. A login or address is
 * resolved to an account id, the account is loaded, and SAccount::VerifyPassword then asks either
 * PAM or the stored password. Logins must also pass the account's client limit. The id and mailbox
 * path are written before the password is checked, so the caller's buffers count only after a
 * return of 1.
 */
#include "mta/login.h"

#include <cstdlib>
#include <cstring>

#include <security/pam_appl.h>

#include "mta/access.h"
#include "mta/accounts.h"
#include "mta/password.h"
#include "mta/sysutil.h"

namespace {

const char* const kDefaultPamService = "brevanto-mta";
const char* const kPostmasterPrefix = "Postmaster:";

// Answers every prompt that hides its echo with the password; PAM frees
// what it is given.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0) return PAM_CONV_ERR;
  // Zeroed memory matters: prompts of other styles keep a null resp, and the clean-up below may
  // free slots that were never filled.
  auto* out = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (out == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      out[i].resp = ::strdup(static_cast<const char*>(data));
      if (out[i].resp == nullptr) {
        for (int j = 0; j < i; ++j) std::free(out[j].resp);
        std::free(out);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = out;
  return PAM_SUCCESS;
}

// Copies value and its terminator, so the longest that fits is room - 1 bytes. A value with an
// inner NUL is refused, since a C caller would read it cut short.
int CopyOut(const SString& value, char* buffer, int room) {
  if (value.Length() >= room || std::memchr(static_cast<const char*>(value), '\0', value.Length()) != nullptr)
    return 0;
  std::memcpy(buffer, static_cast<const char*>(value), value.Length());
  buffer[value.Length()] = '\0';
  return 1;
}

int ClientAllowed(const char* client, const SAccount& account) {
  if (client == nullptr || *client == '\0') return 1;
  return AccessOK(SString(client), account.Get(SString("Access-Domains")));
}

// A null mailbox means the path is not wanted. An account without a path yields an empty string; a
// path too long for the buffer fails the whole call.
int FillMailbox(const SAccount& account, char* mailbox) {
  if (mailbox == nullptr) return 1;
  const SString path = ItemOrEmpty(account.Get(SString("MailboxPath")));
  return CopyOut(path.Length() > 0 ? path + "/" : SString(""), mailbox, kMtaMailboxMax);
}

}  // namespace

int MtaPamLogin(const SString& user, const SString& password) {
  // PAM takes C strings, so a name with an inner NUL would be looked up as a shorter, different
  // user.
  if (user.Length() == 0 || std::memchr(static_cast<const char*>(user), '\0', user.Length()) != nullptr) return 0;
  SString service = GetEnv("PamService");
  if (!service.Defined() || service.Length() == 0) service = kDefaultPamService;
  const SString confdir = GetEnv("PamConfDir");
  // conv keeps a bare pointer into secret, so secret must outlive the PAM calls below.
  SString secret = password.Defined() ? password : SString("");
  pam_conv conv{Converse, const_cast<char*>(static_cast<const char*>(secret))};
  pam_handle_t* handle = nullptr;
  const int started = confdir.Defined() && confdir.Length() > 0
                          ? pam_start_confdir(service, user, &conv, confdir, &handle)
                          : pam_start(service, user, &conv, &handle);
  if (started != PAM_SUCCESS) return 0;
  int rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // The right password is not enough: the account must also be usable now, for instance not
  // expired.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, rc);
  return rc == PAM_SUCCESS ? 1 : 0;
}

unsigned SAccount::VerifyPassword(SString password) const {
  // A locked account is refused before any password is looked at, whichever
  // way it would be checked.
  if (IsLocked()) return 0;
  const SString stored = ItemOrEmpty(Get(SString("Password")));
  const SString logonId = ItemOrEmpty(Get(SString("Logon-Id")));
  if (ItemOrEmpty(Get(SString("Use-Logon-PW"))) == "yes" && logonId.Length() > 0) {
    // A "domain\user" Logon-Id names the user; the domain has no meaning here.
    const int slash = logonId.Index('\\');
    // For "OFFICE\joe" the slash is at 6 of 10 characters, so Segment(7, 3) gives "joe".
    const SString user = slash >= 0 ? logonId.Segment(slash + 1, logonId.Length() - slash - 1) : logonId;
    return MtaPamLogin(user, password) ? 1U : 0U;
  }
  return CheckPassword(password, stored) ? 1U : 0U;
}

extern "C" int brvoCheckPassword(const char* address, const char* password) {
  if (address == nullptr || password == nullptr) return 0;
  SAccountDB db;
  SString uid = db.GetAccountUID(S821Address(SString(address)));
  // An address that maps to no account is tried as an account id itself.
  if (!uid.Defined() || uid.Length() == 0) uid = address;
  SAccount account;
  if (!db.GetAccountInfo(uid, &account)) return 0;
  return account.VerifyPassword(SString(password)) ? 1 : 0;
}

extern "C" int brvoCheckLogin(const char* login, const char* password, const char* client, char* uid,
                              char* mailbox) {
  if (login == nullptr || password == nullptr || uid == nullptr) return 0;
  const SString text(login);
  const bool postmaster = std::strncmp(login, kPostmasterPrefix, std::strlen(kPostmasterPrefix)) == 0;
  // "Postmaster:joe" has its colon at 10 of 14 characters, so Segment(11, 3) gives "joe": the
  // mailbox is joe's, the password Postmaster's.
  const SString pop = postmaster ? text.Segment(text.Index(':') + 1, text.Length() - text.Index(':') - 1) : text;
  SAccountDB db;
  const SString owner = db.GetAccountUID(SPopName(pop));
  if (!owner.Defined() || owner.Length() == 0 || !CopyOut(owner, uid, kMtaUidMax)) return 0;
  SAccount account;
  if (!db.GetAccountInfo(owner, &account)) return 0;
  if (!ClientAllowed(client, account)) return 0;
  if (!FillMailbox(account, mailbox)) return 0;
  if (!postmaster) return account.VerifyPassword(SString(password)) ? 1 : 0;
  SAccount master;
  if (!db.GetAccountInfo(SString("Postmaster"), &master)) return 0;
  // The client must pass both limits, the mailbox owner's above and Postmaster's here.
  if (!ClientAllowed(client, master)) return 0;
  return master.VerifyPassword(SString(password)) ? 1 : 0;
}

// Fills the buffers as brvoCheckLogin does but checks no password, so a 1 proves nothing about who
// is asking.
extern "C" int brvoLoadUser(const char* popName, const char* client, char* uid, char* mailbox) {
  if (popName == nullptr || uid == nullptr) return 0;
  SAccountDB db;
  const SString owner = db.GetAccountUID(SPopName(SString(popName)));
  if (!owner.Defined() || owner.Length() == 0 || !CopyOut(owner, uid, kMtaUidMax)) return 0;
  SAccount account;
  if (!db.GetAccountInfo(owner, &account)) return 0;
  if (!FillMailbox(account, mailbox)) return 0;
  return ClientAllowed(client, account);
}
