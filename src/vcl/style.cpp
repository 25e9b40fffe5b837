#include "style.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "colours.h"
#include "qtbridge.h"

namespace vcl::detail {

namespace {

class LayerStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override {
    if (control != CC_ComboBox || (part != SC_ComboBoxArrow && part != SC_ComboBoxEditField))
      return QProxyStyle::subControlRect(control, option, part, widget);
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

  // A drop-down box opens its list below the field, in lines of the list's
  // font, as the classic drop-down does; the styles' pop-up menu opened over
  // the field with taller lines.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }

  // The control with the keyboard focus wears a ring two pixels wide in the
  // highlight colour, at 3:1 against the window at least, as the desktop's own
  // styles mark it; the styles' faint one-pixel outline was hard to find.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* line = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    if (element == CE_ItemViewItem && line && widget) {
      QStyleOptionViewItem item = *line;
      markSelection(item.palette, widget->hasFocus());
      QProxyStyle::drawControl(element, &item, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton || element == CE_ShapedFrame) ringIfFocused(option, painter, widget);
  }
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox) ringIfFocused(option, painter, widget);
  }

 private:
  static void ringIfFocused(const QStyleOption* option, QPainter* painter, const QWidget* widget) {
    if (!(option->state & State_HasFocus) || !widget || !widget->hasFocus()) return;
    const QPalette& p = option->palette;
    QColor ring = readableOn(p.color(QPalette::Active, QPalette::Highlight), p.color(QPalette::Window), 3.0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(ring, 1));
    QRect r = option->rect;
    painter->drawRect(r.adjusted(0, 0, -1, -1));
    painter->drawRect(r.adjusted(1, 1, -2, -2));
    painter->restore();
  }

  // The selected line of the list with the focus is marked dark enough for
  // its text to read at 4.5:1 (Fusion's own blue gave white text 3.3:1); 5.5:1
  // is asked, as styles tint the text they draw on it. Without the focus the
  // line is marked in a quieter colour, with the list's text colour, so that
  // the list with the focus stands out.
  static void markSelection(QPalette& p, bool focused) {
    QColor mark = p.color(QPalette::Active, QPalette::Highlight),
           base = p.color(QPalette::Active, QPalette::Base);
    QColor text = p.color(QPalette::Active, QPalette::HighlightedText);
    if (focused) {
      mark = readableOn(mark, text, 5.5);
    } else {
      mark = mix(base, mark, 1.0 / 3);
      text = readableOn(p.color(QPalette::Active, QPalette::Text), mark);
    }
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(group, QPalette::Highlight, mark);
      p.setColor(group, QPalette::HighlightedText, text);
    }
  }
};

}  // namespace

void installLayerStyle() {
  if (dynamic_cast<LayerStyle*>(QApplication::style())) return;
  QStyle* users = QStyleFactory::create(QApplication::style()->name());
  if (users) QApplication::setStyle(new LayerStyle(users));
}

}  // namespace vcl::detail
