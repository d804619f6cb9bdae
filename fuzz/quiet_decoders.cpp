// Linked into every fuzz target: the image libraries' own messages are dropped, since a fuzz run
// feeds them damaged files by the million and their warnings on the error output would bury the
// sanitizers' reports (libjpeg's standard error manager prints each warning and error, libtiff's
// default handlers each unknown tag). The library's JPEG decoder takes its error manager from
// jpeg_std_error, which this definition wraps: the library's call resolves to it at link time, and
// libjpeg's own is found behind it.
#include <dlfcn.h>

#include <cstdio>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

void QuietJpegMessage(j_common_ptr) {}
void QuietJpegEmit(j_common_ptr, int) {}

const bool TiffQuiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
}();

} // namespace

extern "C" struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* manager) {
    using StdError = struct jpeg_error_mgr* (*)(struct jpeg_error_mgr*);
    static const auto library = reinterpret_cast<StdError>(dlsym(RTLD_NEXT, "jpeg_std_error"));
    if (library == nullptr) return nullptr;
    library(manager);
    manager->output_message = QuietJpegMessage;
    manager->emit_message = QuietJpegEmit;
    return manager;
}
