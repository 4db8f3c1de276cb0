#include "platform/desktop/FontPreload.h"

#include <fontconfig/fontconfig.h>
#include <malloc.h>

namespace wanolog {

FontPreload::FontPreload() {
    // One malloc arena for every thread: fontconfig's data, allocated on the thread, would
    // otherwise keep an arena of its own resident (about 300 kB more).
    mallopt(M_ARENA_MAX, 1);
    // Qt's font database calls FcInit itself later and then finds the configuration loaded;
    // one that failed here is tried again there.
    loader = std::thread([] { FcInit(); });
}

FontPreload::~FontPreload() {
    Wait();
}

void FontPreload::Wait() {
    if (loader.joinable())
        loader.join();
}

} // namespace wanolog
