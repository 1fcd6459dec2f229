// A plain PipeWire consumer of a screen cast, as a yardstick for the recorder: it links to the
// portal's stream node that is already running (another program's cast of the same output),
// takes every buffer, and prints how many pictures came, when (host clock), and the gaps.
// Usage: spulwerk_pipewire_frame_counter SECONDS [NODE-NAME]
//   NODE-NAME defaults to xdg-desktop-portal-wlr. Prints one JSON object.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

namespace {

double hostNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Counter {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    std::string nodeName;
    uint32_t node = SPA_ID_INVALID;
    std::vector<double> times; // host clock of each picture
    int width = 0;
    int height = 0;
    spa_hook registryHook{};
    spa_hook streamHook{};
};

void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
              const spa_dict* props) {
    auto* counter = static_cast<Counter*>(data);
    if (counter->node != SPA_ID_INVALID || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props)
        return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (name && counter->nodeName == name)
        counter->node = id;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const spa_pod* formatParam(spa_pod_builder* builder) {
    spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1),
                  maxSize = SPA_RECTANGLE(16384, 16384);
    spa_fraction defaultRate = SPA_FRACTION(60, 1), minRate = SPA_FRACTION(0, 1),
                 maxRate = SPA_FRACTION(1000, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
}
const spa_pod* buffersParam(spa_pod_builder* builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
}
#pragma GCC diagnostic pop

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* counter = static_cast<Counter*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) >= 0) {
        counter->width = int(info.size.width);
        counter->height = int(info.size.height);
    }
    uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {buffersParam(&builder)};
    pw_stream_update_params(counter->stream, params, 1);
}

void onProcess(void* data) {
    auto* counter = static_cast<Counter*>(data);
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(counter->stream)) {
        const spa_data& d = buffer->buffer->datas[0];
        // Touch the picture as a consumer would read it: one byte a page.
        if (d.data && d.chunk && d.chunk->size > 0) {
            volatile uint8_t sum = 0;
            const auto* bytes = static_cast<const uint8_t*>(d.data);
            for (uint32_t i = 0; i < d.chunk->size; i += 4096)
                sum = uint8_t(sum + bytes[d.chunk->offset + i]);
            counter->times.push_back(hostNow());
        }
        pw_stream_queue_buffer(counter->stream, buffer);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s SECONDS [NODE-NAME]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    pw_init(&argc, &argv);
    Counter counter;
    counter.nodeName = argc > 2 ? argv[2] : "xdg-desktop-portal-wlr";
    counter.loop = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(counter.loop), nullptr, 0);
    counter.core = pw_context_connect(context, nullptr, 0);
    if (!counter.core) {
        std::fprintf(stderr, "no PipeWire daemon\n");
        return 1;
    }
    counter.registry = pw_core_get_registry(counter.core, PW_VERSION_REGISTRY, 0);
    pw_registry_events registryEvents{};
    registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    registryEvents.global = onGlobal;
    pw_registry_add_listener(counter.registry, &counter.registryHook, &registryEvents, &counter);
    // Wait (up to 10 s) for the cast's node.
    for (int i = 0; i < 1000 && counter.node == SPA_ID_INVALID; ++i)
        pw_loop_iterate(pw_main_loop_get_loop(counter.loop), 10);
    if (counter.node == SPA_ID_INVALID) {
        std::fprintf(stderr, "no node named %s\n", counter.nodeName.c_str());
        return 1;
    }
    counter.stream = pw_stream_new(
        counter.core, "spulwerk-frame-counter",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", nullptr));
    pw_stream_events streamEvents{};
    streamEvents.version = PW_VERSION_STREAM_EVENTS;
    streamEvents.param_changed = onParamChanged;
    streamEvents.process = onProcess;
    pw_stream_add_listener(counter.stream, &counter.streamHook, &streamEvents, &counter);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {formatParam(&builder)};
    pw_stream_connect(counter.stream, PW_DIRECTION_INPUT, counter.node,
                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                      params, 1);
    const double start = hostNow();
    while (hostNow() - start < seconds)
        pw_loop_iterate(pw_main_loop_get_loop(counter.loop), 5);
    const double end = hostNow();
    pw_stream_destroy(counter.stream);

    int gaps = 0;
    double longest = 0;
    for (size_t i = 1; i < counter.times.size(); ++i) {
        const double gap = counter.times[i] - counter.times[i - 1];
        gaps += gap > 0.025;
        longest = std::max(longest, gap);
    }
    const double first = counter.times.empty() ? start : counter.times.front();
    const double last = counter.times.empty() ? end : counter.times.back();
    std::printf("{\"node\": %u, \"width\": %d, \"height\": %d, \"frames\": %zu, "
                "\"start\": %.6f, \"end\": %.6f, \"first\": %.6f, \"last\": %.6f, "
                "\"framesPerSecond\": %.2f, \"gapsOver25ms\": %d, \"longestGapMs\": %.1f}\n",
                counter.node, counter.width, counter.height, counter.times.size(), start, end,
                first, last,
                counter.times.size() > 1 ? double(counter.times.size() - 1) / (last - first) : 0.0,
                gaps, longest * 1000);
    return 0;
}
