// The form stream a bare launcher carries when no package was built from it:
// the main window with an empty storage, the start-up timer and the
// single-instance component, with the settings a package has.
#pragma once

#include <cstdint>
#include <vector>

namespace qorn::launcher {

std::vector<uint8_t> DefaultFormStream();

}  // namespace qorn::launcher
