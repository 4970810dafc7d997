#include "caldb/status_text.h"

#include "caldb/status.h"

namespace {

// The engine's own statuses that reach a person: its start-up's, which
// kalengd reports when it cannot serve. What the engine answers clients is
// in the protocol's table.
constexpr MV_StatusText kTexts[] = {
    MV_STATUS_TEXT(ENG_NO_NODE_LIST, "no node to serve is configured"),
    MV_STATUS_TEXT(ENG_NODE_ID_DIFFERS, "the node's database and the initialisation file name different node ids"),
    MV_STATUS_TEXT(ENG_VERSION_DIFFERS, "the node's database and the initialisation file name different versions"),
    MV_STATUS_TEXT(ENG_NO_NODE_LEFT, "no configured node could be opened; the engine's log says why"),
    MV_STATUS_TEXT(ENG_DB_FAILURE, "a node's database could not be opened; the engine's log says why"),
    MV_STATUS_TEXT(ENG_SESSION_DIR, "the session's files could not be made"),
    MV_STATUS_TEXT(ENG_DB_EXCLUSIVE, "a node's database is open for one program alone"),
    MV_STATUS_TEXT(ENG_NO_LOCKMGR, "the lock manager (kallckd) is not running"),
    MV_STATUS_TEXT(ENG_DB_MISSING, "a node's database does not exist"),
    MV_STATUS_TEXT(ENG_TZ_BAD_INDEX, "a zone of the time-zone rules file has an index outside 1 to 255"),
    MV_STATUS_TEXT(ENG_TZ_DUPLICATE_INDEX, "two zones of the time-zone rules file have one index"),
    MV_STATUS_TEXT(ENG_TZ_MISSING_INDEX, "a zone of the time-zone rules file has no index"),
};

}  // namespace

std::span<const MV_StatusText> CalStatusTexts() { return kTexts; }
