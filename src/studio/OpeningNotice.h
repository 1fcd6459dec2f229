// What the editor says once when it opens a recording folder: that the recording had been cut
// short and was completed, and that project.json held more masks than are used.
#pragma once

#include <cstddef>
#include <string>

namespace spulwerk {

class Composition;

// Empty when there is nothing to say.
std::string openingNotice(bool recovered, size_t droppedMasks);
std::string openingNotice(const Composition& composition);

} // namespace spulwerk
