// The window as the program builds it, checked against its designed layout.
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <cmath>
#include <cstdlib>

#include "fixture.h"

namespace programtest {
namespace {

struct Expected {
  const char* name;
  const char* parent;
  int left, top, width, height;
  const char* caption;  // nullptr: not checked
  int tabOrder;         // -1: takes no focus
};

const Expected kLayout[] = {
    {"Label1", "Form1", 196, 6, 128, 13, "&Process executable name :", -1},
    {"GroupBox1", "Form1", 9, 111, 177, 198, "Proc Info", -1},
    {"Flagslbl", "GroupBox1", 4, 24, 25, 13, "Flags", -1},
    {"ucountlbl", "GroupBox1", 4, 45, 62, 13, "Usage Count", -1},
    {"procidlbl", "GroupBox1", 4, 67, 52, 13, "Process ID", -1},
    {"heaplbl", "GroupBox1", 4, 88, 77, 13, "Default Heap ID", -1},
    {"modlbl", "GroupBox1", 4, 110, 49, 13, "Module ID", -1},
    {"threadlbl", "GroupBox1", 4, 131, 65, 13, "Thread Count", -1},
    {"parentlbl", "GroupBox1", 4, 153, 86, 13, "Parent Process ID", -1},
    {"priolbl", "GroupBox1", 4, 174, 58, 13, "Base Priority", -1},
    {"ThePrio", "GroupBox1", 70, 170, 98, 21, nullptr, 0},
    {"CloseBtn", "Form1", 8, 7, 73, 88, "&Close", 1},
    {"RefreshBtn", "Form1", 88, 7, 97, 41, "&Refresh List", 2},
    {"KillBtn", "Form1", 88, 54, 97, 41, "&Kill", 3},
    {"ListBox1", "Form1", 198, 26, 337, 281, nullptr, 4},
};

vcl::TControl* byName(const std::string& name) {
  std::vector<vcl::TControl*> all;
  std::function<void(vcl::TWinControl*)> walk = [&](vcl::TWinControl* p) {
    for (vcl::TControl* c : p->Controls()) {
      all.push_back(c);
      if (auto* w = dynamic_cast<vcl::TWinControl*>(c)) walk(w);
    }
  };
  walk(Form1);
  for (auto* c : all)
    if (c->Name == name) return c;
  return nullptr;
}

std::string captionOf(vcl::TControl* c) {
  if (auto* l = dynamic_cast<vcl::TLabel*>(c)) return l->Caption();
  if (auto* b = dynamic_cast<vcl::TBitBtn*>(c)) return b->Caption();
  if (auto* g = dynamic_cast<vcl::TGroupBox*>(c)) return g->Caption();
  return {};
}

// The layout's tests that hold at every scale, which the scale tests run again
// on HiDPI screens by this suite's name.
class ScaledLayout : public WindowTest {};

TEST_F(WindowTest, TheWindowIsAsDesigned) {
  start();
  EXPECT_EQ(Form1->Caption(), "List Processes");
  EXPECT_EQ(Form1->ClientWidth(), 543);
  EXPECT_EQ(Form1->ClientHeight(), 314);
  EXPECT_EQ(Form1->DesignedLeft(), 189);
  EXPECT_EQ(Form1->DesignedTop(), 105);
  EXPECT_EQ(vcl::widgetOf(Form1)->minimumSize(), vcl::widgetOf(Form1)->maximumSize())
      << "the user cannot resize it";
  EXPECT_EQ(QApplication::focusWidget(), vcl::widgetOf(Form1->ListBox1));
  EXPECT_EQ(Form1->layoutScale(), 1.0) << "the window's face has the designed metrics";
}

// A designed length on the screen at hand: the Scale rule multiplies every edge
// by the layout's factor (1 where the window's face has the designed metrics).
int scaled(int designed) {
  return static_cast<int>(std::lround(designed * Form1->layoutScale()));
}

// Where the window is drawn in its designed face: a screen of one device pixel
// per pixel at 96 dpi, which most tests run on.
// The bitmap face at the size it was drawn for (not a face standing in for it).
bool designedFace() {
  return Form1->layoutScale() == 1.0 && vcl::widgetOf(Form1)->devicePixelRatioF() == 1.0 &&
         QFontInfo(vcl::widgetOf(Form1)->font()).family() == "MS Sans Serif";
}

TEST_F(ScaledLayout, EveryControlHasItsParentPlaceSizeCaptionAndTabOrder) {
  start();
  for (const auto& e : kLayout) {
    SCOPED_TRACE(e.name);
    [&] {
      vcl::TControl* c = byName(e.name);
      ASSERT_NE(c, nullptr) << e.name;
      ASSERT_NE(c->Parent(), nullptr);
      EXPECT_EQ(c->Parent()->Name, e.parent) << e.name;
      EXPECT_EQ(c->Left(), scaled(e.left)) << e.name;
      EXPECT_EQ(c->Top(), scaled(e.top)) << e.name;
      EXPECT_EQ(c->Height(), scaled(e.top + e.height) - scaled(e.top)) << e.name;
      if (dynamic_cast<vcl::TLabel*>(c) && !designedFace()) {
        // A label is as wide as its caption: the designed width in the designed
        // face, its own in the face of another size.
        QString text = QString::fromStdString(captionOf(c)).remove('&');
        int advance = QFontMetrics(vcl::widgetOf(c)->font()).horizontalAdvance(text);
        EXPECT_GE(c->Width(), advance) << e.name;
        EXPECT_LE(c->Width(), advance + 2) << e.name;
      } else {
        EXPECT_EQ(c->Width(), scaled(e.left + e.width) - scaled(e.left)) << e.name;
      }
      if (e.caption) {
        EXPECT_EQ(captionOf(c), e.caption) << e.name;
      }
      auto* w = dynamic_cast<vcl::TWinControl*>(c);
      if (e.tabOrder >= 0) {
        ASSERT_NE(w, nullptr) << e.name;
        EXPECT_EQ(w->TabOrder, e.tabOrder) << e.name;
        EXPECT_NE(vcl::widgetOf(c)->focusPolicy() & Qt::TabFocus, 0) << e.name;
      } else {
        EXPECT_EQ(vcl::widgetOf(c)->focusPolicy(), Qt::NoFocus) << e.name;
      }
    }();
  }
  EXPECT_EQ(Form1->CloseBtn->Kind(), vcl::bkClose);
  EXPECT_EQ(Form1->ThePrio->Items()->Count(), 4);
  const char* items[] = {"Low priority", "Normal priority", "High priority", "Real-time priority"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Form1->ThePrio->Items()->Strings(i), items[i]);
  ASSERT_EQ(Form1->PopupMenu1->Items().size(), 2u);
  EXPECT_EQ(Form1->PopupMenu1->Items()[0]->Caption(), "Refresh");
  EXPECT_EQ(Form1->PopupMenu1->Items()[1]->Caption(), "Kill process");
  EXPECT_EQ(Form1->ListBox1->PopupMenu, Form1->PopupMenu1);
}

TEST_F(ScaledLayout, ValueLabelsAreBlueAndStandOnTheirCaptionsRow) {
  start();
  for (auto [value, caption] : panelRows()) {
    EXPECT_EQ(value->Left(), scaled(99));
    EXPECT_EQ(value->Top(), caption->Top());
    EXPECT_EQ(vcl::widgetOf(value)->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_LT(caption->Left() + caption->Width(), value->Left())
        << caption->Caption() << " runs into its value";
  }
}

TEST_F(ScaledLayout, NoTwoControlsOverlapAndNoCaptionIsCut) {
  fake.table = {record(2147483647, "wide")};
  start();
  std::vector<std::pair<std::string, QRect>> rects;
  for (const auto& e : kLayout) {
    vcl::TControl* c = byName(e.name);
    QRect r = vcl::widgetOf(c)->geometry();
    if (c->Parent() != Form1) r.translate(vcl::widgetOf(c->Parent())->pos());
    rects.emplace_back(e.name, r);
  }
  for (auto [v, caption] : panelRows())
    rects.emplace_back(v->Name,
                       vcl::widgetOf(v)->geometry().translated(vcl::widgetOf(Form1->GroupBox1)->pos()));
  for (std::size_t i = 0; i < rects.size(); ++i)
    for (std::size_t j = i + 1; j < rects.size(); ++j) {
      bool nested = rects[i].first == "GroupBox1" || rects[j].first == "GroupBox1";
      if (!nested) {
        EXPECT_FALSE(rects[i].second.intersects(rects[j].second))
            << rects[i].first << " / " << rects[j].first;
      }
    }
  for (const auto& e : kLayout) {
    auto* label = dynamic_cast<vcl::TLabel*>(byName(e.name));
    if (!label) continue;
    QFontMetrics m(vcl::widgetOf(label)->font());
    QString text = QString::fromStdString(label->Caption()).remove('&');
    EXPECT_GE(label->Width(), m.horizontalAdvance(text)) << e.name << " is cut";
    EXPECT_GE(label->Height(), m.height()) << e.name << " is cut";
  }
  for (auto* b : {Form1->CloseBtn, Form1->RefreshBtn, Form1->KillBtn}) {
    auto* button = static_cast<QPushButton*>(vcl::widgetOf(b));
    QFontMetrics m(button->font());
    int needed = button->iconSize().width() + 4 + m.horizontalAdvance(button->text().remove('&'));
    EXPECT_GE(button->contentsRect().width(), needed) << b->Name << "'s caption is cut";
    EXPECT_GE(button->contentsRect().height(), m.height()) << b->Name << "'s caption is cut";
  }
  auto* combo = static_cast<QComboBox*>(vcl::widgetOf(Form1->ThePrio));
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.rect = combo->rect();
  QRect field =
      combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
  for (int i = 0; i < combo->count(); ++i)  // the text stands one pixel in from each side of its field
    EXPECT_GE(field.width() - 2, QFontMetrics(combo->font()).horizontalAdvance(combo->itemText(i)))
        << combo->itemText(i).toStdString() << " is cut";
  EXPECT_GE(field.height(), QFontMetrics(combo->font()).height()) << "the class is cut";
}

// The window is as much larger as the screen asks, and its text as large as its
// controls: Qt's own device scaling and the Scale rule together.
TEST_F(ScaledLayout, TheWindowGrowsWithTheScreensScaleAndItsTextWithIt) {
  start();
  QWidget* window = vcl::widgetOf(Form1);
  double ratio = window->devicePixelRatioF();
  double asked = ratio * window->screen()->logicalDotsPerInchY() / 96.0;
  double grown = ratio * Form1->ClientWidth() / 543.0;
  EXPECT_NEAR(grown / asked, 1.0, 0.1) << "the screen asks for " << asked << "x";
  EXPECT_NEAR(ratio * Form1->ClientHeight() / 314.0 / asked, 1.0, 0.1);
  // Text grows with the window: a caption fills about as much of its row as
  // designed, never more (1x text in a 2x window would fill half).
  QFontMetrics m(vcl::widgetOf(Form1->parentlbl)->font());
  double filled = m.horizontalAdvance("Parent Process ID") / (Form1->layoutScale() * 86.0);
  EXPECT_GT(filled, 0.85);
  EXPECT_LE(filled, 1.0);
  if (const char* dir = std::getenv("LP_SHOTS")) {
    QDir().mkpath(dir);
    QString name =
        QString("%1/window-x%2-dpi%3.png").arg(dir).arg(ratio).arg(window->screen()->logicalDotsPerInchY());
    EXPECT_TRUE(window->grab().save(name)) << name.toStdString();
  }
}

// Crisp text at every size: the bitmap face only at the size it was drawn
// for, a scalable face at any other.
TEST_F(ScaledLayout, TextIsDrawnInAFaceMadeForItsSize) {
  start();
  std::vector<vcl::TControl*> controls = {Form1->TheProcID};
  for (const auto& e : kLayout) controls.push_back(byName(e.name));
  for (vcl::TControl* c : controls) {
    QWidget* w = vcl::widgetOf(c);
    QFontInfo face(w->font());
    bool drawnSize = w->devicePixelRatioF() == 1.0 && w->font().pixelSize() == 11;
    if (!drawnSize) {
      EXPECT_TRUE(QFontDatabase::isSmoothlyScalable(face.family()))
          << c->Name << " draws " << face.family().toStdString() << " at " << w->font().pixelSize()
          << " px, ratio " << w->devicePixelRatioF();
    }
    if (QFontDatabase::isSmoothlyScalable(face.family())) {
      EXPECT_EQ(face.pixelSize(), w->font().pixelSize()) << c->Name;
    }
  }
}

}  // namespace
}  // namespace programtest
