// The program's resource numbers: command ids (menu items, accelerators and
// their status-bar prompts share them), the string table's ids and the ids
// of controls and dialogs. Each number is named here once; a control's
// object name is its id as decimal text.
#pragma once

#include <cstdint>

namespace admin {

// Commands.
enum : std::uint32_t {
  ID_CONNECTIONS_DELETE = 32792,
  ID_NODE_SECURITY = 32797,
  ID_CONNECTIONS_PROPERTIES = 32798,
  ID_NODE_SIGNIN = 32800,
  ID_NODE_CHANGEPASSWORD = 32803,
  ID_SERVICES_PROPERTIES = 32807,
  ID_NODE_NEWLOCALNODE = 32811,
  ID_NODE_PROPERTIES = 32812,
  ID_USER_NEW = 32813,
  ID_RESOURCE_NEW = 32814,
  ID_CONNECTIONS_NEW = 32815,
  ID_HELP_CONTENTS = 32816,
  ID_RESOURCE_PROPERTIES = 32817,
  ID_HELP_SEARCH = 32818,
  ID_USER_PROPERTIES = 32819,
  ID_USER_COPY = 32820,
  ID_USER_DELETE = 32821,
  ID_RESOURCE_DELETE = 32823,
  ID_RESOURCE_COPY = 32824,
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE = 57603,
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_HELP = 57670,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,
  ID_VIEW_STATUS_BAR = 59393,
  // Status-bar indicators.
  ID_INDICATOR_CAPS = 59137,
  ID_INDICATOR_NUM = 59138,
  ID_INDICATOR_SCRL = 59139,
};

// Strings that are not command prompts.
enum : std::uint32_t {
  IDS_MAINFRAME_TITLE = 128,  // "%1" is the host and node signed in to
  IDS_DOCUMENT_TEMPLATE = 129,
  IDS_REGISTRY_COMPANY = 500,
  IDS_REGISTRY_PRODUCT = 501,
  IDS_APP_TITLE = 57344,
  IDS_IDLE_PROMPT = 57345,  // "Ready"
  IDS_INDICATOR_EXT = 59136,
  IDS_INDICATOR_CAPS = ID_INDICATOR_CAPS,
  IDS_INDICATOR_NUM = ID_INDICATOR_NUM,
  IDS_INDICATOR_SCRL = ID_INDICATOR_SCRL,
  IDS_INDICATOR_OVR = 59140,
  IDS_INDICATOR_REC = 59141,
  IDS_SEARCH = 160,
  IDS_NEW_USER = 162,
  IDS_CONNECT_FAILED = 173,  // "%1": the status in lower-case hexadecimal
  IDS_PASSWORDS_DIFFER = 176,
  IDS_NODE_PROPERTIES = 179,
  IDS_NEW_LOCAL_NODE = 186,
  IDS_SERVICE_STARTED = 199,
  IDS_ACCESS_DENIED = 200,
  IDS_BAD_COMPUTER_NAME = 201,
  IDS_UNKNOWN_NODE = 202,
  IDS_NEW_RESOURCE = 207,
  IDS_INCORRECT_PASSWORD = 32808,
  // Our own messages, numbered from 40000 so that they meet no id of the
  // program's resources.
  IDS_PASSWORD_EMPTY = 40000,
  IDS_PASSWORD_NOT_CHANGED = 40001,  // "%1": the status in words
  IDS_TEXT_TOO_LONG = 61715,         // data exchange: "%1" is the limit
  // The user and resource property sheets.
  IDS_NAMES_REQUIRED = 181,
  IDS_RESOURCE_NAME_REQUIRED = 182,
  IDS_ITEM_NOT_SAVED = 40010,  // "%1": the status in words
  // The search sheet and its pages.
  IDS_CLOSE = 130,
  IDS_PROPERTIES_BUTTON = 131,
  IDS_COPY_BUTTON = 132,
  IDS_DELETE_BUTTON = 133,
  IDS_HELP_BUTTON = 134,
  IDS_COL_LAST_NAME = 141,
  IDS_COL_FIRST_NAME = 142,
  IDS_COL_INITIALS = 143,
  IDS_COL_GENERATION = 144,
  IDS_COL_ORG_UNIT1 = 145,
  IDS_COL_ORG_UNIT2 = 146,
  IDS_COL_ORG_UNIT3 = 147,
  IDS_COL_ORG_UNIT4 = 148,
  IDS_COL_ORGANIZATION = 149,
  IDS_COL_COUNTRY = 150,
  IDS_COL_PRIVATE_DOMAIN = 151,
  IDS_COL_ADMIN_DOMAIN = 152,
  IDS_DELETE_USER = 155,  // "%1 %2": given name and surname
  IDS_DELETE = 159,
  IDS_USER_PROPERTIES = 161,
  IDS_COL_RESOURCE_NAME = 164,
  IDS_COL_RESOURCE_NUMBER = 165,
  IDS_COL_ADDRESS = 166,
  IDS_COL_CAPACITY = 167,
  IDS_COL_CONTACT_LAST_NAME = 168,
  IDS_COL_CONTACT_FIRST_NAME = 169,
  IDS_COL_PHONE = 170,
  IDS_COL_EXTENSION = 171,
  IDS_COL_FAX = 172,
  IDS_DELETE_RESOURCE = 180,  // "%1 %2": resource name and number
  IDS_FOUND = 185,            // "%1": the number of rows
  IDS_RESOURCE_PROPERTIES = 206,
  IDS_SEARCH_FAILED = 40020,  // "%1": the status in words
  IDS_RESULTS_NOT_LISTED = 40021,
  IDS_ITEM_NOT_DELETED = 40022,  // "%1": the status in words
  // The node security page.
  IDS_SECURITY_ENTRY_FIXED = 184,
  IDS_ANY_UNLISTED_USER = 208,
  IDS_GRANTS_NOT_APPLIED = 40030,  // "%1": the status in words
  IDS_GRANTS_READ_BACK = 40031,    // the node holds other rights than were sent
  IDS_GRANTS_NOT_UNDONE = 40032,   // "%1": the status in words
  // The node property sheet.
  IDS_STOP_SERVICES = 156,
  IDS_SERVER_STILL_UP = 157,
  IDS_INIT_NODE_FAILED = 158,
  IDS_NODE_ID_RANGE = 183,
  IDS_NODE_EXISTS = 188,
  IDS_KEY_ALIASES = 189,
  IDS_KEY_DEFAULT = 190,
  IDS_KEY_TIMEZONE = 191,
  IDS_TIMEZONE_FILE_ERROR = 192,
  IDS_KEY_INDEX = 193,
  IDS_REGION_KEYS = 194,  // the region keys' names, run together
  IDS_NODE_PASSWORD = 32809,
  IDS_SET_NODE_PASSWORD = 40040,
  IDS_NODE_WITHOUT_PASSWORD = 40041,
  IDS_NODE_FIRST_PASSWORD = 40042,  // "%1": the file that holds it
  IDS_NODE_SETUP_FAILED = 40043,    // "%1": the status in words
  // The node connections dialogs.
  IDS_COL_COMPUTER_NAME = 135,
  IDS_COL_NODE_ID = 136,
  IDS_COL_AVAILABLE = 137,
  IDS_COL_CONFIGURED = 138,
  IDS_COL_RETRY_TIME = 139,
  IDS_COL_NODE_ALIAS = 153,
  IDS_SNC_NOT_RUNNING = 174,
  IDS_SNC_ERROR = 175,
  IDS_RETRY_FAILED = 195,
  IDS_NODE_NOT_ADDED = 196,
  IDS_NODE_NOT_UPDATED = 197,
  IDS_DELETE_CONNECTION = 203,
  IDS_CONNECTION_NOT_DELETED = 204,
  IDS_DIRECTORY_FAILED = 205,
  IDS_OTHER_NODE_MISSING = 209,
  IDS_PARSE_INT = 61704,        // data exchange: not an integer
  IDS_PARSE_INT_RANGE = 61707,  // data exchange: "%1" and "%2" are the bounds
};

// Menus, dialogs and controls.
enum : int {
  IDR_MAINFRAME = 128,
  IDD_ABOUTBOX = 100,
  IDC_BUILD = 1078,
  // The user and resource property sheets.
  // The search sheet and its pages.
  // The node security page.
  // The node property sheet.
  // The node connections dialogs.
};

// The build text of the About box.
inline constexpr const char* kBuildText = "Dorvanix BUILD 970331-17:00";

}  // namespace admin
