#pragma once
// Fontconfig's first initialisation (its configuration files and font caches) is most of
// what the first text of a Qt program costs. Started before the application object, it
// runs on a thread of its own while the application object connects to the display.

#include <thread>

namespace wanolog {

class FontPreload {
public:
    FontPreload();
    ~FontPreload();
    FontPreload(const FontPreload&) = delete;
    FontPreload& operator=(const FontPreload&) = delete;

    // Before the first font is used; more calls do nothing.
    void Wait();

private:
    std::thread loader;
};

} // namespace wanolog
