// What a user sees of the focus and the selection, and captions in every
// installed style, read off the pixels the widgets draw.
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <cmath>

#include "fixture.h"
#include "vcl/colours.h"
#include "vcl/qtbridge.h"
#include "vcl/style.h"

namespace vcltest {
namespace {

QImage picture(QWidget* w) {
  QApplication::processEvents();
  return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Share of the pixels at distance `inset` from the image's edge that changed
// plainly between the two pictures: by a quarter of the way from black to
// white, as grey to blue does.
double ringChanged(const QImage& before, const QImage& after, int inset) {
  int changed = 0, all = 0;
  const int w = before.width(), h = before.height();
  auto visit = [&](int x, int y) {
    ++all;
    QColor a = before.pixelColor(x, y), b = after.pixelColor(x, y);
    double dr = a.red() - b.red(), dg = a.green() - b.green(), db = a.blue() - b.blue();
    changed += std::sqrt(dr * dr + dg * dg + db * db) >= 0.25 * std::sqrt(3.0) * 255;
  };
  for (int x = inset; x < w - inset; ++x) {
    visit(x, inset);
    visit(x, h - 1 - inset);
  }
  for (int y = inset + 1; y < h - 1 - inset; ++y) {
    visit(inset, y);
    visit(w - 1 - inset, y);
  }
  return all ? static_cast<double>(changed) / all : 0.0;
}

// Taking the focus draws a ring two pixels wide all around the control, in a
// colour at 3:1 against the window: it can be found at a glance.
TEST_F(FormTest, TheFocusIsARingAroundEveryControlThatTakesIt) {
  struct Case {
    const char* name;
    TWinControl* control;
    TWinControl* elsewhere;
  } cases[] = {
      {"list", form->list, form->refreshBtn},
      {"drop-down box", form->combo, form->list},
      {"button with a glyph", form->refreshBtn, form->list},
      {"close button", form->closeBtn, form->list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    [&] {
      QWidget* w = widgetOf(c.control);
      c.elsewhere->SetFocus();
      ASSERT_TRUE(QTest::qWaitFor([&] { return widgetOf(c.elsewhere)->hasFocus(); })) << c.name;
      QImage unfocused = picture(w);
      c.control->SetFocus();
      ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); })) << c.name;
      QImage focused = picture(w);
      EXPECT_GE(ringChanged(unfocused, focused, 0), 0.9) << c.name << ": the outer pixel of the ring";
      EXPECT_GE(ringChanged(unfocused, focused, 1), 0.8) << c.name << ": the inner pixel of the ring";
      QColor ring = focused.pixelColor(focused.width() / 2, 0);
      EXPECT_GE(detail::contrast(ring, widgetOf(form)->palette().color(QPalette::Window)), 3.0) << c.name;
    }();
  }
}

// The selected line of a list without the focus is marked in a quieter colour
// than in the list with the focus, and its text reads on both.
TEST_F(FormTest, TheSelectedLineIsQuieterWhenTheListHasNotTheFocus) {
  auto* view = static_cast<QListView*>(widgetOf(form->list));
  form->list->SetItemIndex(1);
  QRect row = view->visualRect(view->model()->index(1, 0));
  QPoint clear(row.right() - 3, row.center().y());  // right of the text
  auto markAndInk = [&](QColor& mark, double& ink) {
    QImage image = picture(viewport());
    mark = image.pixelColor(clear);
    ink = 0;
    for (int x = row.left(); x < row.right(); ++x)
      for (int y = row.top(); y <= row.bottom(); ++y)
        ink = std::max(ink, detail::contrast(image.pixelColor(x, y), mark));
  };
  form->list->SetFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));
  QColor focusedMark, quietMark;
  double focusedInk, quietInk;
  markAndInk(focusedMark, focusedInk);
  form->refreshBtn->SetFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->hasFocus(); }));
  markAndInk(quietMark, quietInk);
  EXPECT_GE(detail::contrast(focusedMark, quietMark), 1.5)
      << focusedMark.name().toStdString() << " / " << quietMark.name().toStdString();
  EXPECT_NE(quietMark, view->palette().color(QPalette::Base)) << "still marked without the focus";
  EXPECT_GE(focusedInk, 4.5) << focusedMark.name().toStdString();
  EXPECT_GE(quietInk, 4.5);
}

// Inside the group box the face is the window's, as around it: no style's
// tint makes a second grey.
TEST_F(FormTest, TheGroupBoxFaceIsTheWindowsFace) {
  QWidget* group = widgetOf(form->group);
  QImage image = picture(group);
  QColor face = group->palette().color(QPalette::Window);
  QColor inside = image.pixelColor(group->width() / 2, group->height() - group->height() / 4);
  EXPECT_EQ(inside.name().toStdString(), face.name().toStdString());
  QImage whole = picture(widgetOf(form));
  EXPECT_EQ(whole.pixelColor(1, whole.height() - 2).name().toStdString(), face.name().toStdString())
      << "the form's own face";
}

// The drop-down list opens below the field, in lines of its font.
TEST_F(FormTest, TheDropDownListOpensBelowTheFieldInLinesOfItsFont) {
  auto* box = static_cast<QComboBox*>(widgetOf(form->combo));
  box->showPopup();
  QAbstractItemView* view = box->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
  QWidget* popup = view->window();
  int fieldBottom = box->mapToGlobal(QPoint(0, box->height())).y();
  EXPECT_GE(popup->geometry().top(), fieldBottom - 1) << "it opens over the field";
  int line = view->visualRect(view->model()->index(0, 0)).height();
  EXPECT_LE(line, QFontMetrics(view->font()).height() + 2) << "lines of " << line << " pixels";
  box->hidePopup();
}

// A group box's caption is drawn in every style installed here, whatever the
// style reads it from.
TEST(Styles, AGroupBoxCaptionIsDrawnInEveryInstalledStyle) {
  const QString before = QApplication::style()->name();
  for (const QString& key : QStyleFactory::keys()) {
    QApplication::setStyle(key);
    detail::installLayerStyle();
    {
      TestForm form;
      form.Show();
      QWidget* group = widgetOf(form.group);
      QImage image = picture(group);
      QColor ground = image.pixelColor(group->width() / 2, group->height() / 2);
      int height = QFontMetrics(group->font()).height();
      int width = QFontMetrics(group->font()).horizontalAdvance("Group");
      int ink = 0;
      for (int x = 0; x < std::min(image.width(), width + 20); ++x)
        for (int y = 0; y < std::min(image.height(), height + 4); ++y)
          ink += detail::contrast(image.pixelColor(x, y), ground) >= 3.0;
      EXPECT_GE(ink, width / 2) << key.toStdString() << ": the caption \"Group\" is not drawn";
      form.Close();
    }
  }
  QApplication::setStyle(before);
  detail::installLayerStyle();
}

}  // namespace
}  // namespace vcltest
