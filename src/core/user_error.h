// The one exception family for failures a user sees (see "Errors" in docs/architecture.md).
// what() is the message to show, complete and translated where the program translates it.
// Modules derive their own kinds from it where a caller needs to tell them apart; code that
// only shows the failure catches UserError. Engine failures stay engine::EngineError with
// its code.
#pragma once

#include <stdexcept>

namespace tikora {

class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tikora
