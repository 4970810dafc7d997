// Account passwords in their stored form: a 32-digit salt and the 32-digit
// MD5 digest of salt, password and salt again, all lower-case hexadecimal,
// optionally followed by a lock mark (':' or '!'). Nothing is logged and
// nothing keeps state.
#pragma once

#include "mta/sstring.h"

// Length of the stored form without its lock mark.
constexpr int kMtaPasswordFormLength = 64;

SString EncryptPassword(SString password);
// 1 when the password matches the stored form; 0 for an empty, short or
// locked form. The digests are compared in constant time.
int CheckPassword(SString password, SString stored);
// 1 when the stored form carries a lock mark.
int PasswordLocked(const SString& stored);
// 1 when text is a stored form: 64 lower-case hexadecimal digits, with or
// without one lock mark; never a clear-text password.
int IsStoredPassword(const SString& text);
