// The plain C exports for the mail server's front ends: password and login
// checks with what a client sent. Logins of accounts marked "Use-Logon-PW"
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

extern "C" {
int brvoCheckPassword(const char* address, const char* password);
int brvoCheckLogin(const char* login, const char* password, const char* client, char* uid, char* mailbox);
int brvoLoadUser(const char* popName, const char* client, char* uid, char* mailbox);
}

// The PAM check of a user and password: 1 when both authentication and the
// account check pass.
int MtaPamLogin(const SString& user, const SString& password);
