/* Test-bed support, preloaded into xdg-desktop-portal-wlr 0.7: that version waits for a
 * linux_dmabuf event of every screencopy frame (it checks its own protocol version where it
 * means the compositor's), which a compositor without a GPU never sends, and then fails to
 * start every cast. Reporting the shared-memory buffer's format as that event too lets it go
 * on; having no GPU it still offers shared-memory buffers only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

typedef void (*Listener)(void);
typedef void (*BufferEvent)(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*DmabufEvent)(void*, void*, uint32_t, uint32_t, uint32_t);

/* zwlr_screencopy_frame_v1's events: buffer, flags, ready, failed, damage, linux_dmabuf,
 * buffer_done. portal-wlr hands the same listener to every frame. */
enum { kEvents = 7, kBuffer = 0, kLinuxDmabuf = 5 };
static const Listener* original;
static Listener wrapped[kEvents];

static uint32_t drmFormatOf(uint32_t shmFormat) {
    if (shmFormat == 0) /* WL_SHM_FORMAT_ARGB8888 */
        return 0x34325241u; /* DRM_FORMAT_ARGB8888, "AR24" */
    if (shmFormat == 1) /* WL_SHM_FORMAT_XRGB8888 */
        return 0x34325258u; /* DRM_FORMAT_XRGB8888, "XR24" */
    return shmFormat; /* the other wl_shm formats are DRM codes already */
}

static void onBuffer(void* data, void* frame, uint32_t format, uint32_t width, uint32_t height,
                     uint32_t stride) {
    ((BufferEvent)original[kBuffer])(data, frame, format, width, height, stride);
    ((DmabufEvent)original[kLinuxDmabuf])(data, frame, drmFormatOf(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
    static int (*next)(struct wl_proxy*, void (**)(void), void*);
    if (!next)
        next = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT,
                                                                        "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0)
        return next(proxy, implementation, data);
    original = (const Listener*)implementation;
    memcpy(wrapped, implementation, sizeof wrapped);
    wrapped[kBuffer] = (Listener)onBuffer;
    return next(proxy, wrapped, data);
}
