// Reading the typed values of a request: dates, times of day, whole numbers and hours.
//
// A value that cannot be read is bad input: BadInput names the field, and the request answers
// with status 400 and a message above the page, having written nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "core/user_error.h"
#include "web/request.h"

namespace tikora::web {

class BadInput : public UserError {
 public:
  BadInput(std::string field, const std::string& message)
      : UserError(message), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// The calendar range of posted dates. Earlier days would be stored as other instants (a day
// number below zero does not carry the time of day the way later ones do), later ones could not
// be read back.
inline constexpr int kFirstPostedYear = 1900;
inline constexpr int kLastPostedYear = 9999;

// The longest comment stored with an entry, in characters.
inline constexpr std::size_t kMaxCommentLength = 2000;

// Every field name and value of the request must be valid UTF-8 without NUL and without other
// control characters than tab, line feed and carriage return; the first that is not is bad input.
void RequireCleanText(const Request& request);

// The number of UTF-8 characters of `text`.
std::size_t CharacterCount(std::string_view text);

// "yyyy-MM-dd" from 1900-01-01 to 9999-12-31; empty, unreadable or out-of-range text is bad
// input.
DateTime RequiredDate(const Request& request, std::string_view field);

// A text of at most `max_characters`; a longer one is bad input.
std::string BoundedText(const Request& request, std::string_view field, std::size_t max_characters);

// A code chosen from a list (charge account, job code, client, item): at most `max_characters`
// and one of `listed` (compared exactly), else bad input. Empty when the field is empty.
std::string ListedCode(const Request& request, std::string_view field, std::size_t max_characters,
                       const std::vector<std::string>& listed);

// "hh:nn" (also "hh:nn:ss", "h:nn AM"); empty text is midnight, unreadable text bad input.
DateTime TimeOfDayValue(const Request& request, std::string_view field);

// A whole number from `min` to `max`; nullopt when empty.
std::optional<std::int64_t> WholeNumber(const Request& request, std::string_view field,
                                        std::int64_t min, std::int64_t max);

// Hours of one day, a decimal number from 0 to 24 of digits and "." or the locale's decimal
// separator (no exponent, blank or plus sign); nullopt when empty.
std::optional<double> Hours(const Request& request, std::string_view field);

}  // namespace tikora::web
