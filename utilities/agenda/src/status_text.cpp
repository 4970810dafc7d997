/*
 * Pairs the status codes of the agenda utilities with short English texts and hands the pairs out
 * as one read-only table. The rows cover the core's outcomes, the export file with its date texts,
 * the date-and-time record, and the session and search helpers. Nothing here searches the table:
 * whoever receives the span has to match a code against the rows. There is no changing state and
 * no order of calls to respect, since the table is fixed at compile time.
 */
#include "agenda/status.h"

namespace {

// The array takes its length from its rows, so adding a row needs no count to be changed
// elsewhere. Several texts repeat limits, such as 24 for the hour, 60 for the minute and second,
// 1991 as the first year and five fields in a default date text. Nothing ties these words to the
// checks, so whoever changes a limit must change the text by hand. Codes of different groups can
// sound alike, as CPU_SEVERAL_USERS and UM_SEVERAL_USERS do, yet each has its own row.
constexpr MV_StatusText kTexts[] = {
    // The core's outcomes.
    MV_STATUS_TEXT(CPU_DONE_QUIETLY, "done; nothing to report"),
    MV_STATUS_TEXT(CPU_USAGE, "the program's words are not what it takes"),
    MV_STATUS_TEXT(CPU_INI_OR_TZ_OPEN, "kalvor.ini or timezone.ini cannot be opened"),
    MV_STATUS_TEXT(CPU_USER_EXISTS, "the user already exists"),
    MV_STATUS_TEXT(CPU_NO_SUCH_USER, "no user matches"),
    MV_STATUS_TEXT(CPU_SEVERAL_USERS, "several users match"),
    MV_STATUS_TEXT(CPU_FILTER_BAD_KEY, "a key of the filter is invalid"),
    MV_STATUS_TEXT(CPU_FILTER_NO_EQUALS, "a \"=\" is missing in the filter"),
    MV_STATUS_TEXT(CPU_FILTER_NO_SURNAME, "the filter names neither a surname nor an item id"),
    MV_STATUS_TEXT(CPU_EXPORT_EXISTS, "the export file already exists"),
    MV_STATUS_TEXT(CPU_EXPORT_CREATE, "the export file cannot be created"),
    MV_STATUS_TEXT(CPU_IMPORT_OPEN, "the import file cannot be opened"),
    MV_STATUS_TEXT(CPU_IMPORT_MISSING, "the import file does not exist"),
    // The export file and its date texts.
    MV_STATUS_TEXT(XF_WRONG_ITEM_KIND, "the item is not of the kind the file is for"),
    MV_STATUS_TEXT(XF_WRITE_FAILED, "a line of the export file cannot be written"),
    MV_STATUS_TEXT(XF_WRONG_VERSION, "the export file's version is not the expected one"),
    MV_STATUS_TEXT(XF_NOT_EXPORT_FILE, "not an agenda export file"),
    MV_STATUS_TEXT(XF_NO_COMMENT_MEMORY, "no memory for a comment"),
    MV_STATUS_TEXT(XF_X_BAD_KEY, "an X line holds an invalid key"),
    MV_STATUS_TEXT(XF_X_NO_EQUALS, "a \"=\" is missing in an X line"),
    MV_STATUS_TEXT(XF_UNKNOWN_COMMENT_KIND, "unknown comment kind"),
    MV_STATUS_TEXT(XF_LINE_NOT_ALLOWED, "a record line the current import mode does not allow"),
    MV_STATUS_TEXT(XF_USER_INI_VALUE, "the default settings file holds an invalid value"),
    MV_STATUS_TEXT(XF_TASKS_NOT_BUILT, "tasks are not imported by this version"),
    MV_STATUS_TEXT(XF_BAD_NUMBER, "a number in the export file is malformed or too large for its field"),
    MV_STATUS_TEXT(XF_DATE_UNKNOWN_MONTH, "unknown month in a date"),
    MV_STATUS_TEXT(XF_DATE_NO_MEMORY, "no memory for a date"),
    MV_STATUS_TEXT(XF_DATE_KEY_MISSING, "a key of the date text is missing"),
    MV_STATUS_TEXT(XF_DATE_NO_EQUALS, "a field of the date text has no \"=\" after its key"),
    MV_STATUS_TEXT(XF_DATE_UNKNOWN_KEY, "unknown key in a date text"),
    MV_STATUS_TEXT(XF_DATE_BAD_TIME_CHAR, "a bad character in the time"),
    MV_STATUS_TEXT(XF_DATE_START_INVALID, "incorrect starting date"),
    MV_STATUS_TEXT(XF_DATE_END_INVALID, "incorrect ending date"),
    MV_STATUS_TEXT(XF_DATE_END_BEFORE_START, "the ending time is earlier than the starting time"),
    MV_STATUS_TEXT(XF_DATE_DEFAULTS_FIELDS, "a default date text without exactly five fields"),
    MV_STATUS_TEXT(XF_DATE_BAD_YEAR, "the year of a date is not a decimal number from 1991 on"),
    // The date-and-time record.
    MV_STATUS_TEXT(DT_HOUR_RANGE, "the hour is 24 or more"),
    MV_STATUS_TEXT(DT_MINUTE_RANGE, "the minute is 60 or more"),
    MV_STATUS_TEXT(DT_SECOND_RANGE, "the second is 60 or more"),
    MV_STATUS_TEXT(DT_OUT_OF_RANGE, "the date lies before 1991 or beyond what seconds since 1991 can count"),
    // The session and search helpers.
    MV_STATUS_TEXT(UM_USAGE, "a bad or missing argument"),
    MV_STATUS_TEXT(UM_NO_LOCAL_HOST_NAME, "the local machine's host name cannot be read"),
    MV_STATUS_TEXT(UM_SERVER_TOO_OLD, "the server is older than A.02.53"),
    MV_STATUS_TEXT(UM_NO_NODE, "no node is available on the host"),
    MV_STATUS_TEXT(UM_NODE_NOT_AVAILABLE, "the requested node is not available"),
    MV_STATUS_TEXT(UM_SEVERAL_NODES, "several nodes are available and none was chosen"),
    MV_STATUS_TEXT(UM_BAD_PASSWORD, "invalid password"),
    MV_STATUS_TEXT(UM_NO_SUCH_ITEM, "no such item"),
    MV_STATUS_TEXT(UM_PASSWORD_REQUIRED, "a password is required"),
    MV_STATUS_TEXT(UM_NULL_ARGUMENT, "a required argument is missing"),
    MV_STATUS_TEXT(UM_BAD_ARGV, "a bad argument count or vector"),
    MV_STATUS_TEXT(UM_NO_MEMORY, "out of memory"),
    MV_STATUS_TEXT(UM_NO_CONNECTION, "cannot connect to the engine"),
    MV_STATUS_TEXT(UM_BUFFER_TOO_SMALL, "a buffer is too small"),
    MV_STATUS_TEXT(UM_OPTION_NOT_DASH, "an entry of an option list does not begin with \"-\""),
    MV_STATUS_TEXT(UM_BAD_FILTER, "invalid search filter"),
    MV_STATUS_TEXT(UM_NO_MATCHING_USER, "no matching user"),
    MV_STATUS_TEXT(UM_SEVERAL_USERS, "several matching users"),
    MV_STATUS_TEXT(UM_SEARCH_NOT_RUN, "the search command could not be run"),
    MV_STATUS_TEXT(UM_SEARCH_FAILED, "the search command reported an error"),
};

}  // namespace

// The array converts to a span that carries its address and its number of rows, and no text is
// copied. The table has static storage, so the span stays valid as long as the program runs and
// the receiver has nothing to free. This function is the only way to the table from other source
// files, because the array sits in an unnamed namespace. Being constant-initialised, the table is
// also ready for callers that run during the start-up of other static objects.
std::span<const MV_StatusText> AgendaStatusTexts() { return kTexts; }
