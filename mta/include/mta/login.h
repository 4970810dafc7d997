// The plain C exports for the mail server's programs: password and login
// checks with what a client sent, the server's configuration loaded into the
// environment, unique file names, console echo and the switch to the
// service account. Logins of accounts marked "Use-Logon-PW"
// go through PAM (authentication and account check) with the service named
// by the environment variable "PamService" (default "brevanto-mta"; the
// directory of its configuration may be set in "PamConfDir"). Output buffers
// are the caller's and must hold the documented maximum; a longer value is
// refused rather than cut. The functions use the process-wide account store
// and must not run beside other users of it. Nothing is logged.
#pragma once

#include "mta/sstring.h"

// Room the callers give the uid and mailbox buffers, the NUL included.
constexpr int kMtaUidMax = 256;
constexpr int kMtaMailboxMax = 4096;
// Room for each value brvoGetConfig copies and for brvoGenFileName's name.
constexpr int kMtaConfigMax = 4096;
constexpr int kMtaFileNameMax = 4096;

// Results of MTA_SetSystemPrivileges besides 0. There is no process token
// here: 34 and 35 do not occur; 36 means the process may not change its
// user (it is not root).
constexpr int kMtaPrivKeyUnopened = 31;  // missing, or readable by others
constexpr int kMtaPrivNoAccountName = 32;
constexpr int kMtaPrivNoPassword = 33;  // or an unusable "PasswordKey"
constexpr int kMtaPrivNoToken = 34;
constexpr int kMtaPrivNoPrivilege = 35;
constexpr int kMtaPrivNotEnabled = 36;
constexpr int kMtaPrivLogonFailed = 37;
constexpr int kMtaPrivSwitchFailed = 38;
// The byte the service account's password is scrambled with, unless the
// account's key holds a "PasswordKey" (a decimal 0 to 255).
constexpr int kMtaDefaultPasswordKey = 0x5A;

extern "C" {
int brvoCheckPassword(const char* address, const char* password);
int brvoCheckLogin(const char* login, const char* password, const char* client, char* uid, char* mailbox);
int brvoLoadUser(const char* popName, const char* client, char* uid, char* mailbox);
// Sets Kestrune, ProgramDir, DomainName, MailboxDir, MailUserName and
// NewUserForms from the table "Dispatch", key "/Config", and HostName from
// the machine's name and DomainName. 0, or -1 without that key.
int brvoLoadEnvironment();
// brvoLoadEnvironment, then MailboxDir and MailUserName into the buffers
// (kMtaConfigMax each). 0, or -1 on failure or a longer value.
int brvoGetConfig(char* mailboxDir, char* mailUserName);
// A name for a new file in dir that nothing has yet (kMtaFileNameMax; an
// empty name when it would be longer).
void brvoGenFileName(const char* dir, char* name);
// Clears or sets the echo of the standard input's terminal: nonzero when
// changed, 0 when the standard input is no terminal.
int MTA_EchoOff();
int MTA_EchoOn();
// Makes the process the service account named in the key
// "BrevantoMTAAccount" (which only the process's user may read): its
// "Password" is checked through PAM, then the groups, group and user ids
// are all changed, for the whole process. 0, or kMtaPriv*. Nothing logged.
int MTA_SetSystemPrivileges();
}

// The host name as brvoLoadEnvironment sets HostName: host without a final
// '.' and without a trailing "." + domain (any case), then "." + domain; host
// itself when domain is empty.
SString MtaQualifyHostName(SString host, const SString& domain);
// The PAM check of a user and password: 1 when both authentication and the
// account check pass.
int MtaPamLogin(const SString& user, const SString& password);
