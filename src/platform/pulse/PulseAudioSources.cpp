// Listing and resolving sources over a connection opened for the one question.
#include "platform/pulse/PulseAudioSources.h"

#include "platform/pulse/PulseAudioCapture.h"
#include "platform/pulse/PulseSourceQueries.h"

namespace spulwerk {

Result<std::vector<AudioSourceInfo>> PulseAudioSources::list() {
    auto connection = pulse::PulseConnection::open("spulwerk.pulse");
    if (!connection)
        return connection.error();
    pulse::PulseConnection& c = *connection.value();
    pulse::PulseConnection::Lock lock(c);
    return pulse::listSources(c);
}

Result<AudioSourceInfo> PulseAudioSources::resolve(const AudioSourceRequest& request) {
    auto connection = pulse::PulseConnection::open("spulwerk.pulse");
    if (!connection)
        return connection.error();
    pulse::PulseConnection& c = *connection.value();
    pulse::PulseConnection::Lock lock(c);
    Result<pulse::ResolvedSource> resolved = pulse::resolveSource(c, request);
    if (!resolved)
        return resolved.error();
    return resolved.value().info;
}

std::unique_ptr<AudioCapture> PulseAudioSources::makeCapture(const AudioSourceRequest& request) {
    return std::make_unique<PulseAudioCapture>(request);
}

} // namespace spulwerk
