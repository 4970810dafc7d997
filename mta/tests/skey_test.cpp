// S/Key one-time passwords.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/skey.h"

namespace {

std::string Hex8(const char* key) {
  // Eight bytes make 16 hexadecimal digits, plus the terminating null.
  char out[17];
  btoa8(out, key);
  return out;
}

std::string Words(const char* key) {
  char out[64];
  return btoe(out, key);
}

// The key after count steps of the chain from seed and pass phrase.
void Chain(char* key, const char* seed, const char* pass, int count) {
  // Inside a helper, ASSERT leaves only the helper and not the calling test. The crunched key is
  // step 0, and each f call replaces the key in place with the next step.
  ASSERT_EQ(keycrunch(key, seed, pass), 0);
  for (int i = 0; i < count; ++i) f(key);
}

// Gives each test its own keys file in a fresh temporary directory, so no test touches the real
// one or another test's entries.
class KeysFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char tmpl[] = "/tmp/mta-skey-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/skeykeys";
    // The path is held in a member, which keeps this pointer valid until TearDown has reset the
    // setting.
    MTA_SetSKeyFile(path_.c_str());
  }
  void TearDown() override {
    MTA_SetSKeyFile(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before any
  // lookup reads it. Earlier contents are replaced.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::string Read() {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
  std::string path_;
};

}  // namespace

// RFC 2289's MD4 vectors; that standard lower-cases the seed before hashing,
// which S/Key does not, so the seeds are given in lower case here.
TEST(SKey, StandardVectors) {
  struct Case {
    const char* pass;
    const char* seed;
    int count;
    const char* hex;
    const char* words;
  };
  const Case cases[] = {
      {"This is a test.", "test", 0, "d1854218ebbb0b51", "ROME MUG FRED SCAN LIVE LACE"},
      {"This is a test.", "test", 1, "63473ef01cd0b444", "CARD SAD MINI RYE COL KIN"},
      {"This is a test.", "test", 99, "c5e612776e6c237a", "NOTE OUT IBIS SINK NAVE MODE"},
      {"AbCdEfGhIjK", "alpha1", 0, "50076f47eb1ade4e", "AWAY SEN ROOK SALT LICE MAP"},
      {"AbCdEfGhIjK", "alpha1", 1, "65d20d1949b5f7ab", "CHEW GRIM WU HANG BUCK SAID"},
      {"AbCdEfGhIjK", "alpha1", 99, "d150c82cce6f62d1", "ROIL FREE COG HUNK WAIT COCA"},
      {"OTP's are good", "correct", 0, "849c79d4f6f55388", "FOOL STEM DONE TOOL BECK NILE"},
      {"OTP's are good", "correct", 1, "8c0992fb250847b1", "GIST AMOS MOOT AIDS FOOD SEEM"},
      {"OTP's are good", "correct", 99, "3f3bf4b4145fd74b", "TAG SLOW NOV MIN WOOL KENO"},
  };
  for (const Case& c : cases) {
    char key[8];
    Chain(key, c.seed, c.pass, c.count);
    EXPECT_EQ(Hex8(key), c.hex) << c.pass << " " << c.count;
    EXPECT_EQ(Words(key), c.words) << c.pass << " " << c.count;
    char back[8];
    // The words must decode to the same eight bytes, which checks both directions of the
    // conversion.
    EXPECT_EQ(etob(back, c.words), 1);
    EXPECT_EQ(std::memcmp(back, key, 8), 0);
  }
}

TEST(SKey, WordFormsAndHex) {
  char key[8];
  EXPECT_EQ(etob(key, "rome mug fred scan live lace"), 1);
  EXPECT_EQ(Hex8(key), "d1854218ebbb0b51");
  EXPECT_EQ(etob(key, "R0ME MUG FRED 5CAN 1IVE 1ACE"), 1);  // 0, 5 and 1 for O, S and L
  EXPECT_EQ(Hex8(key), "d1854218ebbb0b51");
  // Six words of 11 bits carry 66 bits: 64 for the key and 2 for a checksum. A change in only the
  // last two gives -2, while a wrong number of words or one longer than four letters gives -1 and
  // an unknown word gives 0.
  EXPECT_EQ(etob(key, "ROME MUG FRED SCAN LIVE KYLE"), -2);  // same key bits, other checksum
  EXPECT_EQ(etob(key, "ROME MUG FRED SCAN LIVE"), -1);
  EXPECT_EQ(etob(key, "ROME MUG FRED SCAN LIVE ZZZZ"), 0);
  EXPECT_EQ(etob(key, "ROMES MUG FRED SCAN LIVE LACE"), -1);
  // Blanks and letter case do not matter, but all 16 digits are needed; four of them give -1.
  EXPECT_EQ(atob8(key, "D185 4218 eBbB\t0B51"), 0);
  EXPECT_EQ(Hex8(key), "d1854218ebbb0b51");
  EXPECT_EQ(atob8(key, "D185"), -1);
  // Room for 16 digits, three spaces and the terminating null.
  char put[20];
  EXPECT_STREQ(put8(put, key), "D185 4218 EBBB 0B51");
  // The first backspace has nothing to erase and simply disappears; the second removes the "b".
  char text[] = "\bab\bc";
  backspace(text);
  EXPECT_STREQ(text, "ac");
  char line[] = "abc\r\ndef";
  rip(line);
  EXPECT_STREQ(line, "abc");
  // A seed and pass phrase of 64 bytes or more are hashed whole.
  char k1[8];
  char k2[8];
  // The two pass phrases differ only in byte 101, so cutting the input at 64 bytes would make the
  // keys equal.
  const std::string long_pass(100, 'p');
  keycrunch(k1, "seed", long_pass.c_str());
  keycrunch(k2, "seed", (long_pass + "q").c_str());
  EXPECT_NE(std::memcmp(k1, k2, 8), 0);
}

TEST_F(KeysFile, LookupChallengeAndVerifyOnce) {
  char key[8];
  // The file will hold step 99 and the user must answer with step 98. Hashing the answer once
  // gives the stored key, whereas going from the stored key back to the answer would mean
  // inverting the hash.
  Chain(key, "ke1234", "secret pass", 98);
  char stored[8];
  std::memcpy(stored, key, 8);
  f(stored);  // the last accepted key is one step further down the chain
  Write("# comment\nbobby 0099 ke1234 " + Hex8(stored) + "  Jan 05,1998 09:03:07\nbob short\n");
  SKeyState st{};
  EXPECT_EQ(skeylookup(&st, "bo"), 1);  // a prefix is not the name
  // After an unsuccessful lookup the file is still open in the state, and the caller has to close
  // it.
  std::fclose(st.keyFile);
  char challenge[300];
  ASSERT_EQ(skeychallenge(&st, "bobby", challenge), 0);
  // The challenge asks for one less than the stored count: 99 becomes 98.
  EXPECT_STREQ(challenge, "s/key 98 ke1234");
  char response[64];
  btoe(response, key);
  // The inode is noted before the update, because a replaced file can be told from one edited in
  // place only by comparing it.
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  EXPECT_EQ(skeyverify(&st, response), 0);
  struct stat renamed {};
  ASSERT_EQ(::stat(path_.c_str(), &renamed), 0);
  EXPECT_NE(renamed.st_ino, before.st_ino);  // a new file renamed into place
  const std::string after = Read();
  // The accepted key becomes the stored one and the count drops to 98, so the same answer cannot
  // match again.
  EXPECT_NE(after.find("bobby 0098 ke1234           " + Hex8(key) + " "), std::string::npos) << after;
  EXPECT_NE(after.find("# comment\n"), std::string::npos);
  struct stat sb {};
  ASSERT_EQ(::stat(path_.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // The same password a second time is wrong.
  ASSERT_EQ(skeylookup(&st, "bobby"), 0);
  // The response is written afresh so that the second attempt sends the same text, whatever the
  // first call did to the buffer.
  btoe(response, key);
  EXPECT_EQ(skeyverify(&st, response), 1);
  // The next one, in hexadecimal, is right.
  char next[8];
  // Step 97 hashes to step 98, which the first login stored. Each verification is preceded by a
  // new lookup, so it works from the current entry.
  Chain(next, "ke1234", "secret pass", 97);
  ASSERT_EQ(skeylookup(&st, "bobby"), 0);
  char hex[17];
  btoa8(hex, next);
  EXPECT_EQ(skeyverify(&st, hex), 0);
  ASSERT_EQ(skeylookup(&st, "bobby"), 0);
  // No response at all gives -1, distinct from the 1 for a wrong password.
  EXPECT_EQ(skeyverify(&st, nullptr), -1);
}

TEST_F(KeysFile, AMissingFileIsCreatedPrivateAndAnExhaustedChainRefused) {
  SKeyState st{};
  // A lookup in a missing file creates it and returns 1, the same result as for an unknown user.
  EXPECT_EQ(skeylookup(&st, "nobody"), 1);
  std::fclose(st.keyFile);
  struct stat sb {};
  ASSERT_EQ(::stat(path_.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(sb.st_size, 0);

  char key[8];
  Chain(key, "s1", "pw", 0);
  char stored[8];
  std::memcpy(stored, key, 8);
  // The stored key does fit the answer used below, so only the count of 0 can cause the refusal.
  f(stored);
  Write("zero 0000 s1 " + Hex8(stored) + "\n");
  char challenge[300];
  EXPECT_EQ(skeychallenge(&st, "zero", challenge), -1);
  ASSERT_EQ(skeylookup(&st, "zero"), 0);
  char hex[17];
  btoa8(hex, key);
  EXPECT_EQ(skeyverify(&st, hex), -1);
}

// Processes racing with the same password: exactly one is let in.
TEST_F(KeysFile, OnePasswordIsAcceptedOnceAcrossProcesses) {
  char key[8];
  Chain(key, "race", "pw", 50);
  char stored[8];
  std::memcpy(stored, key, 8);
  f(stored);
  Write("racer 0051 race " + Hex8(stored) + "\n");
  char hex[17];
  btoa8(hex, key);
  constexpr int kRacers = 8;
  // The pipe serves as a starting gate. Nothing is written to it: a read returns only at end of
  // file, once every write end is closed. Each child therefore closes its own copy first, or it
  // would block forever.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pids[kRacers];
  for (int i = 0; i < kRacers; ++i) {
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      ::close(ready[1]);
      SKeyState st{};
      // Code 3 marks a failed lookup, so it cannot be mistaken for a refused password, which exits
      // with 1. _exit ends the child without running the parent's exit handlers or flushing its
      // inherited output buffers.
      if (skeylookup(&st, "racer") != 0) ::_exit(3);
      char go = 0;
      (void)::read(ready[0], &go, 1);  // all looked up before anyone verifies
      char response[17];
      // sizeof covers all 17 bytes, so the terminating null is copied too.
      std::memcpy(response, hex, sizeof response);
      ::_exit(skeyverify(&st, response) == 0 ? 0 : 1);
    }
  }
  ::close(ready[0]);
  ::usleep(100000);
  ::close(ready[1]);
  int accepted = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A racer that never got past the lookup would make the count below look right for the wrong
    // reason.
    EXPECT_NE(WEXITSTATUS(status), 3);
    if (WEXITSTATUS(status) == 0) ++accepted;
  }
  EXPECT_EQ(accepted, 1);
  // The count fell from 51 to 50, one step for the single accepted login.
  EXPECT_NE(Read().find("racer 0050 race"), std::string::npos);
}
