// Source listing and resolution: the default output's monitor, the default input, or a
// source by name, with the properties that tie a source to its USB device.
#include "platform/pulse/PulseSourceQueries.h"

#include "platform/UsbDevicePath.h"

#include <optional>

namespace spulwerk::pulse {

namespace {

std::string property(const pa_proplist* props, const char* key) {
    const char* value = props ? pa_proplist_gets(props, key) : nullptr;
    return value ? value : "";
}

ResolvedSource toResolved(const pa_source_info& i) {
    ResolvedSource r;
    r.info.name = i.name ? i.name : "";
    r.info.description = i.description ? i.description : r.info.name;
    r.info.isMonitor = i.monitor_of_sink != PA_INVALID_INDEX;
    r.info.channels = i.sample_spec.channels;
    r.info.busPath = property(i.proplist, PA_PROP_DEVICE_BUS_PATH);
    r.info.usbDevice = usbDeviceOfSysfsPath(property(i.proplist, "sysfs.path"));
    r.channelMap = i.channel_map;
    return r;
}

struct SourceQuery {
    PulseConnection* connection = nullptr;
    std::vector<ResolvedSource> found;
    bool failed = false;
    int error = PA_OK;
};

void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
    auto* q = static_cast<SourceQuery*>(userdata);
    if (eol < 0) {
        q->failed = true;
        q->error = pa_context_errno(context);
    } else if (eol == 0 && info) {
        q->found.push_back(toResolved(*info));
    }
    if (eol != 0)
        q->connection->signal();
}

struct ServerQuery {
    PulseConnection* connection = nullptr;
    std::string defaultSink;
    std::string defaultSource;
    bool answered = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<ServerQuery*>(userdata);
    if (info) {
        q->answered = true;
        q->defaultSink = info->default_sink_name ? info->default_sink_name : "";
        q->defaultSource = info->default_source_name ? info->default_source_name : "";
    }
    q->connection->signal();
}

struct SinkQuery {
    PulseConnection* connection = nullptr;
    std::optional<std::string> monitor;
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<SinkQuery*>(userdata);
    if (eol == 0 && info && info->monitor_source_name)
        q->monitor = info->monitor_source_name;
    if (eol != 0)
        q->connection->signal();
}

Error connectionError(PulseConnection& c) {
    if (!c.isReady())
        return Error{serverLostMessage()};
    return Error{"Der Tonserver (PulseAudio) antwortet nicht: " + c.lastError()};
}

Result<ServerQuery> serverInfo(PulseConnection& c) {
    ServerQuery q{&c, {}, {}, false};
    c.wait(pa_context_get_server_info(c.context(), &onServerInfo, &q));
    if (!q.answered)
        return connectionError(c);
    return q;
}

Result<ResolvedSource> sourceByName(PulseConnection& c, const std::string& name) {
    SourceQuery q{&c, {}, false, PA_OK};
    c.wait(pa_context_get_source_info_by_name(c.context(), name.c_str(), &onSourceInfo, &q));
    if (!q.found.empty())
        return std::move(q.found.front());
    if (q.failed && q.error != PA_ERR_NOENTITY && !c.isReady())
        return connectionError(c);
    return Error{sourceMissingMessage(name)};
}

} // namespace

std::string sourceMissingMessage(const std::string& name) {
    return "Die Tonquelle „" + name + "“ wurde nicht gefunden.";
}

std::string sourceGoneMessage(const std::string& name) {
    return "Die Tonquelle „" + name + "“ ist nicht mehr verfügbar.";
}

std::string serverLostMessage() {
    return "Die Verbindung zum Tonserver (PulseAudio) ist abgebrochen.";
}

Result<std::vector<AudioSourceInfo>> listSources(PulseConnection& c) {
    SourceQuery q{&c, {}, false, PA_OK};
    c.wait(pa_context_get_source_info_list(c.context(), &onSourceInfo, &q));
    if (q.failed || !c.isReady())
        return connectionError(c);
    std::vector<AudioSourceInfo> sources;
    sources.reserve(q.found.size());
    for (ResolvedSource& r : q.found)
        sources.push_back(std::move(r.info));
    return sources;
}

Result<ResolvedSource> resolveSource(PulseConnection& c, const AudioSourceRequest& request) {
    switch (request.kind) {
    case AudioSourceKind::named:
        if (request.name.empty())
            return Error{sourceMissingMessage(request.name)};
        return sourceByName(c, request.name);

    case AudioSourceKind::systemAudio: {
        Result<ServerQuery> server = serverInfo(c);
        if (!server)
            return server.error();
        const std::string& sink = server.value().defaultSink;
        if (sink.empty())
            return Error{"Es gibt keine Tonausgabe, deren Systemton aufgenommen werden kann."};
        SinkQuery q{&c, std::nullopt};
        c.wait(pa_context_get_sink_info_by_name(c.context(), sink.c_str(), &onSinkInfo, &q));
        if (!q.monitor) {
            if (!c.isReady())
                return connectionError(c);
            return Error{"Es gibt keine Tonausgabe, deren Systemton aufgenommen werden kann."};
        }
        return sourceByName(c, *q.monitor);
    }

    case AudioSourceKind::microphone: {
        Result<ServerQuery> server = serverInfo(c);
        if (!server)
            return server.error();
        const std::string& name = server.value().defaultSource;
        if (name.empty())
            return Error{"Es wurde kein Mikrofon gefunden."};
        Result<ResolvedSource> source = sourceByName(c, name);
        if (!source)
            return source.error().message == sourceMissingMessage(name)
                       ? Error{"Es wurde kein Mikrofon gefunden."}
                       : source.error();
        // Without an input device the server falls back to an output's monitor as its
        // default source; recording that as the microphone would put the system audio into
        // the recording twice.
        if (source.value().info.isMonitor)
            return Error{"Es wurde kein Mikrofon gefunden."};
        return source;
    }
    }
    return Error{sourceMissingMessage(request.name)};
}

} // namespace spulwerk::pulse
