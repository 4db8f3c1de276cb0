// bench_visible TITLE TIMEOUT-MS: waits until a viewable window titled exactly TITLE exists
// on the X display and prints the wall-clock moment it was seen, in milliseconds since the
// epoch. bench/run.sh starts a program, then this, and takes the difference.
//
// It polls from one process over one connection every 2 ms. Polling by starting xdotool
// again and again would itself compete for the CPU with the program being measured, and
// the more so the busier that program is.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

xcb_atom_t InternF(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

std::string PropertyF(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
    std::string text;
    if (r && r->type == type)
        text.assign(static_cast<const char*>(xcb_get_property_value(r)),
                    size_t(xcb_get_property_value_length(r)));
    std::free(r);
    return text;
}

bool ViewableF(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
}

// The window manager's list of the windows it manages (one request), or, without one, the
// top-level windows.
std::vector<xcb_window_t> ClientsF(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list) {
    std::vector<xcb_window_t> clients;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (r && r->type == XCB_ATOM_WINDOW) {
        const auto* p = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
        clients.assign(p, p + xcb_get_property_value_length(r) / int(sizeof(xcb_window_t)));
        std::free(r);
        return clients;
    }
    std::free(r);
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (t) {
        const xcb_window_t* p = xcb_query_tree_children(t);
        clients.assign(p, p + xcb_query_tree_children_length(t));
    }
    std::free(t);
    return clients;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_visible TITLE TIMEOUT-MS\n");
        return 2;
    }
    const std::string title = argv[1];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[2]));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench_visible: no X display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netWmName = InternF(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = InternF(c, "UTF8_STRING");

    auto matches = [&](xcb_window_t w) {
        return PropertyF(c, w, netWmName, utf8) == title ||
               PropertyF(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == title;
    };
    const xcb_atom_t clientList = InternF(c, "_NET_CLIENT_LIST");
    while (std::chrono::steady_clock::now() < deadline) {
        for (xcb_window_t w : ClientsF(c, root, clientList)) {
            if (matches(w) && ViewableF(c, w)) {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                std::printf(
                    "%lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
                xcb_disconnect(c);
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    xcb_disconnect(c);
    std::fprintf(stderr, "bench_visible: no window titled %s\n", title.c_str());
    return 1;
}
