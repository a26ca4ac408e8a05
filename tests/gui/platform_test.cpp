// The desktop program's platform layer: message boxes answer as the buttons say, and the backup
// timer keeps firing while a modal window runs.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/platform/qt_backup_timer.h"
#include "gui/platform/qt_prompter.h"

namespace tikora::gui {
namespace {

// Presses `key` in the message box that opens next (once its event loop runs) and records its
// texts.
struct BoxAnswer {
  QString title, text;
  QStringList buttons;
};
// `key` is pressed, or with Qt::Key_unknown the standard button `button` is clicked.
void AnswerNextBox(Qt::Key key, BoxAnswer* seen,
                   QMessageBox::StandardButton button = QMessageBox::NoButton) {
  QTimer::singleShot(0, [key, seen, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen->title = box->windowTitle();
    seen->text = box->text();
    for (QAbstractButton* shown : box->buttons()) seen->buttons << shown->text();
    if (key == Qt::Key_unknown)
      box->button(button)->click();
    else
      QTest::keyClick(box, key);
  });
}

TEST(QtPrompterTest, AnswersAsTheButtonPressed) {
  QtPrompter prompter;
  struct Case {
    Buttons buttons;
    Qt::Key key;  // Key_unknown: click `button`
    QMessageBox::StandardButton button;
    Answer expected;
  };
  const Case cases[] = {
      {Buttons::YesNo, Qt::Key_unknown, QMessageBox::Yes, Answer::Yes},
      {Buttons::YesNo, Qt::Key_unknown, QMessageBox::No, Answer::No},
      {Buttons::YesNo, Qt::Key_Escape, {}, Answer::No},  // closing the box changes nothing
      {Buttons::OkCancel, Qt::Key_Escape, {}, Answer::Cancel},
      {Buttons::OkCancel, Qt::Key_Return, {}, Answer::Ok},
      {Buttons::AbortRetryIgnore, Qt::Key_unknown, QMessageBox::Retry, Answer::Retry},
      {Buttons::YesNoCancel, Qt::Key_Escape, {}, Answer::Cancel},
  };
  for (const Case& c : cases) {
    BoxAnswer seen;
    AnswerNextBox(c.key, &seen, c.button);
    EXPECT_EQ(prompter.Ask("Connect to the Internet now?", "Confirm", c.buttons), c.expected)
        << static_cast<int>(c.buttons) << " key " << c.key;
    EXPECT_EQ(seen.title, "Confirm");
    EXPECT_EQ(seen.text, "Connect to the Internet now?");
  }
}

TEST(QtPrompterTest, MessageWithoutCaptionShowsTheApplicationTitle) {
  QtPrompter prompter;
  BoxAnswer seen;
  AnswerNextBox(Qt::Key_Return, &seen);
  prompter.Show("Data restored.", "", MessageKind::Information);
  EXPECT_EQ(seen.title, QApplication::applicationDisplayName());
  EXPECT_EQ(seen.text, "Data restored.");
  EXPECT_EQ(seen.buttons.size(), 1);
}

TEST(QtBackupTimerTest, FiresWhileAModalWindowRuns) {
  QtBackupTimer timer;
  int ticks = 0;
  timer.Start(10, [&] { ++ticks; });
  QDialog dialog;
  QTimer::singleShot(200, &dialog, &QDialog::accept);
  dialog.exec();
  EXPECT_GE(ticks, 2);
  timer.Stop();
  const int after_stop = ticks;
  QTest::qWait(50);
  EXPECT_EQ(ticks, after_stop);
}

TEST(QtBackupTimerTest, AZeroIntervalNeverFires) {
  QtBackupTimer timer;
  int ticks = 0;
  timer.Start(0, [&] { ++ticks; });
  EXPECT_FALSE(timer.Running());
  QTest::qWait(30);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace tikora::gui
