// The title rule, the screen cursor, the scale rule and list updates.
#include <QFontMetrics>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPalette>
#include <QTimer>

#include "fixture.h"
#include "vcl/colours.h"
#include "vcl/display.h"
#include "vcl/fonts.h"
#include "vcl/qtbridge.h"

namespace vcltest {
namespace {

// Checks the layer by the state it leaves in Qt: geometry, fonts, palettes, paint counts and the
// override cursor, not picture pixels. Tests about list lines and clicks use the form that the
// FormTest fixture supplies, while those about scaling and palettes build their own so that they
// control what is set beforehand. The title and display rules map an input to a result, so they
// run as tables that report the failing row. The cursor and the palette belong to the whole
// application, which the tests share, so the tests that change them put them back.
TEST(Title, FromTheExecutablesFileName) {
  // The directory goes first, with either kind of slash, then all from the first dot on, and
  // letters after the first become lower case. The order matters for "/a.b/prog": cutting at the
  // dot first would lose the name. The first letter stays as it is, so "listprocesses" is not
  // capitalised.
  const std::pair<const char*, const char*> cases[] = {
      {"MYTOOL.EXE", "Mytool"},
      {"C:\\Tools\\MYTOOL.EXE", "Mytool"},
      {"/usr/bin/listprocesses", "listprocesses"},
      {"/opt/x/ListProcesses", "Listprocesses"},
      {"my.tool.bin", "my"},
      {"ABC", "Abc"},
      {"/a.b/prog", "prog"},
      {"", ""},
  };
  for (auto [path, title] : cases) EXPECT_EQ(titleFromExecutable(path), title) << path;
}

// Qt keeps override cursors on a stack, so the screen may add at most one entry of its own and may
// take away only that one.
TEST(Cursor, HourglassOverEveryWindowAndSettingTheSameValueDoesNothing) {
  ASSERT_EQ(Screen->Cursor(), crDefault);
  // A cursor someone else set stays through all of this: setting the value
  // the screen already has must restore nothing.
  QApplication::setOverrideCursor(Qt::CrossCursor);
  Screen->SetCursor(crDefault);
  ASSERT_NE(QApplication::overrideCursor(), nullptr) << "the default set again took another's cursor away";
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
  Screen->SetCursor(crHourGlass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // If this pushed a second wait cursor, the single return to the default below would uncover the
  // first one instead of the cross.
  Screen->SetCursor(crHourGlass);
  Screen->SetCursor(crDefault);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor) << "a repeated setting must not stack";
  EXPECT_EQ(Screen->Cursor(), crDefault);
  // Removes the test's own cross; the stack must then be empty, which also shows that the screen
  // left no entry behind.
  QApplication::restoreOverrideCursor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Scale, TheDesignedFontKeepsTheLayout) {
  TForm form;
  form.SetClientSize(543, 314);
  auto* label = new TLabel(&form);
  label->SetBounds(4, 153, 86, 13);
  label->SetCaption("Parent Process ID");
  form.Scale();
  // The comparison is exact on purpose: any other factor would start to move the edges checked
  // below.
  EXPECT_EQ(form.layoutScale(), 1.0) << "the window's font draws 0 13 pixels high";
  EXPECT_EQ(form.ClientWidth(), 543);
  EXPECT_EQ(label->Left(), 4);
  EXPECT_EQ(label->Top(), 153);
  EXPECT_EQ(label->Width(), 86) << "the face keeps the layout's label widths";
}

TEST(Scale, AFontOfAnotherHeightScalesEveryEdge) {
  TForm form;
  form.SetBorderStyle(bsSingle);
  form.SetClientSize(543, 314);
  form.SetFormFont(TFont{"DejaVu Sans", -16, clWindowText});
  auto* box = new TGroupBox(&form);
  box->SetBounds(9, 111, 177, 198);
  auto* list = new TListBox(&form);
  list->SetBounds(198, 26, 337, 281);
  form.Scale();
  // The expected height is measured from the installed font rather than written down, as it
  // depends on the machine's fonts.
  int h = QFontMetrics(detail::toQFont(TFont{"DejaVu Sans", -16, clWindowText}, 1.0)).height();
  // At 13 pixels the factor would be 1, and the checks below would pass even if nothing were
  // scaled.
  ASSERT_NE(h, 13);
  // Edges are scaled and rounded, and sizes are the differences between them, so that controls
  // which touch in the layout still touch. With h = 19 the box's top 111 becomes 162 and its
  // bottom 309 becomes 452, giving a height of 290, where scaling the height 198 by itself would
  // give 289.
  auto s = [h](int v) { return static_cast<int>(std::lround(v * h / 13.0)); };
  EXPECT_EQ(box->Left(), s(9));
  EXPECT_EQ(box->Top(), s(111));
  EXPECT_EQ(box->Width(), s(9 + 177) - s(9));
  EXPECT_EQ(box->Height(), s(111 + 198) - s(111));
  EXPECT_EQ(list->Width(), s(198 + 337) - s(198));
  EXPECT_EQ(form.ClientWidth(), s(543));
  EXPECT_EQ(form.ClientHeight(), s(314));
}

TEST_F(FormTest, UpdatesNestAndRepaintOnceWithTheNewSelection) {
  // Every paint asked for so far is made now, so that the count below starts clean.
  QCoreApplication::processEvents();
  vcl::widgetOf(form)->repaint();
  TStrings* items = form->list->Items();
  int paints = form->list->PaintCount();
  items->BeginUpdate();
  items->BeginUpdate();
  form->list->Clear();
  // Only the addresses matter here; the values are never set or read.
  int objects[500];
  for (int i = 0; i < 500; ++i) items->AddObject("line " + std::to_string(i), &objects[i]);
  // The new selection must be readable at once, although the list has not been painted since the
  // update began.
  form->list->SetItemIndex(7);
  EXPECT_EQ(form->list->ItemIndex(), 7);
  EXPECT_EQ(items->Count(), 500);
  items->EndUpdate();
  // Lets a paint that was wrongly requested by the inner EndUpdate happen now, so that the count
  // would show it.
  QApplication::processEvents();
  EXPECT_EQ(form->list->PaintCount(), paints) << "still inside the outer update";
  items->EndUpdate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->list->PaintCount() > paints; }));
  EXPECT_EQ(form->list->PaintCount(), paints + 1);
  EXPECT_EQ(form->list->ItemIndex(), 7);
  EXPECT_EQ(items->Objects(499), &objects[499]);
  EXPECT_EQ(items->Strings(3), "line 3");
  // Selecting a line from code is not a click, so the handler must not have run.
  EXPECT_EQ(form->listClicks, 0);
}

// An update that sets no line keeps the one selected when it began, each
// time: not one that an earlier update left behind.
TEST_F(FormTest, AnUpdateThatSetsNoLineKeepsTheSelectionItFound) {
  TStrings* items = form->list->Items();
  items->BeginUpdate();
  form->list->SetItemIndex(4);
  items->EndUpdate();
  ASSERT_EQ(form->list->ItemIndex(), 4);
  // Set outside any update, this must replace the 4 chosen inside the previous one; a leftover
  // value would bring 4 back when the next update ends.
  form->list->SetItemIndex(2);
  items->BeginUpdate();
  EXPECT_EQ(form->list->ItemIndex(), 2) << "read while the update is open";
  items->AddObject("one more", nullptr);
  items->EndUpdate();
  EXPECT_EQ(form->list->ItemIndex(), 2);
  EXPECT_EQ(form->listClicks, 0);
}

// The list holds plain pointers and does not own what they point to; here the object is a local
// variable, so deleting it would be an error.
TEST_F(FormTest, ClearRemovesLinesAndLeavesTheirObjects) {
  int kept = 42;
  form->list->Clear();
  form->list->Items()->AddObject("x", &kept);
  form->list->SetItemIndex(0);
  form->list->Clear();
  EXPECT_EQ(form->list->Items()->Count(), 0);
  EXPECT_EQ(form->list->ItemIndex(), -1);
  EXPECT_EQ(kept, 42);
  EXPECT_EQ(form->listClicks, 0);
}

TEST_F(FormTest, LongLinesAreCutWithNoHorizontalScrolling) {
  auto* view = static_cast<QListView*>(vcl::widgetOf(form->list));
  form->list->Items()->AddObject(std::string(300, 'w'), nullptr);
  EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // With no eliding the text is cut at the edge without an ellipsis.
  EXPECT_EQ(view->textElideMode(), Qt::ElideNone);
}

TEST_F(FormTest, FixedFrameCannotBeResized) {
  // Equal minimum and maximum sizes are what fix the frame; the maximize button is absent as well,
  // but the window can still be minimized.
  EXPECT_EQ(vcl::widgetOf(form)->minimumSize(), vcl::widgetOf(form)->maximumSize());
  EXPECT_FALSE(vcl::widgetOf(form)->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(vcl::widgetOf(form)->windowFlags() & Qt::WindowMinimizeButtonHint);
}

}  // namespace
}  // namespace vcltest

namespace vcltest {
namespace {

TEST_F(FormTest, ListRowsFollowTheListsOwnFont) {
  auto* view = static_cast<QListView*>(vcl::widgetOf(form->list));
  struct Case {
    const char* name;
    int height;  // the font's pixel height, as a layout gives it (negative)
  } cases[] = {{"the designed size", -11}, {"a larger font", -20}, {"a smaller font", -8}};
  for (const auto& c : cases) {
    TFont font;
    font.Name = "DejaVu Sans";  // scalable, so that every size is really drawn
    font.Height = c.height;
    form->list->SetFont(font);
    // Gives the view the chance to lay out its rows again before they are measured.
    QApplication::processEvents();
    int lineHeight = vcl::detail::textHeight(view->font());
    QRect row = view->visualRect(view->model()->index(0, 0));
    EXPECT_EQ(row.height(), lineHeight) << c.name << ": a row is one line of the list's font";
    EXPECT_GE(row.height(), QFontMetrics(view->font()).height()) << c.name;
    // The layout's height is negative, so -20 asks for a row of at least 20 pixels.
    EXPECT_GE(row.height(), -c.height) << c.name << ": no row clips its text";
  }
}

}  // namespace
}  // namespace vcltest

namespace vcltest {
namespace {

// Blue text stays blue and reads on the window's own background, light or dark.
TEST(Contrast, BlueValuesReadOnLightAndDarkBackgrounds) {
  // The designed blue is kept where it already reaches 4.5:1 and changed elsewhere. By the WCAG
  // formula it has about 8.6:1 on white but 2.4:1 on black. Mid grey is the hard case: even white
  // reaches only about 3.9:1 on it, so the blue has to become darker there, not lighter.
  struct Case {
    const char* name;
    QColor background;
    bool keptAsDesigned;
  } cases[] = {
      {"light, the designed button face", QColor(0xF0, 0xF0, 0xF0), true},
      {"white", QColor(Qt::white), true},
      {"dark", QColor(0x22, 0x20, 0x20), false},
      {"black", QColor(Qt::black), false},
      {"mid grey", QColor(0x80, 0x80, 0x80), false},
  };
  for (const auto& c : cases) {
    QColor shown = detail::readableOn(QColor(0, 0, 255), c.background);
    EXPECT_GE(detail::contrast(shown, c.background), 4.5) << c.name;
    EXPECT_EQ(shown == QColor(0, 0, 255), c.keptAsDesigned) << c.name;
    // Rules out reaching the contrast by falling back to black, white or grey.
    EXPECT_GT(shown.blueF(), shown.redF()) << c.name << ": still blue";
  }
}

TEST(Contrast, AValueLabelOnADarkPaletteReads) {
  QPalette light = QApplication::palette();
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(0x22, 0x20, 0x20));
  dark.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
  for (const QPalette& palette : {light, dark}) {
    QApplication::setPalette(palette);
    // Built anew for each palette, after it is set, so that the label's colour is worked out
    // against that background.
    TestForm form;
    TFont blue;
    blue.Color = clBlue;
    form.caption->SetFont(blue);
    QPalette shown = vcl::widgetOf(form.caption)->palette();
    EXPECT_GE(detail::contrast(shown.color(QPalette::WindowText), shown.color(QPalette::Window)), 4.5);
  }
  QApplication::setPalette(light);
}

TEST_F(FormTest, TheMenuAndTheMessageBoxUseTheWindowsFace) {
  QFont face = vcl::widgetOf(form)->font();
  QTest::mouseClick(viewport(), Qt::RightButton, {}, rowCentre(0));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->font().family(), face.family());
  EXPECT_EQ(menu->font().pixelSize(), face.pixelSize());
  menu->close();

  TestForm* main = nullptr;
  Application->CreateForm(main);  // the program's main window, whose face the box takes
  main->Show();
  QFont seen;
  // ShowMessage does not return until the box is closed, so the reading is queued beforehand and
  // runs inside the box's own event loop. Closing the box there lets the test go on, with the font
  // already copied into seen.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
    QWidget* box = QApplication::activeModalWidget();
    seen = box->findChild<QLabel*>("message")->font();
    box->close();
  });
  ShowMessage("In the window's face");
  EXPECT_EQ(seen.family(), widgetOf(main)->font().family());
  EXPECT_EQ(seen.pixelSize(), widgetOf(main)->font().pixelSize());
  main->Close();
  Application->ReleaseForms();
}

}  // namespace
}  // namespace vcltest

namespace vcltest {
namespace {

// Which window system the program opens, from what the machine offers.
TEST(Display, TheChoiceFollowsWhatTheMachineOffers) {
  using vcl::detail::DisplayFacts;
  struct Row {
    const char* name;
    // Filled by position: the platform the user chose, WAYLAND_DISPLAY, whether that display
    // answers, whether its compositor frames windows, whether Qt's Wayland plugin is present,
    // DISPLAY, and whether the X display answers.
    DisplayFacts facts;
    const char* platform;  // what Qt is told; "" leaves the user's choice
    // True only where Wayland is used and the compositor draws no frames.
    bool ownFrames;
    const char* error;  // a part of the message; "" for none
  };
  // With no choice by the user, Wayland wins if it answers, frames windows and has its plugin;
  // otherwise X11 is taken if it answers. Wayland without frames comes last: the same facts give
  // xcb while ":0" answers, and wayland with own frames once it does not. A single platform chosen
  // by the user is left alone but still checked, so a stale display gives an error even when the
  // other system would work. A list is passed on unchecked.
  const Row rows[] = {
      {"X11 only", {"", "", false, false, false, ":0", true}, "xcb", false, ""},
      {"a compositor that frames windows",
       {"", "wayland-0", true, true, true, ":0", true},
       "wayland",
       false,
       ""},
      {"a compositor that does not, with XWayland",
       {"", "wayland-0", true, false, true, ":0", true},
       "xcb",
       false,
       ""},
      {"a compositor that does not, alone",
       {"", "wayland-0", true, false, true, "", false},
       "wayland",
       true,
       ""},
      {"Wayland without Qt's plugin, with XWayland",
       {"", "wayland-0", true, true, false, ":0", true},
       "xcb",
       false,
       ""},
      {"Wayland without Qt's plugin, alone",
       {"", "wayland-0", true, true, false, "", false},
       "",
       false,
       "cannot open the display \"wayland-0\" (Wayland): Qt's Wayland platform is not installed"},
      {"a stale WAYLAND_DISPLAY, with X11",
       {"", "wayland-9", false, false, true, ":0", true},
       "xcb",
       false,
       ""},
      {"a stale WAYLAND_DISPLAY alone",
       {"", "wayland-9", false, false, true, "", false},
       "",
       false,
       "cannot open the display \"wayland-9\" (Wayland)"},
      {"a stale DISPLAY alone",
       {"", "", false, false, false, ":9", false},
       "",
       false,
       "cannot open the display \":9\""},
      {"nothing at all",
       {"", "", false, false, false, "", false},
       "",
       false,
       "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"X11 chosen, DISPLAY not set",
       {"xcb", "", false, false, false, "", false},
       "",
       false,
       "cannot open the X display: DISPLAY is not set"},
      {"X11 chosen", {"xcb", "wayland-0", true, true, true, ":0", true}, "", false, ""},
      {"X11 chosen, stale",
       {"xcb", "wayland-0", true, true, true, ":9", false},
       "",
       false,
       "cannot open the display \":9\""},
      {"Wayland chosen, framed by the compositor",
       {"wayland", "wayland-0", true, true, true, ":0", true},
       "",
       false,
       ""},
      {"Wayland chosen, not framed", {"wayland", "wayland-0", true, false, true, ":0", true}, "", true, ""},
      {"Wayland chosen, stale",
       {"wayland", "wayland-9", false, false, true, ":0", true},
       "",
       false,
       "cannot open the display \"wayland-9\" (Wayland)"},
      {"Wayland chosen, no plugin",
       {"wayland", "wayland-0", true, false, false, ":0", true},
       "",
       false,
       "Qt's Wayland platform is not installed"},
      {"a list chosen: Qt tries it in turn",
       {"wayland;xcb", "wayland-9", false, false, true, ":0", true},
       "",
       false,
       ""},
      {"offscreen chosen", {"offscreen", "", false, false, false, "", false}, "", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto choice = vcl::detail::chooseDisplay(row.facts);
    EXPECT_EQ(choice.platform, row.platform);
    EXPECT_EQ(choice.ownFrames, row.ownFrames);
    // Rows without an error need the exact comparison, because a search for an empty text succeeds
    // in any message.
    if (*row.error)
      EXPECT_NE(choice.error.find(row.error), std::string::npos) << choice.error;
    else
      EXPECT_EQ(choice.error, "");
  }
}

}  // namespace
}  // namespace vcltest
