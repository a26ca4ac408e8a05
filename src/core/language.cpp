/*
 * Keeps one process-wide translation state, created on first use as "English" with no language
 * file. TranslateMessage returns English messages unchanged. For any other language it looks the
 * message up as a key in the language file's Messages section, and the message itself is the
 * fallback.
 */
#include "core/language.h"

#include "core/ini_file.h"

namespace tikora {
namespace {

struct TranslationState {
  std::string language = "English";
  TLanguage component;
};

TranslationState& State() {
  static TranslationState state;
  return state;
}

bool IsBlankText(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

}  // namespace

void TLanguage::SetSeparator(const std::string& separator) {
  // Empty text, or text made only of bytes up to the space character, gives ",".
  separator_ = IsBlankText(separator) ? std::string(",") : separator;
}

std::string TLanguage::Translate(const std::string& message) const {
  if (LanguageFile.empty()) return message;
  // The file is read from disk again on every call. A missing file, section or key gives back the
  // message itself.
  return IniFile(LanguageFile).ReadString("Messages", message, message);
}

std::string LanguageFilePath(const std::string& folder, const std::string& language) {
  // An empty name, or one containing '/', gives an empty path instead of one built from `folder`.
  if (language.empty() || language.find('/') != std::string::npos) return {};
  return folder + language + ".lng";
}

void SetTranslationLanguage(const std::string& language, const std::string& language_file) {
  State().language = language;
  State().component.LanguageFile = language_file;
}

const std::string& TranslationLanguage() {
  return State().language;
}

TLanguage& TranslationComponent() {
  return State().component;
}

std::string TranslateMessage(const std::string& message) {
  // The comparison is exact, so "english" still goes through the language file.
  if (State().language == "English") return message;
  return State().component.Translate(message);
}

}  // namespace tikora
