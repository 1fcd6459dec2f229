// Questions to the server about its sources, answered synchronously on an open connection.
#pragma once

#include "platform/AudioSources.h"
#include "platform/pulse/PulseConnection.h"

#include <vector>

namespace spulwerk::pulse {

struct ResolvedSource {
    AudioSourceInfo info;
    pa_channel_map channelMap{};
};

// Both with the connection's lock held.
Result<std::vector<AudioSourceInfo>> listSources(PulseConnection& connection);
Result<ResolvedSource> resolveSource(PulseConnection& connection,
                                     const AudioSourceRequest& request);

// The German messages the backend reports, shared with the capture's runtime errors.
std::string sourceMissingMessage(const std::string& name);
std::string sourceGoneMessage(const std::string& name);
std::string serverLostMessage();

} // namespace spulwerk::pulse
