// The user and resource property sheets: against stand-ins for the node
// administration library (what reaches it, what the user is told, when the
// sheet closes) and against a real engine of a scratch installation (a user
// and a room made and changed through the sheets, read back through the
// client library).
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstring>
#include <string>
#include <vector>

#include "admin/iteminfo.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "client/items.h"
#include "dialog_fixture.h"
#include "engine_stage.h"
#include "nodeadm/admclient.h"
#include "nodeadm/services.h"
#include "nodeadm/status.h"
#include "pl/clock.h"

namespace {

using admin::CInfoResourceSheet;
using admin::CInfoUserSheet;

// Where the texts the tests look at lie among the record's texts.
constexpr std::size_t kAddressAt = 0;
// The address starts at 0 and takes at most 128 characters, so with its terminating zero it ends
// at offset 128, short of the phone at 140.
constexpr std::size_t kPhoneAt = 140;
// A room's record has two more texts before this one, at 221 and 254 in the DialogShots test. The
// gaps are 33 and 11 bytes, room for 32 and 10 characters, each with its zero.
constexpr std::size_t kCapacityAt = 265;

// What the fakes below saw and what they answer. They are free functions put into the library's
// slots, so what they share with a test has to be global.
struct Fake {
  std::vector<std::string> calls;  // the library's calls, in order
  std::vector<KalItem> sent;       // the record each call was given
  // Returned by the three saving fakes; GetUserDefaults succeeds whatever is set here.
  MV_Status status = 0;
  // The session of the latest call only; each fake overwrites it.
  BaseAccess* session = nullptr;
};
Fake g;

// Common part of the saving fakes. The record is copied as it arrives, before a caller writes a
// new id into it, so g.sent shows what the sheet passed and not what it got back.
MV_Status Record(const char* name, BaseAccess* ba, KalItem* item) {
  g.calls.emplace_back(name);
  g.sent.push_back(*item);
  g.session = ba;
  return g.status;
}
// Adds to g.calls but not to g.sent, so the two don't share indexes: a new user saved once leaves
// two calls and one record. The tests therefore look at g.sent.back(). Just two fields are filled,
// which makes them recognisable as defaults later.
MV_Status FakeUserDefaults(BaseAccess* ba, KalItem* item) {
  g.calls.emplace_back("GetUserDefaults");
  g.session = ba;
  std::strcpy(item->x400Address.organisation, "Harbour Works");
  std::strcpy(item->x400Address.country, "NZ");
  return 0;
}
// Gives the record an id as a successful creation does. On a failing status the id stays as it
// came, so a sheet that failed to save still holds a null id and its next OK creates again.
MV_Status FakeUserApply(BaseAccess* ba, KalItem* item) {
  const MV_Status st = Record("UserDefaultsApply", ba, item);
  if (st == 0) item->xItemId = {41, 1};
  return st;
}
// Like FakeUserApply but with item 42 instead of 41, so the id found in a sheet tells which of the
// two made it.
MV_Status FakeResourceApply(BaseAccess* ba, KalItem* item) {
  const MV_Status st = Record("ResourceDefaultsApply", ba, item);
  if (st == 0) item->xItemId = {42, 1};
  return st;
}
// Leaves the id alone, since the item exists already.
MV_Status FakeUpdate(BaseAccess* ba, KalItem* item) { return Record("ItemUpdate", ba, item); }

// Finds a control by its object name, which is its id in decimal. Ids such as IDC_SURNAME occur on
// both pages of the user sheet, so pass the page and not the sheet for a page's controls. A miss
// is only noted and null is still returned; callers use the result at once, so id and control
// class must match.
template <class Control = QLineEdit>
Control* Ctrl(QWidget* page, int id) {
  auto* c = page->findChild<Control*>(QString::number(id));
  EXPECT_NE(c, nullptr) << id;
  return c;
}

// Replaces the text by key events, one per character, so the edit's own input limit applies as it
// does for a person typing. An empty text just leaves the edit cleared.
void Type(QWidget* page, int id, const QString& text) {
  QLineEdit* edit = Ctrl(page, id);
  edit->clear();
  QTest::keyClicks(edit, text);
}

// The text from that offset up to its terminating zero.
std::string Texts(const KalItem& item, std::size_t at) { return item.texts + at; }

// Sheets with the four library calls they make replaced by the fakes, so no node is needed.
class ItemSheets : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // g outlives a test, so calls, records and a failing status of the one before must be dropped
    // here.
    g = Fake{};
    adm_functions.ansi_GetUserDefaults = FakeUserDefaults;
    adm_functions.ansi_UserDefaultsApply = FakeUserApply;
    adm_functions.ansi_ResourceDefaultsApply = FakeResourceApply;
    adm_functions.ansi_ItemUpdate = FakeUpdate;
  }
  // A user of node 1 as a search would have read it.
  static KalItem Smith() {
    KalItem item{};
    item.xItemId = {17, 1};
    // No page shows this value or the second orgUnit below; they are set so that a test can see
    // them come through a save untouched.
    item.itemFlags = 0x5a5a;
    std::strcpy(item.x400Name.surname, "Smith");
    std::strcpy(item.x400Name.givenName, "Ann");
    std::strcpy(item.x400Address.orgUnit[1], "Payroll");
    std::strcpy(item.texts + kPhoneAt, "555-0100");
    // The record separates lines by CR LF, while the edit shows a bare line feed; the tests check
    // the conversion both ways.
    std::strcpy(item.texts + kAddressAt, "1 Quay St\r\nWellington");
    return item;
  }

  // Never signed in. Its address is what the fakes record and the tests compare.
  BaseAccess session_;
};

TEST_F(ItemSheets, NewUserStartsFromTheDefaultsAndShowsOnlyOkAndCancel) {
  CInfoUserSheet sheet(&session_, nullptr, admin::IDS_NEW_USER);
  sheet.Prepare();
  sheet.show();
  // Visibility and button positions mean something only once the window is shown and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(g.calls, std::vector<std::string>{"GetUserDefaults"});
  EXPECT_EQ(g.session, &session_);
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("New User"));
  ASSERT_EQ(sheet.GetPageCount(), 2);
  EXPECT_EQ(sheet.GetTabControl()->tabText(0), QStringLiteral("User"));
  EXPECT_EQ(sheet.GetTabControl()->tabText(1), QStringLiteral("X400 Address"));
  EXPECT_EQ(sheet.GetActiveIndex(), 0);

  auto* ok = Ctrl<QPushButton>(&sheet, admin::IDOK);
  auto* cancel = Ctrl<QPushButton>(&sheet, admin::IDCANCEL);
  // Both buttons exist and are merely hidden and disabled; Ctrl would report them if they were
  // missing.
  for (int id : {admin::ID_APPLY_NOW, admin::IDHELP}) {
    auto* b = Ctrl<QPushButton>(&sheet, id);
    EXPECT_FALSE(b->isVisible()) << id;
    EXPECT_FALSE(b->isEnabled()) << id;
  }
  // OK and Cancel stand at the right end of the row, OK first.
  EXPECT_TRUE(ok->isVisible());
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_LT(ok->geometry().right(), cancel->geometry().left());
  // Cancel must stand furthest right of all visible buttons, so it is left out of the comparison
  // with itself.
  for (QPushButton* b : sheet.findChildren<QPushButton*>()) {
    if (b->isVisible() && b != cancel) {
      EXPECT_LT(b->geometry().left(), cancel->geometry().left()) << b->text().toStdString();
    }
  }

  // The User page is left only with names that pass; the defaults fill
  // the X.400 page.
  EXPECT_FALSE(sheet.SetActivePage(1));
  // The defaults bring no names, so the first attempt to leave the page fails its check, with
  // exactly one message. The same call succeeds below once both names are typed.
  EXPECT_EQ(ui_.messages, std::vector<QString>{admin::LoadString(admin::IDS_NAMES_REQUIRED)});
  Type(&sheet.m_userPage, admin::IDC_SURNAME, QStringLiteral("Tane"));
  Type(&sheet.m_userPage, admin::IDC_GIVENNAME, QStringLiteral("Mere"));
  ASSERT_TRUE(sheet.SetActivePage(1));
  // Nobody typed these; they come from FakeUserDefaults through the sheet's record.
  EXPECT_EQ(Ctrl(&sheet.m_x400Page, admin::IDC_X400_ORGANIZATION)->text(), QStringLiteral("Harbour Works"));
  EXPECT_EQ(Ctrl(&sheet.m_x400Page, admin::IDC_X400_COUNTRY)->text(), QStringLiteral("NZ"));
}

TEST_F(ItemSheets, ResourceSheetHasOnePageAndOnlyOkAndCancel) {
  CInfoResourceSheet sheet(&session_, nullptr, admin::IDS_NEW_RESOURCE);
  sheet.Prepare();
  // Unlike a new user, a new resource asks the library for nothing before it is saved.
  EXPECT_TRUE(g.calls.empty());
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("New Resource"));
  ASSERT_EQ(sheet.GetPageCount(), 1);
  EXPECT_EQ(sheet.GetTabControl()->tabText(0), QStringLiteral("Resource"));
  // The sheet is not shown here, so isVisible would be false for every button; isHidden tells that
  // this one was hidden explicitly.
  EXPECT_TRUE(Ctrl<QPushButton>(&sheet, admin::ID_APPLY_NOW)->isHidden());
  EXPECT_TRUE(Ctrl<QPushButton>(&sheet, admin::IDHELP)->isHidden());
}

// Every edit takes what its field holds and no more: typing ten characters
// past the limit leaves the limit's worth.
TEST_F(ItemSheets, EditsRefuseTextBeyondTheirLimits) {
  struct Limit {
    int id;
    int max;
  };
  // One table per page, because the same id can have another limit elsewhere: 1022 takes 20
  // characters here and 32 on the X.400 page, 1025 takes 15 here and 64 there.
  const Limit user[] = {{1032, 40}, {1040, 16}, {1020, 5},  {1439, 10}, {1019, 20},
                        {1013, 5},  {1022, 20}, {1023, 32}, {1024, 15}, {1025, 15}};
  const Limit resource[] = {{1381, 32}, {1380, 10}, {1382, 20}, {1386, 40}, {1387, 16},
                            {1019, 20}, {1013, 5},  {1022, 20}, {1024, 15}, {1025, 15}};
  const Limit x400[] = {{1032, 40}, {1040, 16}, {1020, 5},  {1029, 3}, {1021, 32}, {1022, 32},
                        {1023, 32}, {1024, 32}, {1025, 64}, {1031, 3}, {1026, 16}, {1027, 16}};
  CInfoUserSheet users(&session_, nullptr, QStringLiteral("New User"));
  users.Prepare();
  // Opened on page 1 directly: from the User page it could not be reached while the names are
  // empty.
  CInfoUserSheet x400s(&session_, nullptr, QStringLiteral("New User"), nullptr, 1);
  x400s.Prepare();
  CInfoResourceSheet resources(&session_, nullptr, QStringLiteral("New Resource"));
  resources.Prepare();
  const auto check = [](QWidget* page, std::span<const Limit> limits) {
    for (const Limit& l : limits) {
      SCOPED_TRACE(l.id);
      // For a limit of 5, fifteen characters are typed and five must remain.
      Type(page, l.id, QString(l.max + 10, QLatin1Char('w')));
      EXPECT_EQ(Ctrl(page, l.id)->text().size(), l.max);
    }
  };
  check(&users.m_userPage, user);
  check(&x400s.m_x400Page, x400);
  check(&resources.m_resourcePage, resource);

  // The address: 128 characters, a line break counting two (the record
  // keeps CR LF).
  for (QWidget* page :
       {static_cast<QWidget*>(&users.m_userPage), static_cast<QWidget*>(&resources.m_resourcePage)}) {
    auto* address = Ctrl<QPlainTextEdit>(page, admin::IDC_ITEM_ADDRESS);
    // 140 typed, the last 12 refused.
    QTest::keyClicks(address, QString(140, QLatin1Char('a')));
    EXPECT_EQ(address->toPlainText(), QString(128, QLatin1Char('a')));
    address->clear();
    // 120 characters and a line break counted as two make 122, which leaves 6: of the nine letters
    // typed next, "bcdefg" is kept and "hij" refused. The edit's own text is then 127 long, since
    // it holds the break as one character.
    QTest::keyClicks(address, QString(120, QLatin1Char('a')));
    QTest::keyClick(address, Qt::Key_Return);
    QTest::keyClicks(address, QStringLiteral("bcdefghij"));
    EXPECT_EQ(address->toPlainText(), QString(120, QLatin1Char('a')) + QStringLiteral("\nbcdefg"));
  }
}

// The checks made when OK saves the page: the message, the control given
// the focus, and nothing sent to the library.
TEST_F(ItemSheets, UserPageChecksPasswordsThenNames) {
  struct Case {
    const char* surname;
    const char* given;
    const char* password;
    const char* confirm;
    std::uint32_t message;
    int focus;
  };
  const Case cases[] = {
      {" Smith", "Ann", "", "", admin::IDS_NAMES_REQUIRED, admin::IDC_SURNAME},
      {"", "Ann", "", "", admin::IDS_NAMES_REQUIRED, admin::IDC_SURNAME},
      {"Smith", "", "", "", admin::IDS_NAMES_REQUIRED, admin::IDC_GIVENNAME},
      {"Smith", " Ann", "", "", admin::IDS_NAMES_REQUIRED, admin::IDC_GIVENNAME},
      // The surname is tested first.
      {"", "", "", "", admin::IDS_NAMES_REQUIRED, admin::IDC_SURNAME},
      // The passwords before the names; the comparison is exact.
      {"", "", "secret", "Secret", admin::IDS_PASSWORDS_DIFFER, admin::IDC_ITEM_PASSWORD},
      {"Smith", "Ann", "secret", "", admin::IDS_PASSWORDS_DIFFER, admin::IDC_ITEM_PASSWORD},
  };
  // Each case gets a new sheet, so neither texts nor focus carry over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.surname) + "/" + c.given + "/" + c.password + "/" + c.confirm);
    ui_.messages.clear();
    g.calls.clear();
    CInfoUserSheet sheet(&session_, nullptr, admin::IDS_NEW_USER);
    sheet.Prepare();
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QWidget* page = &sheet.m_userPage;
    Type(page, admin::IDC_SURNAME, QString::fromLatin1(c.surname));
    Type(page, admin::IDC_GIVENNAME, QString::fromLatin1(c.given));
    Type(page, admin::IDC_ITEM_PASSWORD, QString::fromLatin1(c.password));
    Type(page, admin::IDC_ITEM_CONFIRM, QString::fromLatin1(c.confirm));
    QTest::mouseClick(Ctrl<QPushButton>(&sheet, admin::IDOK), Qt::LeftButton);
    // Comparing the whole list also proves that the first failed check ends the save: the case
    // with different passwords and no names tells of the passwords only.
    EXPECT_EQ(ui_.messages, std::vector<QString>{admin::LoadString(c.message)});
    // Still 0, so OK did not close the sheet.
    EXPECT_EQ(sheet.result(), 0);
    // Asks the page which of its controls holds the focus, which doesn't depend on the window
    // being the active one.
    EXPECT_EQ(sheet.m_userPage.focusWidget(), Ctrl(page, c.focus));
    // The one call is from preparing the sheet; the refused OK added none.
    EXPECT_EQ(g.calls, std::vector<std::string>{"GetUserDefaults"});
  }
  EXPECT_EQ(admin::LoadString(admin::IDS_NAMES_REQUIRED),
            QStringLiteral("Last and first name are required.  Without leading blanks."));
}

TEST_F(ItemSheets, ResourcePageRequiresAName) {
  for (const char* name : {"", " Orion"}) {
    SCOPED_TRACE(name);
    ui_.messages.clear();
    CInfoResourceSheet sheet(&session_, nullptr, admin::IDS_NEW_RESOURCE);
    sheet.Prepare();
    Type(&sheet.m_resourcePage, admin::IDC_RESOURCE_NAME, QString::fromLatin1(name));
    // Called directly instead of through a click, so the sheet needn't be shown.
    sheet.OnOK();
    EXPECT_EQ(ui_.messages,
              std::vector<QString>{QStringLiteral("Resource name is required.  Without leading blanks.")});
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_TRUE(g.calls.empty());
  }
}

TEST_F(ItemSheets, NewUserIsMadeWithTheUserDefaults) {
  CInfoUserSheet sheet(&session_, nullptr, admin::IDS_NEW_USER);
  sheet.Prepare();
  QWidget* page = &sheet.m_userPage;
  Type(page, admin::IDC_SURNAME, QStringLiteral("Tane"));
  Type(page, admin::IDC_GIVENNAME, QStringLiteral("Mere"));
  Type(page, admin::IDC_ITEM_PHONE, QStringLiteral("555-0199"));
  QTest::keyClicks(Ctrl<QPlainTextEdit>(page, admin::IDC_ITEM_ADDRESS), QStringLiteral("Level 2"));
  QTest::keyClick(Ctrl<QPlainTextEdit>(page, admin::IDC_ITEM_ADDRESS), Qt::Key_Return);
  QTest::keyClicks(Ctrl<QPlainTextEdit>(page, admin::IDC_ITEM_ADDRESS), QStringLiteral("Quay St"));
  Type(page, admin::IDC_ITEM_PASSWORD, QStringLiteral("tuesday"));
  Type(page, admin::IDC_ITEM_CONFIRM, QStringLiteral("tuesday"));
  sheet.OnOK();
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(sheet.result(), admin::IDOK);
  ASSERT_EQ(g.calls, (std::vector<std::string>{"GetUserDefaults", "UserDefaultsApply"}));
  // The copy made when the call came in, hence the null id checked next, although the sheet's
  // record carries 41 by the end.
  const KalItem& sent = g.sent.back();
  EXPECT_TRUE(XItemIdIsNull(sent.xItemId));
  EXPECT_STREQ(sent.x400Name.surname, "Tane");
  EXPECT_STREQ(sent.x400Name.givenName, "Mere");
  // The X.400 page was never opened, yet the default from it is sent: the record is saved whole,
  // not just the page in view.
  EXPECT_STREQ(sent.x400Address.organisation, "Harbour Works");
  EXPECT_EQ(Texts(sent, kPhoneAt), "555-0199");
  // The Return key's line break has become CR LF in the record.
  EXPECT_EQ(Texts(sent, kAddressAt), "Level 2\r\nQuay St");
  EXPECT_STREQ(sent.passWord, "tuesday");
  // The sheet's record carries the new item's id.
  EXPECT_EQ(sheet.Item().xItemId.itemId, 41);
  EXPECT_EQ(sheet.Item().xItemId.nodeId, 1);
}

TEST_F(ItemSheets, ExistingUserIsUpdatedAndKeepsItsPasswordWhenNoneIsTyped) {
  const KalItem smith = Smith();
  CInfoUserSheet sheet(&session_, &smith, QStringLiteral("User Properties"));
  sheet.Prepare();
  EXPECT_TRUE(g.calls.empty());  // no defaults over an existing item
  QWidget* page = &sheet.m_userPage;
  EXPECT_EQ(Ctrl(page, admin::IDC_SURNAME)->text(), QStringLiteral("Smith"));
  EXPECT_EQ(Ctrl(page, admin::IDC_ITEM_PHONE)->text(), QStringLiteral("555-0100"));
  EXPECT_EQ(Ctrl<QPlainTextEdit>(page, admin::IDC_ITEM_ADDRESS)->toPlainText(),
            QStringLiteral("1 Quay St\nWellington"));
  // The password is not shown, so an untouched edit means no change and the record goes out with
  // an empty one.
  EXPECT_EQ(Ctrl(page, admin::IDC_ITEM_PASSWORD)->text(), QString());
  Type(page, admin::IDC_ITEM_PHONE, QStringLiteral("555-0111"));
  sheet.OnOK();
  EXPECT_EQ(sheet.result(), admin::IDOK);
  // An item that has an id goes to ItemUpdate, not to the call that makes new ones.
  ASSERT_EQ(g.calls, std::vector<std::string>{"ItemUpdate"});
  const KalItem& sent = g.sent.back();
  EXPECT_EQ(sent.xItemId.itemId, 17);
  EXPECT_EQ(sent.passWord[0], '\0');
  EXPECT_EQ(Texts(sent, kPhoneAt), "555-0111");
  EXPECT_EQ(Texts(sent, kAddressAt), "1 Quay St\r\nWellington");
  // Fields no page shows are carried unchanged.
  EXPECT_EQ(sent.itemFlags, 0x5a5au);
  EXPECT_STREQ(sent.x400Address.orgUnit[1], "Payroll");
}

TEST_F(ItemSheets, FailedSaveIsToldAndKeepsTheSheetOpen) {
  // Makes the first save fail; it is set back to 0 below for the second OK on the same sheet.
  g.status = ADM_NO_SESSION;
  CInfoResourceSheet sheet(&session_, nullptr, admin::IDS_NEW_RESOURCE);
  sheet.Prepare();
  QWidget* page = &sheet.m_resourcePage;
  Type(page, admin::IDC_RESOURCE_NAME, QStringLiteral("Orion"));
  Type(page, admin::IDC_RESOURCE_CAPACITY, QStringLiteral("12 seats"));
  sheet.OnOK();
  ASSERT_EQ(ui_.messages.size(), 1u);
  // Only the start is compared, as the message may go on after the status name.
  EXPECT_TRUE(ui_.messages[0].startsWith(QStringLiteral("The item was not saved: status 92707 ADM_NO_SESSION")))
      << ui_.messages[0].toStdString();
  EXPECT_EQ(sheet.result(), 0);
  EXPECT_TRUE(XItemIdIsNull(sheet.Item().xItemId));
  // What was typed is still there; the next OK goes through.
  EXPECT_EQ(Ctrl(page, admin::IDC_RESOURCE_NAME)->text(), QStringLiteral("Orion"));
  g.status = 0;
  sheet.OnOK();
  EXPECT_EQ(sheet.result(), admin::IDOK);
  // Both attempts went to the creating call, because the failed one left the id null.
  ASSERT_EQ(g.calls, (std::vector<std::string>{"ResourceDefaultsApply", "ResourceDefaultsApply"}));
  EXPECT_EQ(Texts(g.sent.back(), kCapacityAt), "12 seats");
  EXPECT_EQ(sheet.Item().xItemId.itemId, 42);
}

TEST_F(ItemSheets, UserAndX400PagesShareTheNames) {
  // Starts on the X.400 page, so the names typed there are the first the sheet sees and the User
  // page must pick them up from the shared record.
  CInfoUserSheet sheet(&session_, nullptr, admin::IDS_NEW_USER, nullptr, 1);
  sheet.Prepare();
  ASSERT_EQ(sheet.GetActiveIndex(), 1);
  Type(&sheet.m_x400Page, admin::IDC_SURNAME, QStringLiteral("Ngata"));
  Type(&sheet.m_x400Page, admin::IDC_INITIALS, QStringLiteral("AT"));
  // Changing pages stores the page being left and fills the one entered; without both steps the
  // edits below would show old names.
  ASSERT_TRUE(sheet.SetActivePage(0));
  EXPECT_EQ(Ctrl(&sheet.m_userPage, admin::IDC_SURNAME)->text(), QStringLiteral("Ngata"));
  EXPECT_EQ(Ctrl(&sheet.m_userPage, admin::IDC_INITIALS)->text(), QStringLiteral("AT"));
  Type(&sheet.m_userPage, admin::IDC_GIVENNAME, QStringLiteral("Api"));
  ASSERT_TRUE(sheet.SetActivePage(1));
  EXPECT_EQ(Ctrl(&sheet.m_x400Page, admin::IDC_GIVENNAME)->text(), QStringLiteral("Api"));
  // OK on the X.400 page saves that page.
  Type(&sheet.m_x400Page, admin::IDC_X400_ORGUNIT1, QStringLiteral("Survey"));
  sheet.OnOK();
  EXPECT_EQ(sheet.result(), admin::IDOK);
  EXPECT_STREQ(g.sent.back().x400Name.surname, "Ngata");
  EXPECT_STREQ(g.sent.back().x400Name.givenName, "Api");
  EXPECT_STREQ(g.sent.back().x400Address.orgUnit[0], "Survey");
}

TEST_F(ItemSheets, NewCommandsOpenTheSheets) {
  admin::theApp().m_session = &session_;
  std::vector<QString> titles;
  // Takes the place of the modal loop: it gets the dialog the command opened and its return value
  // is the dialog's result. Cancel keeps both sheets from saving.
  ui_.modal = [&](admin::CDialog& dialog) {
    titles.push_back(dialog.windowTitle());
    return int{admin::IDCANCEL};
  };
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_USER_NEW));
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_RESOURCE_NEW));
  EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("New User"), QStringLiteral("New Resource")}));
  // Set by the user sheet's request for defaults; the resource sheet makes no call, so this says
  // nothing about its session.
  EXPECT_EQ(g.session, &session_);
}

using dlgtest::DialogShots;

TEST_F(DialogShots, ItemSheets) {
  // This fixture does not derive from ItemSheets above, so the fake is set up by hand.
  g = Fake{};
  adm_functions.ansi_GetUserDefaults = FakeUserDefaults;
  BaseAccess session;
  KalItem smith{};
  std::strcpy(smith.x400Name.surname, "Smith");
  std::strcpy(smith.x400Name.givenName, "Ann");
  std::strcpy(smith.x400Name.initials, "AM");
  std::strcpy(smith.x400Address.orgUnit[0], "Payroll");
  std::strcpy(smith.x400Address.organisation, "Harbour Works");
  std::strcpy(smith.x400Address.country, "NZ");
  std::strcpy(smith.x400Address.admd, "kiwimail");
  std::strcpy(smith.texts + kPhoneAt, "555-0100");
  std::strcpy(smith.texts + kAddressAt, "1 Quay St\r\nWellington 6011");
  smith.xItemId = {17, 1};
  CInfoUserSheet user(&session, &smith, QStringLiteral("User Properties"));
  user.Prepare();
  Save(user, "item_user.png");
  // Works because Smith has both names; with one empty the sheet would refuse to leave the User
  // page.
  ASSERT_TRUE(user.SetActivePage(1));
  Save(user, "item_user_x400.png");

  KalItem room{};
  std::strcpy(room.texts + 221, "Orion");
  std::strcpy(room.texts + 254, "R-12");
  std::strcpy(room.texts + kCapacityAt, "12 seats");
  std::strcpy(room.texts + kAddressAt, "Level 3, north wing");
  std::strcpy(room.x400Name.surname, "Smith");
  std::strcpy(room.x400Name.givenName, "Ann");
  CInfoResourceSheet resource(&session, &room, admin::IDS_NEW_RESOURCE);
  resource.Prepare();
  Save(resource, "item_resource.png");
}

// Against a real engine: the administrator makes a user and a room, then
// changes the user's phone; each read back through the client library.
class ItemSheetsOnEngine : public dlgtest::SignedInStage {
 protected:
  // EngineStage calls this once the node is installed and before the services are, so the files
  // are there before the engine starts.
  void Prepare() override {
    // The node's defaults for new users and resources.
    kaltest::WriteFile(Native("/users/kalvor/misc/user.ini"), "[GEN]\nStartDay = 8h00\n");
    kaltest::WriteFile(Native("/users/kalvor/misc/resource.ini"), "[GEN]\nStartDay = 7h00\n");
  }

  // Runs the command, letting `play` fill the sheet before OK; the sheet's
  // record after OK, and whether it closed.
  template <class Sheet, class Play>
  KalItem Run(std::uint32_t command, Play play, bool* closed) {
    KalItem item{};
    // Holds references to this call's locals and stays set after Run returns, so a test must put
    // its own function here before it opens another dialog.
    ui_.modal = [&](admin::CDialog& dialog) {
      // Throws if the command opened some other dialog.
      auto& sheet = dynamic_cast<Sheet&>(dialog);
      play(sheet);
      sheet.OnOK();
      // Copied out now, since the sheet belongs to the command and is out of reach once that
      // returns.
      item = sheet.Item();
      *closed = sheet.result() == admin::IDOK;
      return sheet.result();
    };
    // If the command opens no dialog, *closed keeps its former value and the record returned is
    // all zero.
    EXPECT_TRUE(admin::theApp().OnCommand(command));
    return item;
  }
};

TEST_F(ItemSheetsOnEngine, MakeAUserAndARoomThenChangeThePhone) {
  BaseAccess* session = admin::theApp().m_session;
  bool closed = false;
  const KalItem user = Run<CInfoUserSheet>(
      admin::ID_USER_NEW,
      [](CInfoUserSheet& sheet) {
        Type(&sheet.m_userPage, admin::IDC_SURNAME, QStringLiteral("Tane"));
        Type(&sheet.m_userPage, admin::IDC_GIVENNAME, QStringLiteral("Mere"));
        Type(&sheet.m_userPage, admin::IDC_ITEM_PHONE, QStringLiteral("555-0199"));
        Type(&sheet.m_userPage, admin::IDC_USER_JOBTITLE, QStringLiteral("Surveyor"));
      },
      &closed);
  // The first message told explains a failure; the test for an empty list avoids reading an
  // element that isn't there.
  ASSERT_TRUE(closed) << (ui_.messages.empty() ? std::string() : ui_.messages[0].toStdString());
  ASSERT_FALSE(XItemIdIsNull(user.xItemId));

  const KalItem room = Run<CInfoResourceSheet>(
      admin::ID_RESOURCE_NEW,
      [](CInfoResourceSheet& sheet) {
        Type(&sheet.m_resourcePage, admin::IDC_RESOURCE_NAME, QStringLiteral("room"));
        Type(&sheet.m_resourcePage, admin::IDC_RESOURCE_CAPACITY, QStringLiteral("12 seats"));
      },
      &closed);
  ASSERT_TRUE(closed) << (ui_.messages.empty() ? std::string() : ui_.messages[0].toStdString());
  ASSERT_FALSE(XItemIdIsNull(room.xItemId));

  KalItem read{};
  // Read back from the engine by the id the sheet received, so this checks what was stored and not
  // what the sheet remembers.
  ASSERT_EQ(ItemGetById(session, &user.xItemId, &read), 0u);
  EXPECT_STREQ(read.x400Name.surname, "Tane");
  EXPECT_STREQ(read.x400Name.givenName, "Mere");
  EXPECT_EQ(Texts(read, kPhoneAt), "555-0199");
  // The job title's offset among the texts, 48 bytes after the phone's.
  EXPECT_EQ(Texts(read, 188), "Surveyor");
  KalItem readRoom{};
  ASSERT_EQ(ItemGetById(session, &room.xItemId, &readRoom), 0u);
  EXPECT_EQ(Texts(readRoom, KAL_RESOURCE_NAME_AT), "room");
  EXPECT_EQ(Texts(readRoom, kCapacityAt), "12 seats");

  // The user's properties: the sheet opened on what was read.
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& sheet = dynamic_cast<CInfoUserSheet&>(dialog);
    EXPECT_EQ(Ctrl(&sheet.m_userPage, admin::IDC_ITEM_PHONE)->text(), QStringLiteral("555-0199"));
    // Type clears the old number first; otherwise the new one would be added to it.
    Type(&sheet.m_userPage, admin::IDC_ITEM_PHONE, QStringLiteral("555-0123"));
    sheet.OnOK();
    return sheet.result();
  };
  {
    // Opened on the record read above, which has the engine's id, so OK changes this user and
    // makes no second one.
    CInfoUserSheet sheet(session, &read, QStringLiteral("User Properties"));
    EXPECT_EQ(sheet.DoModal(), admin::IDOK)
        << (ui_.messages.empty() ? std::string() : ui_.messages[0].toStdString());
  }
  // A fresh zeroed record, so that nothing left from the first reading can satisfy the checks.
  KalItem again{};
  ASSERT_EQ(ItemGetById(session, &user.xItemId, &again), 0u);
  EXPECT_EQ(Texts(again, kPhoneAt), "555-0123");
  // Changing the phone must leave the rest of the stored item as it was.
  EXPECT_STREQ(again.x400Name.surname, "Tane");
}

}  // namespace
