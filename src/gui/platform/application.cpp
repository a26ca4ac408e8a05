/*
 * Names the application and routes escaped errors: notify catches what leaves event delivery and
 * passes it to ShowUnhandledError, which drops engine aborts and shows the rest through a
 * prompter.
 */
#include "gui/platform/application.h"

#include "engine/errors.h"

namespace tikora::gui {

TikoraApplication::TikoraApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(kApplicationTitle);
  setApplicationDisplayName(kApplicationTitle);
}

void ShowUnhandledError(const std::exception& error, Prompter& prompter) {
  if (const auto* engine_error = dynamic_cast<const engine::EngineError*>(&error);
      engine_error && engine_error->code() == engine::kErrAborted) {
    return;
  }
  prompter.Show(error.what(), "Error", MessageKind::Error);
}

void HandleWindowError(const std::exception& error) {
  // The cast yields null without a running TikoraApplication, and then DefaultPrompter() shows the
  // error.
  auto* app = dynamic_cast<TikoraApplication*>(QCoreApplication::instance());
  ShowUnhandledError(error, app ? app->ErrorPrompter() : DefaultPrompter());
}

bool TikoraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowUnhandledError(error, ErrorPrompter());
  } catch (...) {
    ErrorPrompter().Show("An unknown error occurred.", "Error", MessageKind::Error);
  }
  return true;
}

}  // namespace tikora::gui
