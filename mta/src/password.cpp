#include "mta/password.h"

#include "mta/sysutil.h"

namespace {

// The two bytes around the password in the digested text; every program
// that writes or checks stored forms must use these.
constexpr char kFirstSeparator = '\x01';
constexpr char kSecondSeparator = '\x02';
constexpr int kSaltLength = 32;
constexpr int kRandomBytes = 10;

SString Digest(const SString& salt, const SString& password) {
  return MD5(salt + kFirstSeparator + password + kSecondSeparator + salt);
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

int PasswordLocked(const SString& stored) {
  const int n = stored.Length();
  if (n == 0) return 0;
  const char last = stored[n - 1];
  return last == ':' || (n > kMtaPasswordFormLength && last == '!') ? 1 : 0;
}

SString EncryptPassword(SString password) {
  if (!password.Defined()) password = "";
  SString material("");
  for (int i = 0; i < kRandomBytes; ++i) material += static_cast<char>(RandomInt(256));
  material += ProcessIdString();
  material += RFC822Date();
  const SString salt = MD5(material);
  return salt + Digest(salt, password);
}

int CheckPassword(SString password, SString stored) {
  if (!stored.Defined() || stored.Length() < kMtaPasswordFormLength || PasswordLocked(stored)) return 0;
  if (!password.Defined()) password = "";
  const SString salt = stored.Segment(0, kSaltLength);
  const SString digest = Digest(salt, password);
  // Every byte is looked at whatever the earlier ones were, so the time taken
  // tells nothing about how much of the digest matched.
  unsigned diff = 0;
  for (int i = 0; i < kSaltLength; ++i)
    diff |= static_cast<unsigned char>(digest[i]) ^ static_cast<unsigned char>(stored[kSaltLength + i]);
  return diff == 0 ? 1 : 0;
}

int IsStoredPassword(const SString& text) {
  if (!text.Defined()) return 0;
  const int n = text.Length();
  if (n != kMtaPasswordFormLength && n != kMtaPasswordFormLength + 1) return 0;
  for (int i = 0; i < kMtaPasswordFormLength; ++i)
    if (!IsLowerHex(text[i])) return 0;
  return n == kMtaPasswordFormLength || PasswordLocked(text) ? 1 : 0;
}
