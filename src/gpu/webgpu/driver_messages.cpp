#include "gpu/webgpu/driver_messages.hpp"

#include <cstdarg>

#include "core/shared_library.hpp"

namespace vindrel {
namespace {

void drop_message(const char* /*format*/, va_list /*args*/) {}

}  // namespace

// Mesa's implicit layer VK_LAYER_MESA_device_select reorders the physical devices so that the GPU a
// desktop session shows on comes first. When the instance enables the Wayland surface extension (the
// WebGPU library enables every surface extension it finds) the layer asks libwayland-client for the
// compositor's device with wl_display_connect(NULL); without XDG_RUNTIME_DIR that call cannot succeed and
// libwayland-client reports it through its log handler, whose default writes to standard error, once per
// device enumeration. The layer then goes on exactly as after any failed connection (X server, boot VGA
// device, first non-CPU device). Turning the layer off (NODEVICE_SELECT) or pointing XDG_RUNTIME_DIR
// elsewhere would change that order, or what else the process sees, on a multi-GPU host; replacing the log
// handler leaves every step of the choice as it is and only drops the text. The library is shared by
// soname, so the layer uses the copy loaded here, and that copy stays loaded because it holds the handler.
// The client never opens a window, so no Wayland message is about its own work.
void silence_display_probe()
{
    static const bool silenced = [] {
        struct WaylandLog {
            void (*wl_log_set_handler_client)(void (*)(const char*, va_list)) = nullptr;
        };
        const auto wayland = load_library<WaylandLog>(
            "the Wayland client library", "libwayland-client.so.0", [](EntryPoints& entries, WaylandLog& log) {
                entries.require("wl_log_set_handler_client", log.wl_log_set_handler_client);
            });
        if (!wayland) {
            return false;  // no Wayland client library, so no layer can print through it
        }
        wayland->wl_log_set_handler_client(drop_message);
        return true;
    }();
    static_cast<void>(silenced);
}

}  // namespace vindrel
