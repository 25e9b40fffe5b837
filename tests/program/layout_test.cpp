// The window as the program builds it, checked against its designed layout.
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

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

TEST_F(WindowTest, TheWindowIsAsDesigned) {
  start();
  EXPECT_EQ(Form1->Caption(), "List Processes");
  EXPECT_EQ(Form1->ClientWidth(), 543);
  EXPECT_EQ(Form1->ClientHeight(), 314);
  EXPECT_EQ(Form1->DesignedLeft(), 189);
  EXPECT_EQ(Form1->DesignedTop(), 105);
  EXPECT_EQ(vcl::widgetOf(Form1)->minimumSize(), vcl::widgetOf(Form1)->maximumSize()) << "the user cannot resize it";
  EXPECT_EQ(QApplication::focusWidget(), vcl::widgetOf(Form1->ListBox1));
  EXPECT_EQ(Form1->layoutScale(), 1.0) << "the window's face has the designed metrics";
}

TEST_F(WindowTest, EveryControlHasItsParentPlaceSizeCaptionAndTabOrder) {
  start();
  for (const auto& e : kLayout) {
    vcl::TControl* c = byName(e.name);
    ASSERT_NE(c, nullptr) << e.name;
    ASSERT_NE(c->Parent(), nullptr);
    EXPECT_EQ(c->Parent()->Name, e.parent) << e.name;
    EXPECT_EQ(c->Left(), e.left) << e.name;
    EXPECT_EQ(c->Top(), e.top) << e.name;
    EXPECT_EQ(c->Width(), e.width) << e.name;
    EXPECT_EQ(c->Height(), e.height) << e.name;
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

TEST_F(WindowTest, ValueLabelsAreBlueAndStandOnTheirCaptionsRow) {
  start();
  const std::pair<vcl::TLabel*, vcl::TLabel*> rows[] = {
      {Form1->TheFlags, Form1->Flagslbl},   {Form1->Thecount, Form1->ucountlbl},
      {Form1->TheProcID, Form1->procidlbl}, {Form1->TheHeapId, Form1->heaplbl},
      {Form1->TheModID, Form1->modlbl},     {Form1->TheThreads, Form1->threadlbl},
      {Form1->Theparent, Form1->parentlbl}};
  for (auto [value, caption] : rows) {
    EXPECT_EQ(value->Left(), 99);
    EXPECT_EQ(value->Top(), caption->Top());
    EXPECT_EQ(vcl::widgetOf(value)->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_LT(caption->Left() + caption->Width(), value->Left())
        << caption->Caption() << " runs into its value";
  }
}

TEST_F(WindowTest, NoTwoControlsOverlapAndNoCaptionIsCut) {
  fake.table = {record(2147483647, "wide")};
  start();
  std::vector<std::pair<std::string, QRect>> rects;
  for (const auto& e : kLayout) {
    vcl::TControl* c = byName(e.name);
    QRect r = vcl::widgetOf(c)->geometry();
    if (c->Parent() != Form1) r.translate(vcl::widgetOf(c->Parent())->pos());
    rects.emplace_back(e.name, r);
  }
  for (auto* v : {Form1->TheFlags, Form1->Thecount, Form1->TheProcID, Form1->TheHeapId, Form1->TheModID,
                  Form1->TheThreads, Form1->Theparent})
    rects.emplace_back(v->Name, vcl::widgetOf(v)->geometry().translated(vcl::widgetOf(Form1->GroupBox1)->pos()));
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
  }
}

}  // namespace
}  // namespace programtest
