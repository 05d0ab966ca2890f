#pragma once

#include <string>
#include <vector>

namespace korvessa::gui {

// Builds the Qt application from `argv` (program name first, as the dispatcher left it), runs it
// and returns the exit status: 1 when another instance already runs.
int main(const std::vector<std::string>& argv);

}  // namespace korvessa::gui
