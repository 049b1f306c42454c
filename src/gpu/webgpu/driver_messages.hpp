#pragma once

namespace vindrel {

/// Keeps the messages of the Wayland client library, which a Vulkan layer loads only to probe for a
/// compositor, off standard error; safe to call any number of times, from the thread that starts the GPU.
void silence_display_probe();

}  // namespace vindrel
