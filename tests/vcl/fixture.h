// A small form made of every kind the layer offers, on a real Qt event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QTest>
#include <string>
#include <vector>

#include "support/modal_watchdog.h"
#include "vcl/buttons.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/native.h"
#include "vcl/stdctrls.h"

namespace vcltest {

using namespace vcl;

// Provides the form that the widget tests work on and the fixture that makes a fresh one for each
// test. The constructor lays out the controls and then attaches handlers that only count, or for
// the combo box record the index reached, and tests compare those members with what they expect.
// FormTest scales the form, settles the tab order, shows it and waits until it is active, since
// key and focus tests depend on an active window. TearDown first drops whatever a test left
// behind, then deletes the form, after which the control pointers are no longer valid.
class TestForm : public TForm {
 public:
  TestForm() {
    SetCaption("Test Form");
    SetBorderStyle(bsSingle);
    SetClientSize(400, 300);
    SetPosition(50, 60);
    group = new TGroupBox(this);
    group->SetBounds(5, 100, 150, 100);
    group->SetCaption("Group");
    // The tab order runs group 0, Close 1, Refresh 2, Kill 3, list 4. A group box takes no focus
    // itself, so the first stop is the combo box inside it.
    group->TabOrder = 0;
    caption = new TLabel(group);
    caption->SetBounds(4, 20, 30, 13);
    caption->SetCaption("Prio");
    combo = new TComboBox(group);
    combo->SetBounds(40, 40, 100, 21);
    for (const char* s : {"One", "Two", "Three", "Four"}) combo->Items()->Add(s);
    closeBtn = new TBitBtn(this);
    closeBtn->SetBounds(5, 5, 70, 80);
    // The kind supplies the caption "&Close", so none is set here.
    closeBtn->SetKind(bkClose);
    closeBtn->TabOrder = 1;
    refreshBtn = new TBitBtn(this);
    refreshBtn->SetBounds(80, 5, 90, 40);
    refreshBtn->SetCaption("&Refresh List");
    refreshBtn->TabOrder = 2;
    killBtn = new TBitBtn(this);
    killBtn->SetBounds(80, 50, 90, 40);
    killBtn->SetCaption("&Kill");
    killBtn->TabOrder = 3;
    label = new TLabel(this);
    label->SetBounds(180, 5, 100, 13);
    // Has an accelerator but no FocusControl, so Alt+P does nothing until a test sets one.
    label->SetCaption("&Process name :");
    list = new TListBox(this);
    list->SetBounds(180, 20, 200, 270);
    list->TabOrder = 4;
    // Six lines, indexes 0 to 5, each with a different first letter, so one typed letter names one
    // line.
    for (const char* s : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"})
      list->Items()->AddObject(s, nullptr);
    menu = new TPopupMenu(this);
    refreshItem = new TMenuItem(menu);
    refreshItem->SetCaption("Refresh");
    killItem = new TMenuItem(menu);
    killItem->SetCaption("Kill process");
    list->PopupMenu = menu;
    ActiveControl = list;

    // Attached after the controls are filled, so that building the form cannot add to the counts.
    list->OnClick = [this](TObject*) { ++listClicks; };
    list->OnDblClick = [this](TObject*) { ++listDoubleClicks; };
    combo->OnChange = [this](TObject*) { changes.push_back(combo->ItemIndex()); };
    closeBtn->OnClick = [this](TObject*) { ++closeClicks; };
    refreshBtn->OnClick = [this](TObject*) { ++refreshClicks; };
    killBtn->OnClick = [this](TObject*) { ++killClicks; };
    refreshItem->OnClick = [this](TObject*) { ++refreshItemClicks; };
    // Leaves the action as it came, so Close() has its usual effect.
    OnClose = [this](TObject*, TCloseAction&) { ++closes; };
  }

  TGroupBox* group;
  TLabel* caption;
  TComboBox* combo;
  TBitBtn* closeBtn;
  TBitBtn* refreshBtn;
  TBitBtn* killBtn;
  TLabel* label;
  TListBox* list;
  TPopupMenu* menu;
  TMenuItem* refreshItem;
  TMenuItem* killItem;

  int listClicks = 0, listDoubleClicks = 0, closeClicks = 0, refreshClicks = 0, killClicks = 0;
  int refreshItemClicks = 0, closes = 0;
  std::vector<int> changes;
};

// Builds a TestForm, shows it and waits until it is the active window.
class FormTest : public ::testing::Test {
 public:
  void SetUp() override {
    form = new TestForm;
    form->Scale();
    form->UpdateTabOrder();
    form->Show();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(QTest::qWaitForWindowActive(vcl::widgetOf(form)));
  }
  void TearDown() override {
    // First of all, because an answerer set by a test often refers to that test's locals, which
    // are gone by now.
    setMessageAnswerer(nullptr);
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    delete form;
  }

  // Mouse events for a list view must go to its viewport, the child widget that shows the rows.
  QWidget* viewport() const { return static_cast<QListView*>(vcl::widgetOf(form->list))->viewport(); }
  // In viewport coordinates and at the current scroll position, so ask again after scrolling or
  // adding lines.
  QPoint rowCentre(int row) const {
    auto* view = static_cast<QListView*>(vcl::widgetOf(form->list));
    return view->visualRect(view->model()->index(row, 0)).center();
  }
  TestForm* form = nullptr;
  // Built along with the fixture, so it is there before SetUp and until after TearDown.
  testsupport::ModalWatchdog watchdog;
};

}  // namespace vcltest
