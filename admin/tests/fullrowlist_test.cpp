// The full-row list: fitting texts to cells, clicks anywhere in a row,
// columns refused while rows exist, the selected row through deletions, and
// rows filled from a list (each row's copy freed with it).
#include <QFont>
#include <QFontMetrics>
#include <QTest>
#include <cstring>
#include <string>

#include "admin/fullrowlist.h"
#include "admin/resource.h"
#include "base/mv_list.h"
#include "dialog_fixture.h"

namespace {

using admin::CFullRowListCtrl;

struct Record {
  char name[16];
  char place[16];
};

// A list drawing two columns from its records, as the program's lists do.
class RecordList : public CFullRowListCtrl {
 public:
  using CFullRowListCtrl::CFullRowListCtrl;
  mutable int drawn = 0;

 protected:
  void DrawItem(const admin::DrawItemRecord& item) const override {
    ++drawn;
    const auto* r = static_cast<const Record*>(item.itemData);
    DrawRow(item, {r->name, r->place});
  }
};

// Two titles the string table has, and one it has not.
const std::uint32_t kTitles[] = {admin::IDS_SEARCH, admin::IDS_NEW_USER};
const std::uint32_t kWidths[] = {40, 60};
const std::uint32_t kMissingTitle[] = {admin::IDS_SEARCH, 1};

class FullRowListTest : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    list_ = new RecordList;
    list_->resize(300, 200);
    ASSERT_TRUE(list_->SetColumns(kTitles, kWidths, 2));
  }
  void TearDown() override {
    delete list_;
    DialogTest::TearDown();
  }
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) {
      auto* r = static_cast<Record*>(std::calloc(1, sizeof(Record)));
      std::snprintf(r->name, sizeof r->name, "row%d", i);
      ASSERT_EQ(list_->InsertRow(i, r), i);
    }
  }
  RecordList* list_ = nullptr;
};

TEST_F(FullRowListTest, FitTextShortensWithEllipsisOnlyWhenThatFits) {
  const QFontMetrics fm(QFont(QStringLiteral("Sans"), 10));
  const QString text = QStringLiteral("Conference room on the fourth floor");
  const int full = fm.horizontalAdvance(text);
  const int dots = fm.horizontalAdvance(QStringLiteral("..."));

  // Fits with its 4 pixels: unchanged.
  EXPECT_EQ(CFullRowListCtrl::FitText(fm, text, 256, full + 4), text);
  // Too wide: the longest head that fits with "..." in the width less 4.
  const int width = full / 2;
  const QString fitted = CFullRowListCtrl::FitText(fm, text, 256, width);
  ASSERT_TRUE(fitted.endsWith(QStringLiteral("..."))) << fitted.toStdString();
  const QString head = fitted.chopped(3);
  EXPECT_TRUE(text.startsWith(head));
  EXPECT_LE(fm.horizontalAdvance(head) + dots, width - 4);
  EXPECT_GT(fm.horizontalAdvance(text.left(head.size() + 1)) + dots, width - 4);
  // Narrower than "..." and its 4 pixels: the full text, clipped when drawn.
  EXPECT_EQ(CFullRowListCtrl::FitText(fm, text, 256, dots + 3), text);
  // The head and "..." must also fit the buffer with its terminating zero.
  const QString small = CFullRowListCtrl::FitText(fm, text, 8, width);
  EXPECT_EQ(small, text.left(4) + QStringLiteral("..."));
}

TEST_F(FullRowListTest, AClickAnywhereInARowSelectsItAndBelowTheRowsNothing) {
  AddRows(3);
  list_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list_));
  QWidget* vp = list_->viewport();
  // Below the last row: nothing.
  const QRect last = list_->RowBounds(2);
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(10, last.bottom() + 20));
  EXPECT_EQ(list_->GetSelectedRow(), -1);
  // In the second column of row 1.
  const QRect row1 = list_->RowBounds(1);
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(list_->columnWidth(0) + 10, row1.center().y()));
  EXPECT_EQ(list_->GetSelectedRow(), 1);
  EXPECT_TRUE(list_->topLevelItem(1)->isSelected());
  // The row draws its cells from its record.
  list_->repaint();
  EXPECT_GT(list_->drawn, 0);
  EXPECT_EQ(list_->GetSelectedRow(), 1);
}

TEST_F(FullRowListTest, ColumnsAreRefusedWhileRowsExist) {
  const std::uint32_t other[] = {admin::IDS_NEW_RESOURCE};
  const std::uint32_t full[] = {100};
  AddRows(1);
  EXPECT_FALSE(list_->SetColumns(other, full, 1));
  EXPECT_EQ(list_->columnCount(), 2);
  EXPECT_EQ(list_->headerItem()->text(0), QStringLiteral("Search"));
  ASSERT_TRUE(list_->DeleteAllItems());
  EXPECT_FALSE(list_->SetColumns(kMissingTitle, kWidths, 2));
  EXPECT_TRUE(list_->SetColumns(other, full, 1));
  EXPECT_EQ(list_->columnCount(), 1);
  EXPECT_EQ(list_->headerItem()->text(0), QStringLiteral("New Resource"));
}

TEST_F(FullRowListTest, DeletingRowsKeepsTheSelectedRecordOrClearsIt) {
  AddRows(4);
  ASSERT_TRUE(list_->SelectRow(2));
  ASSERT_TRUE(list_->DeleteItem(3));  // after it: unchanged
  EXPECT_EQ(list_->GetSelectedRow(), 2);
  ASSERT_TRUE(list_->DeleteItem(0));  // before it: the same record, one up
  EXPECT_EQ(list_->GetSelectedRow(), 1);
  EXPECT_STREQ(static_cast<Record*>(list_->GetItemData(1))->name, "row2");
  ASSERT_TRUE(list_->DeleteItem(1));  // itself
  EXPECT_EQ(list_->GetSelectedRow(), -1);
  EXPECT_FALSE(list_->SelectRow(5));
  EXPECT_EQ(list_->GetSelectedRow(), -1);
  ASSERT_TRUE(list_->SelectRow(0));
  ASSERT_TRUE(list_->DeleteAllItems());
  EXPECT_EQ(list_->GetSelectedRow(), -1);
}

TEST_F(FullRowListTest, FillFromListCopiesEveryElementAndFreesTheOldRows) {
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, sizeof(std::uint32_t), sizeof(Record), 0, nullptr, nullptr), 0u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    Record r{};
    std::snprintf(r.name, sizeof r.name, "user%u", i);
    std::snprintf(r.place, sizeof r.place, "room%u", i);
    ASSERT_EQ(MV_ListAddLast(list, &i, &r), 0u);
  }
  AddRows(2);
  ASSERT_TRUE(list_->SelectRow(1));
  ASSERT_TRUE(list_->FillFromList(list, sizeof(Record)));
  EXPECT_EQ(list_->GetSelectedRow(), -1);
  ASSERT_EQ(list_->GetItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto* r = static_cast<const Record*>(list_->GetItemData(i));
    EXPECT_EQ(std::string(r->name), "user" + std::to_string(i));
    EXPECT_EQ(std::string(r->place), "room" + std::to_string(i));
  }
  // Filled again (the old copies are freed), then from an empty list.
  ASSERT_TRUE(list_->FillFromList(list, sizeof(Record)));
  EXPECT_EQ(list_->GetItemCount(), 3);
  ASSERT_EQ(MV_ListDeleteAll(list), 0u);
  EXPECT_TRUE(list_->FillFromList(list, sizeof(Record)));
  EXPECT_EQ(list_->GetItemCount(), 0);
  ASSERT_EQ(MV_ListDestroy(&list), 0u);
  // No list: the rows are gone and the walk did not reach an end.
  AddRows(1);
  EXPECT_FALSE(list_->FillFromList(nullptr, sizeof(Record)));
  EXPECT_EQ(list_->GetItemCount(), 0);
}

}  // namespace
