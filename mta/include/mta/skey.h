// The server side of S/Key one-time passwords (RFC 1760) as plain C
// functions: look a user up in the keys file, form the challenge, verify a
// response and step the user's record down the chain.
//
// The keys file's path is a setting (MTA_SetSKeyFile, default
// "/etc/skeykeys"); the file is created 0600 and only ever rewritten whole
// through a rename. skeyverify re-reads the user's record and rewrites it
// under an exclusive lock on the file, so one password is accepted once
// even when processes race. A record whose count is 0 or less is refused.
// skeylookup and skeyverify block on that lock and on the file system.
#pragma once

#include <cstdio>

extern "C" {

struct SKeyState {
  std::FILE* keyFile;
  char line[256];
  char* loginName;
  int count;
  char* seed;
  char* key;
  long recordStart;
};

// The keys file's path (copied); null restores the default. Set it at
// start-up, before any lookup.
void MTA_SetSKeyFile(const char* path);
const char* MTA_SKeyFile();

int skeylookup(SKeyState* state, const char* name);
// Writes at most 300 bytes into out.
int skeychallenge(SKeyState* state, const char* name, char* out);
int skeyverify(SKeyState* state, char* response);
int keycrunch(char* out, const char* seed, const char* passphrase);
void f(char* x);
char* btoe(char* out, const char* key);
int etob(char* out, const char* text);
int atob8(char* out, const char* text);
int btoa8(char* out, const char* in);
char* put8(char* out, const char* s);
int hhtoi(char c);
void rip(char* text);
void backspace(char* text);
void sevenbit(char* text);
}
