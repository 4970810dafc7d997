#include "admin/strings.h"

#include <map>

#include "admin/resource.h"

namespace admin {
namespace {

// Every text of the program but the menus'. The dialogs add theirs here.
const std::map<std::uint32_t, const char*>& Table() {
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
      // The node security page.
      // The node property sheet.
      // The node connections dialogs.
  };
  return table;
}

}  // namespace

bool LoadString(std::uint32_t id, QString* text) {
  const auto it = Table().find(id);
  if (it == Table().end()) return false;
  *text = QString::fromUtf8(it->second);
  return true;
}

QString LoadString(std::uint32_t id) {
  QString text;
  (void)LoadString(id, &text);
  return text;
}

QString FormatString(std::uint32_t id, const QString& arg) {
  return LoadString(id).replace(QStringLiteral("%1"), arg);
}

}  // namespace admin
