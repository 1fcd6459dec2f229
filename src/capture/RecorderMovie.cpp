// A fresh fragmented movie for a recorder.
#include "capture/RecorderMovie.h"

#include <system_error>

namespace spulwerk {

Result<std::unique_ptr<MovieWriter>> createRecorderMovie(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    WriterOptions options;
    options.movieFragmentInterval = recorderFragmentSeconds;
    return MovieWriter::create(path, FileType::quickTime, options);
}

} // namespace spulwerk
