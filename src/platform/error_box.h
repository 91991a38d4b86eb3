// The error box for fatal start-up errors.
#pragma once

#include <string>

namespace vnl {

// Shows text in a modal error box titled "Varnolist" and returns when it is dismissed. Never
// fails visibly: when no box can be shown, it returns at once.
void showError(const std::string& text);

}  // namespace vnl
