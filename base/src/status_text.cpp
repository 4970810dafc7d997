/*
 * Pairs status codes with a name and a sentence, and turns a code into one line of text.
 * MV_StatusDescribe runs MV_StatusTextFind over the tables its caller passes, in the order given;
 * the table here takes part only when the caller includes the span from MV_BaseStatusTexts.
 * Nothing here changes at run time, so no call has to come before another.
 */
#include "base/status_text.h"

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"

namespace {

// The table lives for the whole run, so spans over it and pointers to its rows stay valid.
constexpr MV_StatusText kTexts[] = {
    MV_STATUS_TEXT(LOG_NOT_ENABLED, "logging has not been started"),
    MV_STATUS_TEXT(LOG_ALREADY_ENABLED, "logging has been started already"),
    MV_STATUS_TEXT(LOG_BAD_ERRLOGID, "the log id is not one of the program's"),
    MV_STATUS_TEXT(LOG_DUPLICATE_ERRLOGID, "the program's table names a log id twice"),
    MV_STATUS_TEXT(LOG_NOMEM, "out of memory for logging"),
    MV_STATUS_TEXT(LOG_MISSING_FILENAME, "no log file was named"),
    MV_STATUS_TEXT(LOG_NOT_BOOLEAN, "a logging switch is neither on nor off"),
    MV_STATUS_TEXT(PROFILE_OPEN_FAILED, "the initialisation file cannot be opened"),
    MV_STATUS_TEXT(PROFILE_NO_SECTION, "the initialisation file has no such section"),
    MV_STATUS_TEXT(PROFILE_NO_KEY, "the section has no such key"),
    MV_STATUS_TEXT(PROFILE_NEGATIVE, "the value is negative"),
    MV_STATUS_TEXT(PROFILE_NOT_NUMBER, "the value is not a number"),
    MV_STATUS_TEXT(PROFILE_RANGE, "the value is out of range"),
    MV_STATUS_TEXT(PROFILE_NOT_BOOLEAN, "the value is neither true nor false"),
    MV_STATUS_TEXT(PROFILE_END_OF_SECTION, "the section has no more keys"),
    MV_STATUS_TEXT(PROFILE_QUOTE, "a quoted value is not closed"),
    MV_STATUS_TEXT(PROFILE_WRITE_FAILED, "the initialisation file cannot be written"),
    MV_STATUS_TEXT(PROFILE_SYNTAX, "a line of the initialisation file is malformed"),
    MV_STATUS_TEXT(PROFILE_BAD_ELEMENT, "no list was given, or an element of it is malformed"),
    MV_STATUS_TEXT(PROFILE_NO_FILENAME, "no initialisation file was named"),
    MV_STATUS_TEXT(PROFILE_NO_SECTIONNAME, "no section was named"),
    MV_STATUS_TEXT(PROFILE_SECTION_EXISTS, "the section exists already"),
    MV_STATUS_TEXT(PROFILE_DUPLICATE_KEY, "the section holds the key twice"),
    MV_STATUS_TEXT(PROFILE_SEEK_FAILED, "the initialisation file cannot be read at its place"),
    MV_STATUS_TEXT(NT_SYS_PATH_NOT_FOUND, "the directory cannot be found or entered"),
    MV_STATUS_TEXT(NT_SYS_ACCESS_DENIED, "the directory cannot be made"),
    MV_STATUS_TEXT(NT_SYS_NO_INSTALL_DIR, "the registry has no \"Install Directory\" value"),
    MV_STATUS_TEXT(NT_SYS_NO_INSTALL_DRIVE, "the installation directory is not an existing absolute directory"),
};

}  // namespace

std::span<const MV_StatusText> MV_BaseStatusTexts() { return kTexts; }

// Scans from the front, so the first row wins if a status is listed twice. The result points into
// the caller's table and is good only as long as that table's rows are; it is null when no row
// matches.
const MV_StatusText* MV_StatusTextFind(std::span<const MV_StatusText> table, MV_Status st) {
  for (const MV_StatusText& row : table)
    if (row.status == st) return &row;
  return nullptr;
}

// The first table that knows the status supplies the words, so an earlier table takes precedence
// over a later one.
std::string MV_StatusDescribe(MV_Status st, std::initializer_list<std::span<const MV_StatusText>> tables) {
  // The number is written first and stays when no table has a row: an unlisted 5 comes out as
  // "status 5", and an empty list of tables gives the same form.
  std::string text = "status " + std::to_string(st);
  for (std::span<const MV_StatusText> table : tables) {
    if (const MV_StatusText* row = MV_StatusTextFind(table, st)) {
      text = text + " " + row->name + ": " + row->sentence;
      break;
    }
  }
  return text;
}
