// S/Key one-time passwords: the keys file, the chain step and the six-word
// form.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <md4.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mta/skey.h"
#include "skey_words.h"

namespace {

constexpr const char* kDefaultKeysFile = "/etc/skeykeys";
constexpr mode_t kKeysMode = 0600;
// Six words carry 66 bits, the 64 of the key and a 2-bit checksum.
constexpr int kWordBits = 11;
constexpr int kEtobLook = 36;
constexpr int kDateText = 27;

std::string& KeysPath() {
  static std::string path = kDefaultKeysFile;
  return path;
}

void Fold(const std::uint8_t digest[MD4_DIGEST_LENGTH], char* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(digest[i] ^ digest[i + 8]);
}

// The 2-bit checksum of a key: its thirty-two 2-bit groups summed mod 4.
unsigned Checksum(const unsigned char* key) {
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i) {
    for (int s = 0; s < 8; s += 2) sum += (key[i] >> s) & 3;
  }
  return sum & 3;
}

// length bits of buf (9 bytes: key and checksum byte) from bit start, most
// significant first.
unsigned Extract(const unsigned char* buf, int start, int length) {
  unsigned v = 0;
  for (int i = 0; i < length; ++i) {
    const int bit = start + i;
    v = (v << 1) | ((buf[bit / 8] >> (7 - bit % 8)) & 1);
  }
  return v;
}

// Sets bits and does not clear them, so the target bits must start out zero, as etob's buffer
// does.
void Insert(unsigned char* buf, unsigned value, int start, int length) {
  for (int i = 0; i < length; ++i) {
    const int bit = start + i;
    const unsigned b = (value >> (length - 1 - i)) & 1;
    if (b != 0) buf[bit / 8] = static_cast<unsigned char>(buf[bit / 8] | (1u << (7 - bit % 8)));
  }
}

// Binary search in one of two runs of the table: words of up to three letters come first, longer
// ones start at kSKeyShortWords. Each run must be sorted in strcmp order, and the word must
// already be in upper case, which etob sees to.
int WordIndex(const char* w) {
  const std::size_t len = std::strlen(w);
  int lo = len <= 3 ? 0 : kSKeyShortWords;
  int hi = len <= 3 ? kSKeyShortWords - 1 : kSKeyWordCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = std::strcmp(w, kSKeyWords[mid]);
    if (c == 0) return mid;
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

// Cuts a record into its fields in place; 0 when it has fewer than four.
int ParseRecord(char* line, char** name, int* count, char** seed, char** key) {
  // The fields point into line, so it must outlive them. Text after the fourth field, such as the
  // date skeyverify writes, is ignored.
  char* fields[4];
  char* save = nullptr;
  int n = 0;
  for (char* t = strtok_r(line, " \t", &save); t != nullptr && n < 4; t = strtok_r(nullptr, " \t", &save)) {
    fields[n++] = t;
  }
  if (n < 4) return 0;
  *name = fields[0];
  *count = std::atoi(fields[1]);
  *seed = fields[2];
  *key = fields[3];
  return 1;
}

// Reads one line of at most size - 1 bytes; a longer line is read to its
// end and reported as unusable (0 with *overlong set). -1 at the end.
int ReadRecordLine(std::FILE* fp, char* buf, int size, bool* overlong) {
  *overlong = false;
  if (std::fgets(buf, size, fp) == nullptr) return -1;
  const std::size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] != '\n' && !std::feof(fp)) {
    int c = 0;
    while ((c = std::fgetc(fp)) != EOF && c != '\n') {
    }
    *overlong = true;
  }
  return 1;
}

// Opens the keys file locked exclusively, making sure the lock is on the file
// that the path names now (a writer may have renamed a new one into place
// while we waited). -1 on failure.
int OpenLocked() {
  for (;;) {
    const int fd = ::open(KeysPath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = 0;
    while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held {};
    struct stat named {};
    if (r == 0 && ::fstat(fd, &held) == 0 && ::stat(KeysPath().c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      return fd;
    }
    (void)::close(fd);
    if (r != 0) return -1;
  }
}

bool ReadAll(int fd, std::string& out) {
  char b[4096];
  for (;;) {
    const ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(b, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the new contents beside the keys file and renames them into place.
bool Replace(const std::string& contents) {
  // The caller holds the lock from OpenLocked, so that updates do not overwrite one another. The
  // data is synced before the rename, so a crash leaves the path naming either the old file or the
  // complete new one.
  const std::string& path = KeysPath();
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, kKeysMode) == 0 && WriteAll(fd, contents) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    // The rename is a change to the directory, so that is synced as well; a failure here does not
    // undo the update. For /etc/skeykeys the directory is /etc, for a path without a slash it is
    // the current one.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)::fsync(dfd);
      (void)::close(dfd);
    }
    return true;
  }
  (void)::unlink(temp.c_str());
  return false;
}

void CloseState(SKeyState* state) {
  if (state->keyFile != nullptr) std::fclose(state->keyFile);
  state->keyFile = nullptr;
}

}  // namespace

extern "C" {

void MTA_SetSKeyFile(const char* path) { KeysPath() = path != nullptr ? path : kDefaultKeysFile; }
const char* MTA_SKeyFile() { return KeysPath().c_str(); }

// Returns 0 when the name is found, 1 when it is not and -1 when the file cannot be opened. With 0
// or 1 the file stays open in state->keyFile for the caller to close. The name, seed and key point
// into state->line and last as long as that buffer is left alone.
int skeylookup(SKeyState* state, const char* name) {
  state->keyFile = nullptr;
  const int fd = ::open(KeysPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kKeysMode);
  if (fd < 0) return -1;
  std::FILE* fp = ::fdopen(fd, "r+");
  if (fp == nullptr) {
    (void)::close(fd);
    return -1;
  }
  state->keyFile = fp;
  for (;;) {
    const long start = std::ftell(fp);
    bool overlong = false;
    if (ReadRecordLine(fp, state->line, sizeof state->line, &overlong) < 0) return 1;
    if (overlong || state->line[0] == '#') continue;
    rip(state->line);
    char* n = nullptr;
    char* seed = nullptr;
    char* key = nullptr;
    int count = 0;
    if (!ParseRecord(state->line, &n, &count, &seed, &key)) continue;
    if (name != nullptr && std::strcmp(n, name) == 0) {
      state->loginName = n;
      state->count = count;
      state->seed = seed;
      state->key = key;
      state->recordStart = start;
      std::fseek(fp, start, SEEK_SET);
      return 0;
    }
  }
}

int skeychallenge(SKeyState* state, const char* name, char* out) {
  const int r = skeylookup(state, name);
  if (r < 0) return -1;
  if (r == 1 || state->count <= 0) {
    // An exhausted chain has no next password to ask for.
    CloseState(state);
    return -1;
  }
  // The stored key is one hash step beyond the password asked for, so a record with count 99
  // produces a challenge for 98. The caller's buffer must hold 300 bytes, and the file stays open
  // until skeyverify closes it.
  std::snprintf(out, 300, "s/key %d %s", state->count - 1, state->seed);
  return 0;
}

// Hashes the response once and compares it with the stored key. Returns 0 when it matches and the
// record has been moved on, 1 when it does not match, and -1 for an unreadable response, a missing
// or exhausted record, or a file error. The state must come from a successful lookup or challenge.
int skeyverify(SKeyState* state, char* response) {
  char date[kDateText];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(date, sizeof date, " %b %d,%Y %T", &tm);
  // Our own copy of the name: the record is read again under the lock.
  const std::string name = state->loginName != nullptr ? state->loginName : "";
  CloseState(state);
  if (response == nullptr) return -1;
  rip(response);
  char key[8];
  // Six words are tried first, then sixteen hex digits. etob cuts up a copy, so atob8 still sees
  // the whole response.
  if (etob(key, response) != 1 && atob8(key, response) != 0) return -1;
  char check[8];
  std::memcpy(check, key, sizeof key);
  f(check);

  const int fd = OpenLocked();
  if (fd < 0) return -1;
  std::string contents;
  int result = -1;
  // The record is read again under the lock, so of two logins with the same response the second
  // meets the key the first one stored and gets 1.
  if (ReadAll(fd, contents)) {
    std::size_t pos = 0;
    while (pos < contents.size()) {
      std::size_t end = contents.find('\n', pos);
      end = end == std::string::npos ? contents.size() : end + 1;
      std::string raw = contents.substr(pos, end - pos);
      if (raw.size() < sizeof state->line && raw[0] != '#') {
        char line[sizeof state->line];
        std::memcpy(line, raw.c_str(), raw.size() + 1);
        rip(line);
        char* n = nullptr;
        char* seed = nullptr;
        char* stored = nullptr;
        int count = 0;
        if (ParseRecord(line, &n, &count, &seed, &stored) && name == n) {
          char storedKey[8];
          if (count <= 0 || atob8(storedKey, stored) != 0) {
            result = -1;
          } else if (std::memcmp(check, storedKey, sizeof check) != 0) {
            result = 1;
          } else {
            char hex[17];
            btoa8(hex, key);
            char record[sizeof state->line + 64];
            // The accepted response becomes the stored key and the count drops by one, so 99 is
            // written as 0098. The next login must then supply the password one step earlier in
            // the chain.
            std::snprintf(record, sizeof record, "%s %04d %-16s %s %-21s\n", n, count - 1, seed, hex, date);
            contents.replace(pos, end - pos, record);
            result = Replace(contents) ? 0 : -1;
          }
          break;
        }
      }
      pos = end;
    }
  }
  (void)::close(fd);  // releases the lock
  return result;
}

int keycrunch(char* out, const char* seed, const char* passphrase) {
  const std::size_t a = std::strlen(seed);
  const std::size_t b = std::strlen(passphrase);
  char* buf = static_cast<char*>(std::malloc(a + b + 1));
  if (buf == nullptr) return -1;
  std::memcpy(buf, seed, a);
  // The terminating zero is copied because sevenbit stops at it, but the digest covers just the a
  // + b bytes of text.
  std::memcpy(buf + a, passphrase, b + 1);
  sevenbit(buf);
  MD4_CTX ctx;
  MD4Init(&ctx);
  MD4Update(&ctx, reinterpret_cast<const std::uint8_t*>(buf), a + b);
  std::uint8_t digest[MD4_DIGEST_LENGTH];
  MD4Final(digest, &ctx);
  std::free(buf);
  Fold(digest, out);
  return 0;
}

// One step of the chain, done in place: the 8-byte key is hashed with MD4 and the 16-byte digest
// is folded back to 8 bytes.
void f(char* x) {
  MD4_CTX ctx;
  MD4Init(&ctx);
  MD4Update(&ctx, reinterpret_cast<const std::uint8_t*>(x), 8);
  std::uint8_t digest[MD4_DIGEST_LENGTH];
  MD4Final(digest, &ctx);
  Fold(digest, x);
}

char* btoe(char* out, const char* key) {
  unsigned char buf[9];
  std::memcpy(buf, key, 8);
  // The checksum moves to the top two bits of the ninth byte, so it directly follows the key as
  // bits 64 and 65 and ends up in the sixth word.
  buf[8] = static_cast<unsigned char>(Checksum(buf) << 6);
  out[0] = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) std::strcat(out, " ");
    std::strcat(out, kSKeyWords[Extract(buf, i * kWordBits, kWordBits)]);
  }
  return out;
}

// Returns 1 for a good phrase, 0 for an unknown word, -1 for missing or overlong words and -2 when
// the checksum disagrees. out is written in the first case alone.
int etob(char* out, const char* text) {
  if (text == nullptr) return -1;
  char input[kEtobLook + 1];
  std::strncpy(input, text, kEtobLook);
  input[kEtobLook] = 0;
  unsigned char buf[9] = {0};
  char* save = nullptr;
  int words = 0;
  for (char* w = strtok_r(input, " ", &save); w != nullptr && words < 6; w = strtok_r(nullptr, " ", &save)) {
    if (std::strlen(w) > 4) return -1;
    for (char* p = w; *p != 0 && (static_cast<unsigned char>(*p) & 0x80) == 0; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
      // Digits easily mistaken for letters are read as those letters: 1 as L, 0 as O and 5 as S.
      if (*p == '1') *p = 'L';
      if (*p == '0') *p = 'O';
      if (*p == '5') *p = 'S';
    }
    const int idx = WordIndex(w);
    if (idx < 0) return 0;
    Insert(buf, static_cast<unsigned>(idx), words * kWordBits, kWordBits);
    ++words;
  }
  if (words < 6) return -1;
  if (Extract(buf, 64, 2) != Checksum(buf)) return -2;
  std::memcpy(out, buf, 8);
  return 1;
}

int atob8(char* out, const char* text) {
  if (out == nullptr || text == nullptr) return -1;
  unsigned char bytes[8] = {0};
  int digits = 0;
  // Blanks between digits are skipped. Text that ends early fails because hhtoi refuses the
  // terminating zero, and anything after the sixteenth digit is not looked at.
  for (const char* p = text; digits < 16; ++p) {
    if (*p == ' ' || *p == '\t') continue;
    const int v = hhtoi(*p);
    if (v < 0) return -1;
    bytes[digits / 2] = static_cast<unsigned char>(bytes[digits / 2] << 4 | v);
    ++digits;
  }
  std::memcpy(out, bytes, 8);
  return 0;
}

int btoa8(char* out, const char* in) {
  if (out == nullptr || in == nullptr) return -1;
  // Each call writes two digits and a zero that the next pair overwrites, so out needs 17 bytes.
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", static_cast<unsigned char>(in[i]));
  return 0;
}

char* put8(char* out, const char* s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  std::snprintf(out, 20, "%02X%02X %02X%02X %02X%02X %02X%02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
  return out;
}

int hhtoi(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void rip(char* text) {
  if (text == nullptr) return;
  char* cr = std::strchr(text, '\r');
  if (cr != nullptr) *cr = 0;
  char* lf = std::strchr(text, '\n');
  if (lf != nullptr) *lf = 0;
}

void backspace(char* text) {
  if (text == nullptr) return;
  char* out = text;
  for (char* p = text; *p != 0; ++p) {
    if (*p == '\b') {
      // A backspace at the start has nothing to erase and is just dropped; "ab\bc" becomes "ac".
      if (out > text) --out;
      continue;
    }
    *out++ = *p;
  }
  *out = 0;
}

void sevenbit(char* text) {
  if (text == nullptr) return;
  for (char* p = text; *p != 0; ++p) *p = static_cast<char>(*p & 0x7f);
}
}
