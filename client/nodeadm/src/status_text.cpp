/*
 * Gives node administration's status codes their wording, one sentence for each code in a constant
 * table. The table covers service control, node maintenance and the default settings of new items.
 * It can be had in two ways: as a span, for code that does its own lookup or combines tables, or
 * through a function that takes one status and returns its text. That function holds no lookup of
 * its own but hands the status and the table to the client library's KalStatusText. Nothing here
 * changes at run time, and no call has to come before another.
 */
#include "nodeadm/status_text.h"

#include "client/status_text.h"
#include "nodeadm/settings.h"
#include "nodeadm/status.h"

namespace {

// Pairs each code with a text. The length follows from the entries, so a new code needs a line
// here and no count to adjust. A new SETTING_ code also wants a look at ItemSettingPrint in
// settings.cpp, which keeps separate markers for its printed lines and shows the unexpected error
// one for a code it does not list. Some texts are worded broadly because several checks share a
// code: SETTING_NOT_BOOLEAN comes from the TRUE/FALSE keys and from the YES/NO keys, and
// SETTING_OUT_OF_RANGE from limits as well as from fixed choices such as the time steps.
constexpr MV_StatusText kTexts[] = {
    // The service table.
    MV_STATUS_TEXT(ADM_ROW_OUT_OF_RANGE, "the row lies outside the service table"),
    MV_STATUS_TEXT(ADM_DEPENDENCY_CURSOR, "the cursor lies outside the service's dependencies"),
    MV_STATUS_TEXT(ADM_NULL_BUFFER, "no buffer was given for the answer"),
    MV_STATUS_TEXT(ADM_BUFFER_TOO_SMALL, "the answer does not fit the buffer given for it"),
    MV_STATUS_TEXT(ADM_NO_SUCH_SERVICE, "no service of the suite has that name"),
    MV_STATUS_TEXT(ADM_HOOK_NOT_SET, "the program did not initialise node administration (adm_Init)"),
    // Service control, node maintenance, node creation, the session.
    MV_STATUS_TEXT(ADM_FILE_NOT_FOUND, "the file cannot be opened for reading"),
    MV_STATUS_TEXT(ADM_VERSION_MISMATCH,
                   "a node's database version is not the one its section or the suite names"),
    MV_STATUS_TEXT(ADM_NO_ZWS_PROGRAM, "the Zelvane-wide services are switched on, but their program is missing"),
    MV_STATUS_TEXT(ADM_NO_SNC_PROGRAM, "the node connections are switched on, but their program is missing"),
    MV_STATUS_TEXT(ADM_CREATE_FILE_FAILED, "the file cannot be created or written"),
    MV_STATUS_TEXT(ADM_CLOSE_FILE_FAILED, "the file cannot be closed"),
    MV_STATUS_TEXT(ADM_REMOVE_FILE_FAILED, "the file cannot be removed"),
    MV_STATUS_TEXT(ADM_COPY_FAILED, "the file cannot be copied"),
    MV_STATUS_TEXT(ADM_PROCESS_NOT_CREATED, "the service's program cannot be started"),
    MV_STATUS_TEXT(ADM_BAD_ARGUMENT, "an argument is missing or out of range"),
    MV_STATUS_TEXT(ADM_UNKNOWN_NODE, "the engine serves no node of that id or alias"),
    MV_STATUS_TEXT(ADM_GETCWD_FAILED, "the current directory cannot be found out"),
    MV_STATUS_TEXT(ADM_CHDIR_FAILED,
                   "the template node db/nodes/Zezeri of the installation is missing or not a directory"),
    MV_STATUS_TEXT(ADM_SERVICES_UP, "the suite's services are running: stop them first, then try again"),
    MV_STATUS_TEXT(ADM_PATH_NULL_BUFFER, "no buffer was given for the path"),
    MV_STATUS_TEXT(ADM_PATH_TOO_LONG, "the path or pattern is too long for its buffer"),
    MV_STATUS_TEXT(ADM_NO_SESSION, "this is no administrator's session opened on the node"),
    MV_STATUS_TEXT(ADM_LIST_NOT_EMPTY, "the list for the answer must be empty"),
    MV_STATUS_TEXT(ADM_NO_TASK, "no database task could be started"),
    MV_STATUS_TEXT(ADM_NODE_ID_MISMATCH, "a node's database holds another node id than its section of kalvor.ini"),
    MV_STATUS_TEXT(ADM_NODE_EXISTS, "kalvor.ini describes that node already"),
    MV_STATUS_TEXT(ADM_NO_NAME_LEFT, "no directory name is left for a new node"),
    MV_STATUS_TEXT(ADM_NO_TIME_ZONE, "a node has no time zone, and [TIMEZONE] of kalvor.ini names no default"),
    MV_STATUS_TEXT(ADM_DIRECTORY_EXISTS,
                   "the new node's directory exists already, though no node section names it"),
    MV_STATUS_TEXT(ADM_ENUM_FAILED, "the machine's processes cannot be listed"),
    MV_STATUS_TEXT(ADM_CONTROL_TIMED_OUT, "the service's program did not end within 10 seconds"),
    MV_STATUS_TEXT(ADM_CONTROL_FAILED, "the service's program could not carry out the control"),
    MV_STATUS_TEXT(ADM_EXE_MISSING, "the service's program is missing from the installation"),
    MV_STATUS_TEXT(ADM_BAD_NODE_NAME, "a node section's name is not one or two letters and digits"),
    MV_STATUS_TEXT(ADM_DB_FAILED, "a call of the record database failed"),
    // The default settings of new items.
    MV_STATUS_TEXT(SETTING_BAD_TIME, "a time of day is not hours, 'h' and minutes"),
    MV_STATUS_TEXT(SETTING_NOT_NUMBER, "a value is not a number"),
    MV_STATUS_TEXT(SETTING_OUT_OF_RANGE, "a number is out of range or not one of those allowed"),
    MV_STATUS_TEXT(SETTING_NOT_BOOLEAN, "a value is neither TRUE nor FALSE (or YES nor NO)"),
    MV_STATUS_TEXT(SETTING_NOT_YES_NO_TIME, "a value is not YES, NO or TIME"),
    MV_STATUS_TEXT(SETTING_NO_SECTION, "a section of the settings file is missing"),
    MV_STATUS_TEXT(SETTING_BAD_X400_KEY,
                   "a designate's name uses a key outside S, G, I, X, O, C, A, P and OU1-OU4"),
    MV_STATUS_TEXT(SETTING_SYNTAX, "a value's syntax is wrong"),
    MV_STATUS_TEXT(SETTING_NO_KEY, "a key is missing from every section"),
    MV_STATUS_TEXT(SETTING_NO_FILE, "the settings file is missing"),
    MV_STATUS_TEXT(SETTING_NO_ITEM, "a designate names no item"),
    MV_STATUS_TEXT(SETTING_MANY_ITEMS, "a designate names several items"),
    MV_STATUS_TEXT(SETTING_NO_GROUP, "no group has that name"),
    MV_STATUS_TEXT(SETTING_MANY_GROUPS, "several administrative groups have that name"),
    MV_STATUS_TEXT(SETTING_NOT_ADMIN_GROUP, "the group is not an administrative group"),
    MV_STATUS_TEXT(SETTING_NO_BASE_ACCESS, "groups and designates can be read only through a session"),
};

}  // namespace

// The span only refers to the table and copies nothing. The table has static storage, so the span
// stays valid for as long as the program runs, and the caller has nothing to free. Its length is
// taken from the array.
std::span<const MV_StatusText> AdmStatusTexts() { return kTexts; }

// Goes through AdmStatusTexts, so this function and callers who take the span see the same
// entries. The result is a string of the caller's own.
std::string AdmStatusText(MV_Status st) { return KalStatusText(st, AdmStatusTexts()); }
