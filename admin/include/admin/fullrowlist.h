// A multi-column list whose rows are whole records: each row owns a heap
// copy of one list element (freed with the row), the derived class draws the
// row's columns from it through DrawRow, a click anywhere in a row selects
// it, and a text too wide for its cell ends in "...".
#pragma once

#include <QRect>
#include <QString>
#include <QTreeWidget>
#include <cstdint>
#include <initializer_list>

#include "base/mv_list.h"

class QFontMetrics;
class QPainter;

namespace admin {

// What DrawItem draws: one row.
struct DrawItemRecord {
  QPainter* painter;
  QRect rect;  // the whole row, all columns
  int itemID;  // the row's index
  void* itemData;
  bool selected;
  bool focused;
};

class CFullRowListCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  // The per-cell work buffer of DrawCell (a text is cut to one less).
  static constexpr int kCellBuffer = 256;
  // The space kept free inside a cell.
  static constexpr int kCellMargin = 4;

  explicit CFullRowListCtrl(QWidget* parent = nullptr);
  ~CFullRowListCtrl() override;

  // Columns titled by string ids, each a percentage of the client width;
  // false while rows exist (nothing changes) or when a title is missing.
  bool SetColumns(const std::uint32_t* titles, const std::uint32_t* widths, int count);
  bool ResizeColumns(const std::uint32_t* titles, const std::uint32_t* widths, int count);
  // A row at `index` owning `data` (from std::malloc); the new index or -1.
  int InsertRow(int index, void* data);
  // The rows are copies (`size` bytes each) of the list's elements in list
  // order; true when the walk reached the end of the list.
  bool FillFromList(MV_ListHandle list, std::uint32_t size);
  // Records `index` as selected and gives the row the focus and the
  // selection; -1 and false for a row that does not exist.
  bool SelectRow(int index, bool focused = true);
  int GetSelectedRow() const { return selected_; }
  // Orders the rows by `compare` (negative: a before b) over their data,
  // stably; each row keeps its data and the selection follows its row.
  bool SortItems(int (*compare)(const void* a, const void* b, std::intptr_t param), std::intptr_t param);

  int GetItemCount() const;
  void* GetItemData(int index) const;
  bool DeleteItem(int index);
  bool DeleteAllItems();

  // A row drawn as cells; texts up to the first null (none: nothing drawn).
  void DrawRow(const DrawItemRecord& item, std::initializer_list<const char*> texts) const;
  void DrawCell(QPainter& painter, const char* text, const QRect& cell) const;
  // The text fitted to `width`: itself when it fits, else shortened with
  // "..." when that fits in `bufferSize` bytes and the width less the
  // margin, else unchanged (and clipped when drawn).
  static QString FitText(const QFontMetrics& metrics, const QString& text, int bufferSize, int width);

  // A row's bounding rectangle over all columns, in viewport coordinates.
  QRect RowBounds(int index) const;

 protected:
  // The base draws no rows; derived classes pass their texts to DrawRow.
  virtual void DrawItem(const DrawItemRecord& item) const;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void mousePressEvent(QMouseEvent* event) override;
  // The columns keep their shares of the client width as the list's size
  // changes (a list sized only when first shown gets them then).
  void resizeEvent(QResizeEvent* event) override;
  void OnClick(const QPoint& point);

 private:
  const std::uint32_t* titles_ = nullptr;
  const std::uint32_t* widths_ = nullptr;
  int count_ = 0;
  // Drawing a selected row records it, as a click does.
  mutable int selected_ = -1;
};

}  // namespace admin
