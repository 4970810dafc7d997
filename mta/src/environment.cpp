// The configuration exports: the server's settings into the environment,
// unique file names, console echo, and the switch to the service account.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include "mta/dbfile.h"
#include "mta/login.h"
#include "mta/sysutil.h"

namespace {

// Each name serves both as the key in the configuration table and as the environment variable.
// HostName is not among them because it is computed.
constexpr const char* kConfigNames[] = {"Kestrune",   "ProgramDir",   "DomainName",
                                        "MailboxDir", "MailUserName", "NewUserForms"};
constexpr int kHostNameMax = 108;
constexpr int kLetters = 26;
constexpr int kRegistryTextMax = 512;
constexpr int kPasswordKeyMax = 255;
constexpr long kGenFileNameWaitNanos = 1000000;

// Never truncates: the value and its terminator must fit in room, so a room of 4 takes three
// characters. Otherwise it returns 0 and leaves the buffer untouched.
int CopyOut(const SString& value, char* buffer, int room) {
  if (buffer == nullptr || value.Length() >= room) return 0;
  std::memcpy(buffer, static_cast<const char*>(value), static_cast<std::size_t>(value.Length()));
  buffer[value.Length()] = '\0';
  return 1;
}

bool EndsWithNoCase(const SString& text, const SString& tail) {
  if (tail.Length() > text.Length()) return false;
  const int at = text.Length() - tail.Length();
  for (int i = 0; i < tail.Length(); ++i) {
    const auto a = static_cast<unsigned char>(text[at + i]);
    const auto b = static_cast<unsigned char>(tail[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// Reads the current mode first so that only the echo flag changes. Returns 0 when standard input
// is not a terminal.
int SetEcho(bool on) {
  termios mode{};
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) return 0;
  if (on) mode.c_lflag |= ECHO;
  else mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0 ? 1 : 0;
}

// Becomes user (groups first, then the group, then the user, each for real,
// effective and saved ids). 1 when the process is that user afterwards.
int BecomeUser(const passwd& user) {
  // The groups must come first, since giving up root's user id also gives up the right to change
  // them.
  if (::initgroups(user.pw_name, user.pw_gid) != 0) return 0;
  if (::setresgid(user.pw_gid, user.pw_gid, user.pw_gid) != 0) return 0;
  if (::setresuid(user.pw_uid, user.pw_uid, user.pw_uid) != 0) return 0;
  uid_t r = 0, e = 0, s = 0;
  return ::getresuid(&r, &e, &s) == 0 && r == user.pw_uid && e == user.pw_uid && s == user.pw_uid ? 1 : 0;
}

}  // namespace

// Strips a trailing dot and an existing domain before adding the domain, so it is not doubled:
// "mx.dom." with domain "dom" becomes "mx" and then "mx.dom". An empty domain returns the host
// unchanged.
SString MtaQualifyHostName(SString host, const SString& domain) {
  if (domain.Length() == 0) return host;
  if (host.Length() > 0 && host[-1] == '.') host = host.Segment(0, host.Length() - 1);
  // Compared as text: the domain is never made into a pattern.
  const SString tail = SString(".") + domain;
  if (EndsWithNoCase(host, tail)) host = host.Segment(0, host.Length() - tail.Length());
  return host + "." + domain;
}

extern "C" int brvoLoadEnvironment() {
  Sdbfile db;
  if (!db.Open(SString("Dispatch"), 0) || !db.Open(SString("/Config"), 0)) return -1;
  for (const char* name : kConfigNames) PutEnv(SString(name), ItemOrEmpty(db.Get(SString(name))));
  (void)db.Open(SString("/"), 0);
  // The zeroed extra byte keeps the name terminated even if gethostname cuts it off.
  char host[kHostNameMax + 1] = {};
  // Reads DomainName back from the environment, so it has to follow the loop that exports it.
  PutEnv(SString("HostName"),
         MtaQualifyHostName(::gethostname(host, kHostNameMax) == 0 ? SString(host) : SString("localhost"),
                            GetEnv("DomainName")));
  return 0;
}

// Both buffers must hold kMtaConfigMax bytes. The user name is copied first, so it may already be
// filled in when a mailbox path that is too long makes the call return -1.
extern "C" int brvoGetConfig(char* mailboxDir, char* mailUserName) {
  if (mailboxDir == nullptr || mailUserName == nullptr) return -1;
  if (brvoLoadEnvironment() != 0) return -1;
  if (!CopyOut(GetEnv("MailUserName"), mailUserName, kMtaConfigMax)) return -1;
  return CopyOut(GetEnv("MailboxDir"), mailboxDir, kMtaConfigMax) ? 0 : -1;
}

// The buffer must hold kMtaFileNameMax bytes. An empty name on return means that the candidate did
// not fit; the file itself is not created here.
extern "C" void brvoGenFileName(const char* dir, char* name) {
  if (name == nullptr) return;
  name[0] = '\0';
  const SString base(dir != nullptr ? dir : "");
  // A name in the directory given; with none given, in the current one.
  const bool separate = base.Length() > 0 && base[-1] != '/' && base[-1] != '\\';
  for (;;) {
    const SString date = MessageIdDate();
    const SString pid = ProcessIdString();
    // Writes n as three base-26 letters: 27 gives ABB. That allows 17576 names for one date and
    // process.
    for (int n = 0; n < kLetters * kLetters * kLetters; ++n) {
      SString candidate = base + (separate ? "/" : "") + date + ".";
      candidate += static_cast<char>('A' + n / (kLetters * kLetters));
      candidate += static_cast<char>('A' + (n / kLetters) % kLetters);
      candidate += static_cast<char>('A' + n % kLetters);
      candidate += pid + ".local";
      if (FileExists(candidate)) continue;
      if (!CopyOut(candidate, name, kMtaFileNameMax)) name[0] = '\0';
      return;
    }
    // With all the letters taken, a pause of one millisecond lets the date part move on before the
    // next round.
    const timespec wait{0, kGenFileNameWaitNanos};
    (void)::nanosleep(&wait, nullptr);
  }
}

extern "C" int MTA_EchoOff() { return SetEcho(false); }
extern "C" int MTA_EchoOn() { return SetEcho(true); }

// Reads the account and its scrambled password, checks them through PAM and then becomes that user
// for good. Returns 0 on success, or the kMtaPriv code of the step that failed.
extern "C" int MTA_SetSystemPrivileges() {
  Sdbfile db;
  // The key holds a password and the key that unscrambles it.
  if (!db.Open(SString("BrevantoMTAAccount"), 0) || !db.IsPrivate()) return kMtaPrivKeyUnopened;
  const SStringList names = db.Get(SString("AccountName"));
  const SString account = ItemOrEmpty(names);
  if (!names.Defined() || account.Length() == 0 || account.Length() > kRegistryTextMax)
    return kMtaPrivNoAccountName;
  // This account means staying as the process is, so neither a password nor root is needed.
  if (account == "system") return 0;
  const SStringList passwords = db.Get(SString("Password"));
  SString scrambled = ItemOrEmpty(passwords);
  if (!passwords.Defined() || scrambled.Length() == 0 || scrambled.Length() > kRegistryTextMax)
    return kMtaPrivNoPassword;
  // The default holds only when no PasswordKey is stored. One that is present must be a whole
  // decimal number from 0 to 255, the range of one byte; "12x" or an empty value is refused and
  // does not fall back.
  int key = kMtaDefaultPasswordKey;
  const SStringList keys = db.Get(SString("PasswordKey"));
  if (keys.Defined()) {
    const SString text = ItemOrEmpty(keys);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (text.Length() == 0 || *end != '\0' || errno != 0 || v < 0 || v > kPasswordKeyMax)
      return kMtaPrivNoPassword;
    key = static_cast<int>(v);
  }
  // Every byte but the last, which marks the end.
  std::vector<char> clear(static_cast<std::size_t>(scrambled.Length()));
  for (int i = 0; i + 1 < scrambled.Length(); ++i)
    clear[static_cast<std::size_t>(i)] = static_cast<char>(scrambled[i] ^ key);
  const SString password(clear.data(), scrambled.Length() - 1);
  std::memset(clear.data(), 0, clear.size());

  // Changing the user and groups is root's.
  if (::geteuid() != 0) return kMtaPrivNotEnabled;
  if (!MtaPamLogin(account, password)) return kMtaPrivLogonFailed;
  // The strings in entry point into this buffer, so it has to live until BecomeUser has used the
  // name.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* user = nullptr;
  // An unknown account is not an error to getpwnam_r: it returns 0 and leaves user null, hence
  // both tests.
  if (::getpwnam_r(account, &entry, buffer.data(), buffer.size(), &user) != 0 || user == nullptr)
    return kMtaPrivLogonFailed;
  return BecomeUser(*user) ? 0 : kMtaPrivSwitchFailed;
}
