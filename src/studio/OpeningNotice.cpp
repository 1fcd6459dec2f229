#include "studio/OpeningNotice.h"

#include "media/RecordingRecovery.h"
#include "render/Composition.h"

namespace spulwerk {

std::string openingNotice(bool recovered, size_t droppedMasks) {
    std::string text;
    if (recovered)
        text = recoveredRecordingMessage;
    if (droppedMasks > 0) {
        if (!text.empty())
            text += "\n";
        text += "project.json enthält " + std::to_string(Composition::maxMasks + droppedMasks) +
                " Masken; verwendet werden die ersten " + std::to_string(Composition::maxMasks) +
                ".";
    }
    return text;
}

std::string openingNotice(const Composition& composition) {
    return openingNotice(composition.recoveredAfterInterruption(), composition.droppedMasks());
}

} // namespace spulwerk
