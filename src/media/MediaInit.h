// Process-wide FFmpeg set-up shared by the writer and the readers.
#pragma once

namespace spulwerk::media {

// Idempotent and thread-safe. Keeps FFmpeg's console chatter to real errors.
void initialize();

} // namespace spulwerk::media
