// Stands in for a library someone left in the directory where vindrel is started: it ends the
// process as soon as it is loaded, so a test sees at once that the loader looked there.
#include <unistd.h>

namespace {

[[gnu::constructor]] void end_the_process_on_load()
{
    static constexpr char message[] = "a library from the working directory was loaded\n";
    [[maybe_unused]] const auto written = ::write(2, message, sizeof message - 1);
    ::_exit(86);
}

}  // namespace
