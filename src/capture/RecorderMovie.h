// The movie files the recorders write (source.mov, webcam.mov): QuickTime in movie fragments,
// so that a recording cut short keeps everything up to its last fragment.
#pragma once

#include "base/Result.h"
#include "media/MovieWriter.h"

#include <filesystem>
#include <memory>

namespace spulwerk {

inline constexpr double recorderFragmentSeconds = 2.0;

// A writer for a new movie at `path`. A file already there is removed first, even when the
// writer then fails with its own error.
Result<std::unique_ptr<MovieWriter>> createRecorderMovie(const std::filesystem::path& path);

} // namespace spulwerk
