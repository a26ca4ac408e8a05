// Menu commands of the administrator's windows: named actions whose handlers run guarded.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <functional>

#include "gui/platform/application.h"

namespace tikora::gui {

// Adds `caption` to `menu` as the action `name` (tests and the help address commands by name),
// with `shortcut` when one is given. `handler` runs Guarded while `context` lives.
inline QAction* AddMenuCommand(QMenu* menu, QObject* context, const char* name, const char* caption,
                               QKeySequence shortcut, std::function<void()> handler) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(name);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  QObject::connect(action, &QAction::triggered, context, Guarded(std::move(handler)));
  return action;
}

// The same with a window's own handler.
template <typename Window>
QAction* AddMenuCommand(QMenu* menu, Window* window, const char* name, const char* caption,
                        QKeySequence shortcut, void (Window::*handler)()) {
  return AddMenuCommand(menu, window, name, caption, shortcut,
                        std::function<void()>([window, handler] { (window->*handler)(); }));
}

}  // namespace tikora::gui
