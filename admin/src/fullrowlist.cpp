/*
 * Shows records as full-width rows that the control paints itself on top of a QTreeWidget. Each
 * row keeps the address of a heap block in the UserRole data of its first column; the control owns
 * these blocks and releases them with std::free. Columns come first, since SetColumns refuses once
 * rows exist, then FillFromList or InsertRow adds rows. Painting runs from drawRow through
 * DrawItem, and DrawRow hands each text to DrawCell, which shortens it with FitText. Selecting,
 * deleting, sorting and painting all write selected_, the index of the chosen row or -1.
 */
#include "admin/fullrowlist.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/strings.h"

namespace admin {
namespace {

constexpr const char* kEllipsis = "...";
// Must equal the length of kEllipsis, as FitText counts it against the buffer size.
constexpr int kEllipsisLength = 3;
// Where a cell's text starts inside the cell.
constexpr int kTextLeft = 2;
constexpr int kTextTop = 1;

// The product is taken in 64 bits so that it cannot overflow an int. The division cuts the
// fraction: 33 percent of 333 is 109, so columns adding up to 100 percent may leave a few pixels
// free.
int Percent(int width, std::uint32_t percent) {
  return static_cast<int>(static_cast<std::int64_t>(width) * percent / 100);
}

}  // namespace

CFullRowListCtrl::CFullRowListCtrl(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setColumnCount(0);
}

// The tree deletes its items but knows nothing of the blocks behind them, so they are released
// here.
CFullRowListCtrl::~CFullRowListCtrl() { (void)DeleteAllItems(); }

// Keeps the two pointers, not copies: both arrays must outlive the control, because resizeEvent
// reads them again. A title that cannot be loaded leaves the list without columns.
bool CFullRowListCtrl::SetColumns(const std::uint32_t* titles, const std::uint32_t* widths, int count) {
  if (GetItemCount() > 0) return false;
  titles_ = titles;
  widths_ = widths;
  count_ = count;
  QStringList labels;
  for (int i = 0; i < count; ++i) {
    QString title;
    if (!LoadString(titles[i], &title)) {
      setColumnCount(0);
      return false;
    }
    labels << title;
  }
  setColumnCount(count);
  setHeaderLabels(labels);
  return ResizeColumns(titles, widths, count);
}

// Widths are percentages of the viewport: 25 in a viewport 600 wide gives 150. Stops at the first
// title that fails to load or column that does not exist; the columns before it keep their new
// widths.
bool CFullRowListCtrl::ResizeColumns(const std::uint32_t* titles, const std::uint32_t* widths, int count) {
  const int client = viewport()->width();
  for (int i = 0; i < count; ++i) {
    QString title;
    if (!LoadString(titles[i], &title) || i >= columnCount()) return false;
    setColumnWidth(i, Percent(client, widths[i]));
  }
  return true;
}

// An index past the end appends; a negative one is refused with -1, and then the caller still owns
// `data`. On success the row owns it, so it must come from malloc or calloc.
int CFullRowListCtrl::InsertRow(int index, void* data) {
  if (index < 0) return -1;
  index = std::min(index, GetItemCount());
  auto* item = new QTreeWidgetItem;
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
  insertTopLevelItem(index, item);
  return indexOfTopLevelItem(item);
}

// Replaces all rows with copies of the list's elements. True means that the walk reached the end
// of the list; after a failure the rows added so far stay.
bool CFullRowListCtrl::FillFromList(MV_ListHandle list, std::uint32_t size) {
  setUpdatesEnabled(false);
  bool done = DeleteAllItems();
  std::uint32_t idSize = 0;
  std::uint32_t dataSize = 0;
  if (done && (MV_ListGetIdSize(list, &idSize) != 0 || MV_ListGetDataSize(list, &dataSize) != 0)) done = false;
  if (done) {
    // The list writes whole elements; the rows keep `size` bytes of each.
    std::vector<std::uint8_t> id(std::max<std::uint32_t>(idSize, 1));
    // At least one byte, so that data() gives a usable pointer even when the list reports size 0.
    std::vector<std::uint8_t> element(std::max<std::uint32_t>(dataSize, 1));
    MV_Status st = MV_ListGetFirst(list, id.data(), element.data());
    int row = 0;
    while (st == 0) {
      // Zeroed, so a record longer than the element ends in zeros: with `size` 40 and elements of
      // 32 bytes, 32 are copied and 8 stay zero.
      void* block = std::calloc(1, std::max<std::uint32_t>(size, 1));
      // Leaving here keeps st at 0, which is not MV_LIST_END, so the fill is reported as failed.
      if (block == nullptr) break;
      std::memcpy(block, element.data(), std::min(size, dataSize));
      if (InsertRow(row, block) < 0) {
        std::free(block);
        break;
      }
      ++row;
      st = MV_ListGetNext(list, id.data(), element.data());
    }
    done = st == MV_LIST_END;
  }
  setUpdatesEnabled(true);
  return done;
}

// An index without a row resets selected_ to -1. With `focused` the row also becomes the tree's
// current item, otherwise it is just marked as selected.
bool CFullRowListCtrl::SelectRow(int index, bool focused) {
  selected_ = index;
  QTreeWidgetItem* item = topLevelItem(index);
  if (index < 0 || item == nullptr) {
    selected_ = -1;
    return false;
  }
  if (focused) setCurrentItem(item);
  else item->setSelected(true);
  return true;
}

bool CFullRowListCtrl::SortItems(int (*compare)(const void* a, const void* b, std::intptr_t param),
                                 std::intptr_t param) {
  if (compare == nullptr) return false;
  const int count = GetItemCount();
  // Sorting changes the indexes, so the chosen row is remembered by its block and selected again
  // where that block lands.
  const void* chosen = GetItemData(selected_);
  std::vector<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<std::size_t>(count));
  // Taking from the end keeps the remaining indexes valid. The reversal then restores the old
  // order, which the stable sort preserves among equal records.
  for (int i = count - 1; i >= 0; --i) rows.push_back(takeTopLevelItem(i));
  std::reverse(rows.begin(), rows.end());
  const auto data = [](const QTreeWidgetItem* item) {
    return reinterpret_cast<const void*>(item->data(0, Qt::UserRole).value<quintptr>());
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return compare(data(a), data(b), param) < 0;
  });
  selected_ = -1;
  for (int i = 0; i < count; ++i) {
    addTopLevelItem(rows[static_cast<std::size_t>(i)]);
    if (chosen != nullptr && data(rows[static_cast<std::size_t>(i)]) == chosen) (void)SelectRow(i);
  }
  return true;
}

int CFullRowListCtrl::GetItemCount() const { return topLevelItemCount(); }

void* CFullRowListCtrl::GetItemData(int index) const {
  const QTreeWidgetItem* item = topLevelItem(index);
  if (index < 0 || item == nullptr) return nullptr;
  return reinterpret_cast<void*>(item->data(0, Qt::UserRole).value<quintptr>());
}

bool CFullRowListCtrl::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount()) return false;
  // The address is stored in the item alone, so the block goes before the item does.
  std::free(GetItemData(index));
  delete takeTopLevelItem(index);
  if (index == selected_) selected_ = -1;
  else if (index < selected_) --selected_;  // the same record, one row up
  return true;
}

bool CFullRowListCtrl::DeleteAllItems() {
  for (int i = 0; i < GetItemCount(); ++i) std::free(GetItemData(i));
  clear();
  selected_ = -1;
  return true;
}

// Spans the full header length and starts at minus the scroll offset, so it covers the columns
// scrolled out of view too. An index without a row gives an empty rectangle.
QRect CFullRowListCtrl::RowBounds(int index) const {
  const QTreeWidgetItem* item = topLevelItem(index);
  if (index < 0 || item == nullptr) return {};
  const QRect cell = visualItemRect(item);
  return {-horizontalOffset(), cell.top(), header()->length(), cell.height()};
}

void CFullRowListCtrl::DrawItem(const DrawItemRecord& /*item*/) const {}

// Takes the place of the tree's own row painting, which is not called. Comparing row numbers is
// enough for the focus test, as the rows are all top-level items.
void CFullRowListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const QTreeWidgetItem* item = itemFromIndex(index);
  const int row = indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
  DrawItemRecord record{painter,
                        QRect(-horizontalOffset(), option.rect.top(), header()->length(), option.rect.height()),
                        row,
                        GetItemData(row),
                        item != nullptr && item->isSelected(),
                        hasFocus() && currentIndex().row() == index.row()};
  DrawItem(record);
}

void CFullRowListCtrl::DrawRow(const DrawItemRecord& item, std::initializer_list<const char*> texts) const {
  QPainter& p = *item.painter;
  p.save();
  const QPalette& pal = palette();
  if (item.selected) {
    // A row selected by the tree itself, without SelectRow, gets into selected_ here, once it is
    // painted.
    selected_ = item.itemID;
    p.setPen(pal.color(QPalette::HighlightedText));
    // DrawCell fills each cell with this background brush.
    p.setBackground(pal.brush(QPalette::Highlight));
  } else {
    p.setPen(pal.color(QPalette::Text));
    p.setBackground(pal.brush(QPalette::Base));
  }
  int column = 0;
  int left = item.rect.left();
  for (const char* text : texts) {
    // A null text ends the row early, and texts beyond the last column are dropped.
    if (text == nullptr || column >= columnCount()) break;
    const QRect cell(left, item.rect.top(), columnWidth(column), item.rect.height());
    DrawCell(p, text, cell);
    left = cell.left() + cell.width();
    ++column;
  }
  p.restore();
  // Drawn after the cells, whose fill would otherwise cover the frame.
  if (item.focused) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = item.rect;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}

void CFullRowListCtrl::DrawCell(QPainter& painter, const char* text, const QRect& cell) const {
  const QString whole = QString::fromLatin1(text, static_cast<qsizetype>(strnlen(text, kCellBuffer - 1)));
  const QString shown = FitText(painter.fontMetrics(), whole, kCellBuffer, cell.width());
  painter.save();
  // FitText may return a text that is still too wide; the clip keeps it out of the next column.
  painter.setClipRect(cell);
  painter.fillRect(cell, painter.background());
  painter.drawText(QRect(cell.left() + kTextLeft, cell.top() + kTextTop, cell.width() - kTextLeft,
                         cell.height() - kTextTop),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
  painter.restore();
}

// Tries ever shorter heads until one fits together with the dots. With characters 6 wide, dots 2
// wide and 40 usable, six characters need 42 and five need 36, so five remain before the dots. If
// not even one fits, the whole text comes back and DrawCell clips it.
QString CFullRowListCtrl::FitText(const QFontMetrics& metrics, const QString& text, int bufferSize, int width) {
  const int usable = width - kCellMargin;
  if (metrics.horizontalAdvance(text) <= usable) return text;
  const QString ellipsis = QString::fromLatin1(kEllipsis);
  const int tail = metrics.horizontalAdvance(ellipsis);
  for (qsizetype length = text.size() - 1; length > 0; --length) {
    const QString head = text.left(length);
    // The shortened text, "..." and the terminating zero fit the buffer.
    if (metrics.horizontalAdvance(head) + tail <= usable && length + kEllipsisLength < bufferSize)
      return head + ellipsis;
  }
  return text;
}

void CFullRowListCtrl::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  if (count_ > 0) (void)ResizeColumns(titles_, widths_, count_);
}

// The base class is not called, so its own selection by mouse does not run; OnClick chooses the
// row.
void CFullRowListCtrl::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton) OnClick(event->position().toPoint());
  event->accept();
}

void CFullRowListCtrl::OnClick(const QPoint& point) {
  const int count = GetItemCount();
  if (count == 0) return;
  const QTreeWidgetItem* topItem = itemAt(QPoint(0, 0));
  const int top = topItem != nullptr ? indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(topItem)) : 0;
  const int height = std::max(1, RowBounds(top).height());
  // `height` is at least 1, so the division is defined. The loop includes top + perPage to reach a
  // partly visible last row: a viewport of 100 with rows of 18 gives 5, so from row 10 it tests 10
  // to 15. A click below the rows changes nothing.
  const int perPage = viewport()->height() / height;
  const int last = std::min(top + perPage, count - 1);
  for (int i = top; i <= last; ++i) {
    if (RowBounds(i).contains(point)) {
      (void)SelectRow(i);
      return;
    }
  }
}

}  // namespace admin
