// The library's door to the clock, the file system, the environment and a
// few encodings. Plain functions over SString and SStringList; results are
// 1/0, -1 for a failed size or age, or an undefined string or list where
// nothing could be read. Nothing is logged. LockFile with the wait flag and
// the file reads block on the file system; nothing else keeps state but the
// environment and the current directory, which are the process's.
#pragma once

#include <cstdint>

#include "mta/sstring.h"

// A file handle of LockFile; MTA_INVALID_HANDLE stands for failure.
using MTA_HANDLE = void*;
extern const MTA_HANDLE MTA_INVALID_HANDLE;

// Lock flags of LockFile.
constexpr int kMtaLockWait = 1;
constexpr int kMtaLockShared = 2;

SString RFC822Date();
SString MessageIdDate();
SString LogFileDate();
long DaysSince1970();
// Seconds since 1970 for a date in the form RFC822Date writes, or 0.
long ParseRFC822Date(const SString& text);
// The zone part of RFC822Date for an offset east of UTC in seconds.
SString RFC822Zone(long secondsEast);

int FileExists(const SString& path);
int IsRegular(const SString& path);
int IsDirectory(const SString& path);
int IsReadable(const SString& path);
int IsWriteable(const SString& path);
int IsExecutable(const SString& path);

SString RealPath(const SString& path);
SString BaseName(const SString& path, const SString& suffix = SString(""));
SStringList BaseName(const SStringList& paths, const SString& suffix = SString(""));
SStringList ReadDir(const SString& dir);
int MakeDir(const SString& path, unsigned long mode = 0750);
int RemoveDir(const SString& path);
int Chdir(const SString& path);

int RemoveFile(const SString& path);
int Rename(const SString& from, const SString& to);
int LinkFile(const SString& from, const SString& to);
long FileSize(const SString& path);
double FileAge(const SString& path);
double FreeDiskSpace(const SString& path);
// The whole file; undefined when it cannot be read, is in use, or is larger
// than a string may be.
SString MapFileRead(const SString& path);
int MapFileWrite(const SString& path, const SString& data);
MTA_HANDLE LockFile(MTA_HANDLE handle, int flags, int offset, int length);
MTA_HANDLE LockFile(const SString& path, int flags, int offset, int length);
int UnlockFile(MTA_HANDLE handle, int offset, int length);
int CloseFile(MTA_HANDLE handle);

SString EncodeBase64(const SString& data);
SString DecodeBase64(const SString& text);
SString Hex(const SString& data);
SString MD5(const SString& text);

SString GetEnv(const char* name);
SString GetEnv(const SString& name);
void PutEnv(const SString& name, const SString& value);
SString ProcessIdString();
// A uniformly drawn number in 0 to n - 1 from the system's random source
// (0 for n <= 1).
int RandomInt(int n);
// count random bytes from the system's random source; 0 when it fails.
int MtaRandomBytes(void* out, std::size_t count);
