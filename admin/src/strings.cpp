/*
 * Maps numeric ids to the program's English texts and hands them out as QString. Table() builds
 * one map on first use; the LoadString form with an output pointer searches it, the other form
 * calls that one and turns a missing id into an empty text, and FormatString builds on the latter
 * to fill in "%1". Texts with a second marker are completed by the caller, as the connections test
 * does for IDS_PARSE_INT_RANGE. The map is const once built, so the functions can be called in
 * whatever order.
 */
#include "admin/strings.h"

#include <map>

#include "admin/resource.h"

namespace admin {
namespace {

// Every text of the program but the menus'. The dialogs add theirs here.
const std::map<std::uint32_t, const char*>& Table() {
  // Built on the first call, so a lookup made while other static objects are being set up still
  // finds it. Captions and command prompts share one key space: if two ids had the same number,
  // std::map would keep the first entry and drop the second silently. The values point to
  // literals, which live as long as the program and are read as UTF-8. Line breaks are part of the
  // texts: IDS_DOCUMENT_TEMPLATE has seven fields parted by them, three of them empty. Tests
  // compare some texts word for word, the connection list's column titles among them.
  static const std::map<std::uint32_t, const char*> table = {
      {IDS_MAINFRAME_TITLE, "Brevanto Vodezuze Virodu Administrator - [%1]"},
      {IDS_DOCUMENT_TEMPLATE, "\nDorvan\nDorvan\n\n\nDorvanix.Document\nDorvan Document"},
      {IDS_REGISTRY_COMPANY, "Brevanto"},
      {IDS_REGISTRY_PRODUCT, "Vodezuze Virodu Administrator"},
      {IDS_APP_TITLE, "Dorvanix"},
      {IDS_IDLE_PROMPT, "Ready"},
      {IDS_INDICATOR_EXT, "EXT"},
      {IDS_INDICATOR_CAPS, "CAP"},
      {IDS_INDICATOR_NUM, "NUM"},
      {IDS_INDICATOR_SCRL, "SCRL"},
      {IDS_INDICATOR_OVR, "OVR"},
      {IDS_INDICATOR_REC, "REC"},
      {IDS_TEXT_TOO_LONG, "Please enter no more than %1 characters."},
      // Command prompts, by command id.
      {ID_CONNECTIONS_DELETE, "Deletes a node connection"},
      {ID_NODE_SECURITY, "Attributes security rights to users"},
      {ID_CONNECTIONS_PROPERTIES, "Changes node connection configuration"},
      {ID_NODE_SIGNIN, "Signs-In to a node"},
      {ID_NODE_CHANGEPASSWORD, "Changes administrator password"},
      {ID_SERVICES_PROPERTIES, "Starts & stops services"},
      {ID_NODE_NEWLOCALNODE, "Creates a new node"},
      {ID_NODE_PROPERTIES, "Changes local node properties"},
      {ID_USER_NEW, "Adds a new user"},
      {ID_RESOURCE_NEW, "Adds a new resource"},
      {ID_CONNECTIONS_NEW, "Creates a new connection to another node"},
      {ID_HELP_CONTENTS, "Displays the table of contents for online documentation"},
      {ID_RESOURCE_PROPERTIES, "Changes selected resource properties"},
      {ID_HELP_SEARCH, "Searches the online documentation"},
      {ID_USER_PROPERTIES, "Changes selected user properties"},
      {ID_USER_COPY, "Creates a new user based on selection"},
      {ID_USER_DELETE, "Deletes a selected user"},
      {ID_RESOURCE_DELETE, "Deletes a selected resource"},
      {ID_RESOURCE_COPY, "Creates a new resource based on selection"},
      // Captions and messages of the dialogs and sheets.
      {IDS_SEARCH, "Search"},
      {IDS_NEW_USER, "New User"},
      {IDS_CONNECT_FAILED, "Failed to connect to selected computer: (code=0x%1)"},
      {IDS_PASSWORDS_DIFFER, "The passwords entered were not the same. Try again."},
      {IDS_NODE_PROPERTIES, "Node Properties"},
      {IDS_NEW_LOCAL_NODE, "New Local Node"},
      {IDS_SERVICE_STARTED, "Started"},
      {IDS_ACCESS_DENIED, "Access denied."},
      {IDS_BAD_COMPUTER_NAME, "Bad computer name."},
      {IDS_UNKNOWN_NODE, "Unknown node."},
      {IDS_NEW_RESOURCE, "New Resource"},
      {IDS_INCORRECT_PASSWORD, "Incorrect password."},
      {IDS_PASSWORD_EMPTY, "The new password must not be empty. Type a password."},
      {IDS_PASSWORD_NOT_CHANGED, "The password was not changed: %1"},
      // The user and resource property sheets.
      {IDS_NAMES_REQUIRED, "Last and first name are required.  Without leading blanks."},
      {IDS_RESOURCE_NAME_REQUIRED, "Resource name is required.  Without leading blanks."},
      {IDS_ITEM_NOT_SAVED, "The item was not saved: %1"},
      // The search sheet and its pages.
      {IDS_CLOSE, "Close"},
      {IDS_PROPERTIES_BUTTON, "Properties..."},
      {IDS_COPY_BUTTON, "Copy..."},
      {IDS_DELETE_BUTTON, "Delete..."},
      {IDS_HELP_BUTTON, "Help"},
      {IDS_COL_LAST_NAME, "Last Name"},
      {IDS_COL_FIRST_NAME, "First Name"},
      {IDS_COL_INITIALS, "Initials"},
      {IDS_COL_GENERATION, "Generation"},
      {IDS_COL_ORG_UNIT1, "Org Unit 1"},
      {IDS_COL_ORG_UNIT2, "Org Unit 2"},
      {IDS_COL_ORG_UNIT3, "Org Unit 3"},
      {IDS_COL_ORG_UNIT4, "Org Unit 4"},
      {IDS_COL_ORGANIZATION, "Organization"},
      {IDS_COL_COUNTRY, "Country"},
      {IDS_COL_PRIVATE_DOMAIN, "Private Domain"},
      {IDS_COL_ADMIN_DOMAIN, "Admin Domain"},
      {IDS_DELETE_USER, "Want to delete user?\n%1 %2"},
      {IDS_DELETE, "Delete"},
      {IDS_USER_PROPERTIES, "User Properties"},
      {IDS_COL_RESOURCE_NAME, "Resource Name"},
      {IDS_COL_RESOURCE_NUMBER, "Resource #"},
      {IDS_COL_ADDRESS, "Address"},
      {IDS_COL_CAPACITY, "Capacity"},
      {IDS_COL_CONTACT_LAST_NAME, "Contact Last Name"},
      {IDS_COL_CONTACT_FIRST_NAME, "Contact First Name"},
      {IDS_COL_PHONE, "Phone"},
      {IDS_COL_EXTENSION, "Ext"},
      {IDS_COL_FAX, "Fax"},
      {IDS_DELETE_RESOURCE, "Want to delete resource?\n%1 %2"},
      {IDS_FOUND, "%1 found"},
      {IDS_RESOURCE_PROPERTIES, "Resource Properties"},
      {IDS_SEARCH_FAILED, "The search failed: %1"},
      {IDS_RESULTS_NOT_LISTED, "The results of the search could not be listed."},
      {IDS_ITEM_NOT_DELETED, "The item was not deleted: %1"},
      // The node security page.
      {IDS_SECURITY_ENTRY_FIXED, "This security entry cannot be deleted."},
      {IDS_ANY_UNLISTED_USER, "Any Unlisted User"},
      {IDS_GRANTS_NOT_APPLIED, "The rights were not changed: %1"},
      {IDS_GRANTS_READ_BACK,
       "The rights were not changed: the node read back other rights than were sent, so the changes were undone."},
      {IDS_GRANTS_NOT_UNDONE,
       "The rights could not all be changed: %1\nUndoing the changes already sent failed as well, so the "
       "node may hold part of them. Cancel and open the node's properties again to see what it holds."},
      // The node property sheet.
      {IDS_STOP_SERVICES,
       "There is at least one calendar server service still running. Do you want to stop the required services?  "
       "As a result, any currently connected clients will be disconnected."},
      {IDS_SERVER_STILL_UP, "The calendar server is still up and running. Stop all services and try again."},
      {IDS_INIT_NODE_FAILED, "Error initializing node."},
      {IDS_NODE_ID_RANGE, "Node-ID must be in range\n10000 to 20000."},
      {IDS_NODE_EXISTS,
       "A node with that node-ID already exists.\n Want to delete its contents and initialize a new node?"},
      {IDS_KEY_ALIASES, "aliases"},
      {IDS_KEY_DEFAULT, "default"},
      {IDS_KEY_TIMEZONE, "timezone"},
      {IDS_TIMEZONE_FILE_ERROR, "Error accessing the timezone setting file."},
      {IDS_KEY_INDEX, "index"},
      {IDS_REGION_KEYS, "countryother1other2other3"},
      {IDS_NODE_PASSWORD, "Node Password"},
      {IDS_SET_NODE_PASSWORD, "The new node's system operator password has not been set.\nSet it now?"},
      {IDS_NODE_WITHOUT_PASSWORD,
       "The new node's system operator has no password yet: anyone who reaches the node can administer it. "
       "Sign in to the node and set one with Change Password."},
      {IDS_NODE_FIRST_PASSWORD,
       "The new node's system operator keeps the password the node was made with, kept in \"%1\". "
       "Sign in to the node and set one of your own with Change Password."},
      {IDS_NODE_SETUP_FAILED, "The node was made, but setting it up afterwards failed: %1"},
      // The node connections dialogs.
      {IDS_COL_COMPUTER_NAME, "Computer Name"},
      {IDS_COL_NODE_ID, "Node-ID"},
      {IDS_COL_AVAILABLE, "Available"},
      {IDS_COL_CONFIGURED, "Configured"},
      {IDS_COL_RETRY_TIME, "Retry Time"},
      {IDS_COL_NODE_ALIAS, "Node Alias"},
      {IDS_SNC_NOT_RUNNING, "Calendar Synchronous Node Connections service is not running."},
      {IDS_SNC_ERROR, "Error accessing the Calendar Synchronous Node Connections service."},
      {IDS_RETRY_FAILED, "Error attempting connection retry."},
      {IDS_NODE_NOT_ADDED, "Error adding a node connection entry in the database."},
      {IDS_NODE_NOT_UPDATED, "Error updating a node connection entry in the database."},
      {IDS_DELETE_CONNECTION, "Want to delete this node connection and all related users and events?"},
      {IDS_CONNECTION_NOT_DELETED, "Failed to delete node connection."},
      {IDS_DIRECTORY_FAILED, "Error getting directory of users from connected node."},
      {IDS_OTHER_NODE_MISSING, "The other node does not exist."},
      {IDS_PARSE_INT, "Please enter an integer."},
      {IDS_PARSE_INT_RANGE, "Please enter an integer between %1 and %2."},
  };
  // A reference, not a copy: LoadString compares iterators from two calls of Table(), which is
  // valid only while both belong to the same map.
  return table;
}

}  // namespace

// Tells an unknown id apart from an empty text. `text` must point to a string; what it held is
// replaced on success.
bool LoadString(std::uint32_t id, QString* text) {
  // The map is const, so operator[] is not available, and a lookup cannot add an entry for an
  // unknown id.
  const auto it = Table().find(id);
  // Leaves before `*text` is touched, so a default the caller put there survives an unknown id.
  if (it == Table().end()) return false;
  *text = QString::fromUtf8(it->second);
  return true;
}

// For callers that use the text at once, such as a window title or a message. An id the table
// lacks is not reported here: it shows as an empty title or message, so a new id needs its entry
// in the table.
QString LoadString(std::uint32_t id) {
  // Starts empty and is left alone by a failing search, which is what makes an unknown id come out
  // as an empty text.
  QString text;
  (void)LoadString(id, &text);
  return text;
}

// Replaces each "%1" in the text: IDS_CONNECT_FAILED with "2a" ends in "(code=0x2a)". A text
// without the marker comes back unchanged, and "%2" is left in place: IDS_DELETE_USER with "Smith"
// has "Smith %2" on its second line, for the caller to fill. An unknown id gives an empty text
// whatever the argument.
QString FormatString(std::uint32_t id, const QString& arg) {
  // LoadString returns a new QString, so replace() changes that one in place and the table keeps
  // its marker for the next call.
  return LoadString(id).replace(QStringLiteral("%1"), arg);
}

}  // namespace admin
