// The desktop program's application object and its default error handler.
#pragma once

#include <QApplication>

#include "core/prompter.h"

namespace tikora::gui {

// The application title the task bar shows.
inline constexpr const char* kApplicationTitle = "Tikora Admin";

// An error that escapes a window's handler (a menu command, a button, a key) is shown in a
// message box with its own text, and the window stays open and usable: the event that raised it
// counts as handled. An engine abort (an edit the data rules refused silently) shows nothing.
class TikoraApplication : public QApplication {
 public:
  TikoraApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // The prompter that shows escaped errors (the program's QtPrompter; tests give a scripted one).
  void SetErrorPrompter(Prompter* prompter) { error_prompter_ = prompter; }
  Prompter& ErrorPrompter() const { return error_prompter_ ? *error_prompter_ : DefaultPrompter(); }

 private:
  Prompter* error_prompter_ = nullptr;  // null: the process's DefaultPrompter()
};

// Shows `error` as the default handler does: the message in an error box, nothing for an
// engine abort. Used by TikoraApplication and by code that ends a modal run on an error.
void ShowUnhandledError(const std::exception& error, Prompter& prompter);

// The application's default handler for an error a window's handler raised: shown through the
// error prompter of the running TikoraApplication (DefaultPrompter() without one).
void HandleWindowError(const std::exception& error);

// Wraps a window's handler (a slot connected to a control or menu command) so that an error it
// raises goes to the default handler and the window stays open. Every handler is connected
// through it: Qt's own code is not exception safe, so an exception must never unwind through
// Qt's event delivery (TikoraApplication::notify is only the last resort).
// The handler takes no arguments (Qt drops the signal's); capture what it needs.
template <typename Handler>
auto Guarded(Handler handler) {
  return [handler = std::move(handler)]() {
    try {
      handler();
    } catch (const std::exception& error) {
      HandleWindowError(error);
    }
  };
}

}  // namespace tikora::gui
