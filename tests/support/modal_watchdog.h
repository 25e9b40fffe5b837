// A box that a test did not expect, or no longer dismisses, would wait for a
// person forever. The watchdog closes any modal box still up after a few
// seconds and fails the test instead.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace testsupport {

class ModalWatchdog {
 public:
  explicit ModalWatchdog(int seconds = 5) {
    timer_.setInterval(seconds * 1000);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* box = QApplication::activeModalWidget();
      if (box != upAtLastLook_) {  // give each box the whole interval
        upAtLastLook_ = box;
        return;
      }
      if (!box) return;
      ADD_FAILURE() << "a modal box was still up after several seconds: \""
                    << box->windowTitle().toStdString() << "\"; closed by the watchdog";
      upAtLastLook_ = nullptr;
      box->close();
    });
    timer_.start();
  }

 private:
  QTimer timer_;
  QWidget* upAtLastLook_ = nullptr;
};

}  // namespace testsupport
