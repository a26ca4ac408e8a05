// The desktop program's Prompter: every message and question of the administrator as a modal
// message box over the window the user is working in.
#pragma once

#include "core/prompter.h"

class QWidget;

namespace tikora::gui {

// Shows the texts, captions and buttons exactly as given (callers have already translated what
// must be translated). An empty caption shows the application title, as a message of the program
// itself. The box is modal to the active window, so a message raised by a dialog sits over it.
class QtPrompter : public Prompter {
 public:
  Answer Ask(const std::string& text, const std::string& caption, Buttons buttons) override;
  Answer AskBeforeLoss(const std::string& text, const std::string& caption,
                       Buttons buttons) override;
  void Show(const std::string& text, const std::string& caption, MessageKind kind) override;
  bool Input(const std::string& text, const std::string& caption, std::string& value) override;

 private:
  static QWidget* Parent();
  // `keep_data`: the default button is the answer that changes nothing.
  static Answer AskWithBox(const std::string& text, const std::string& caption, Buttons buttons,
                           bool keep_data);
};

}  // namespace tikora::gui
