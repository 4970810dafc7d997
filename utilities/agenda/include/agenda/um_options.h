// The agenda programs' option machinery: one static table of every option
// the agenda programs know (a program enables those its help text names),
// its handlers and parser, the message table the mains print, the file
// lists of -ls, the logging set-up of a program run, and the sources of the
// system operator's password.
//
// The table, its values and its date slots are process-wide statics without
// locking: one thread parses one command line (tests start again with
// um_OptionsReset). Values point into argv or at the table's own texts and
// live as long as those; no call hands out memory except um_FileListExpand
// (the caller destroys the list) and um_FileListBuild (freed with
// um_FileListFree). A list that -ls built belongs to the table until the
// caller takes it with um_OptionListGet. Nothing here blocks but the
// password prompt, which waits for the person at the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "agenda/status.h"
#include "base/mv_list.h"
#include "base/status.h"

struct um_Option;

// Recognises and consumes its option at argv[*index] (advancing *index over
// the values it takes): 0 taken, UM_NOT_MINE, an outcome (30, 31, 32) or a
// message number.
using um_OptionHandler = MV_Status (*)(const char* programName, const char* version, const char* usageText,
                                       const char* helpText, int argc, char** argv, um_Option* entry, int* index);

struct um_Option {
  const char* name;
  std::int32_t enabled;  // set by um_OptionsMark from the help text
  std::int32_t given;    // set by the handler that took the option
  char* text;            // value options and flags ("T" / "F")
  char** dates;          // date options: day, month, year and a closing "--"
  MV_ListHandle* list;   // the file list
  um_OptionHandler handler;
  MV_Status missingMessage;  // answered by value-or-code and date handlers
};

// The 16 options of every agenda program and then "-pwfile" and "-pwprompt",
// searched in this order.
inline constexpr int kUmOptionCount = 18;
extern um_Option um_OptionTable[kUmOptionCount];

// Offers argv[*index] to the enabled entries in table order (after marking
// them from helpText) and returns the first answer other than UM_NOT_MINE.
MV_Status um_OptionsParse(const char* programName, const char* version, const char* usageText,
                          const char* helpText, int argc, char** argv, int* index);
// Enables, for each word of helpText that begins with "-", the first entry
// whose name the word contains. UM_MSG_NO_MEMORY when the copy fails.
MV_Status um_OptionsMark(const char* helpText);

// The handlers.
MV_Status um_OptCheckedValue(const char* programName, const char* version, const char* usageText,
                             const char* helpText, int argc, char** argv, um_Option* entry, int* index);
MV_Status um_OptValue(const char* programName, const char* version, const char* usageText, const char* helpText,
                      int argc, char** argv, um_Option* entry, int* index);
MV_Status um_OptValueOrCode(const char* programName, const char* version, const char* usageText,
                            const char* helpText, int argc, char** argv, um_Option* entry, int* index);
MV_Status um_OptFlag(const char* programName, const char* version, const char* usageText, const char* helpText,
                     int argc, char** argv, um_Option* entry, int* index);
MV_Status um_OptDate(const char* programName, const char* version, const char* usageText, const char* helpText,
                     int argc, char** argv, um_Option* entry, int* index);
MV_Status um_OptFileList(const char* programName, const char* version, const char* usageText, const char* helpText,
                         int argc, char** argv, um_Option* entry, int* index);
MV_Status um_OptVersion(const char* programName, const char* version, const char* usageText, const char* helpText,
                        int argc, char** argv, um_Option* entry, int* index);
MV_Status um_OptHelp(const char* programName, const char* version, const char* usageText, const char* helpText,
                     int argc, char** argv, um_Option* entry, int* index);

// Each finds the first entry whose name contains `name`; UM_NOT_MINE when
// there is none. The value of a value option, "T" or "F" for whether the
// option was given, and the file list (null when none was built; the
// caller owns it from then on and the entry forgets it).
MV_Status um_OptionValueGet(const char* name, char** value);
MV_Status um_OptionFlagGet(const char* name, char** text);
MV_Status um_OptionListGet(const char* name, MV_ListHandle* list);
MV_Status um_OptionHandlerSet(const char* name, um_OptionHandler handler);

// Appends the option's four date words when it was given, else its first
// ("--"); UM_MSG_ARGV_TOO_SMALL when the count would reach capacity.
MV_Status um_DateOptionExpand(const char* name, int capacity, char** vector, int* count);

// Puts the table back as a program finds it at start (nothing enabled or
// given, default values, the handlers it starts with); destroys a file list that
// nobody took.
void um_OptionsReset();

// File lists of 260-character names. The patterns are the person's (host
// paths, relative to the working directory) with "*" and "?" wildcards;
// "*.*" matches every name. Directories and hidden (dot) files are left out;
// the names are bare, without the pattern's directory part.
// UM_MSG_PATTERN_FIRST when a pattern matches nothing or its directory cannot
// be read; on failure the list is destroyed.
inline constexpr std::uint32_t kUmFileNameSize = 260;
MV_Status um_FileListExpand(int patternCount, char** patterns, MV_ListHandle* list);
// A new null-terminated vector: programName, mode, then each name of the
// list; *count words. UM_MSG_NO_MEMORY (nothing left allocated).
MV_Status um_FileListBuild(const char* programName, const char* mode, MV_ListHandle list, int* count,
                           char*** vector);
void um_FileListFree(int count, char*** vector);

// Prints "%s: %s\n" with the program name and the message of `number` to
// standard error, "%s: internal error\n" for a number without a message.
void um_MessagePrint(MV_Status number, const char* programName);
// The message text of `number`, null when it has none.
const char* um_MessageText(MV_Status number);

// Logging of one program run into "/users/kalvor/log/" + the base name of
// argv[0] + ".log" at level 4, the client library's module logs registered
// and switched off. UM_BAD_ARGV without a program word, UM_NO_MEMORY, or
// the logging library's status.
MV_Status um_EnableLogging(int argc, char** argv);
MV_Status um_DisableLogging();

// The system operator's password: the first line of the -pwfile file (a
// host path) when that option was given, else asked on the terminal with
// echo off for -pwprompt, else `word` (the positional word; null is empty).
// 0, UM_MSG_PASSWORD_FILE or UM_MSG_PASSWORD_PROMPT. The text is never
// logged nor printed.
MV_Status um_SysOpPasswordGet(const char* word, std::string* password);
