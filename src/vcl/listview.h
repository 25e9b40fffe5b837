// Private to the layer: the Qt side of TListBox.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <vector>

#include "stdctrls.h"

namespace vcl {

// The lines of a list box. While an update is open the view sees a model in
// reset, so lines can be added by the thousand and shown with one paint.
class ListModel : public QAbstractListModel, public TStrings {
 public:
  explicit ListModel(TListBox* owner) : owner_(owner) {}

  int rowCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  int Count() const override { return static_cast<int>(lines_.size()); }
  std::string Strings(int index) const override;
  void* Objects(int index) const override;
  int AddObject(const std::string& text, void* object) override;
  void Clear() override;
  void BeginUpdate() override;
  void EndUpdate() override;

  bool updating() const { return updateCount_ > 0; }

 private:
  struct Line {
    QString text;
    void* object;
  };
  TListBox* owner_;
  std::vector<Line> lines_;
  int updateCount_ = 0;
};

class ListView : public QListView {
 public:
  explicit ListView(TListBox* owner);
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* e = nullptr) const override;

 private:
  friend class RightReleaseFilter;
  // The right button's release over the list, wherever it was pressed.
  void rightReleasedAt(const QPoint& global);
  // Selects the line at a point of the viewport as the user's choice; below
  // the last line, or on the selected line, nothing changes.
  void selectLineAt(const QPoint& inViewport);
  // The selected line, brought into view; invalid when none is selected.
  QModelIndex selectedLineInView();
  void popupAt(const QPoint& global);
  TListBox* owner_;
};

}  // namespace vcl
