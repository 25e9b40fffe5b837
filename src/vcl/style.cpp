#include "style.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace vcl::detail {

namespace {

class LayerStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override {
    QRect r = QProxyStyle::subControlRect(control, option, part, widget);
    if (control != CC_ComboBox || (part != SC_ComboBoxArrow && part != SC_ComboBoxEditField)) return r;
    // A drop-down box's button is as wide as a scroll bar's arrow, and the text
    // has the rest: the layout's boxes were sized for that, and with the
    // styles' wider buttons their longest item lost its last letters.
    const QRect box = option->rect;
    const int frame = 1, button = 16;
    QRect arrow(box.right() - frame - button + 1, box.top() + frame, button, box.height() - 2 * frame);
    QRect field(box.left() + 2 * frame, box.top() + 2 * frame, arrow.left() - box.left() - 2 * frame,
                box.height() - 4 * frame);
    return visualRect(option->direction, box, part == SC_ComboBoxArrow ? arrow : field);
  }
};

}  // namespace

void installLayerStyle() {
  if (dynamic_cast<LayerStyle*>(QApplication::style())) return;
  QStyle* users = QStyleFactory::create(QApplication::style()->name());
  if (users) QApplication::setStyle(new LayerStyle(users));
}

}  // namespace vcl::detail
