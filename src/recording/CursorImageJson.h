// The JSON object of one cursor image, shared by pointer.json and the recording journal.
#pragma once

#include "recording/JsonFields.h"
#include "recording/PointerTrack.h"

namespace spulwerk {

jsonfields::json encodeCursorImage(const CursorImage& image);
// Throws what ObjectReader throws for a missing or mistyped key.
CursorImage decodeCursorImage(const jsonfields::ObjectReader& in);

} // namespace spulwerk
