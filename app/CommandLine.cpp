#include "app/CommandLine.h"

#include "Version.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace wanolog {

namespace {

// The toolkit's own options, which QApplication takes out of the command line itself
// (a restart by the session manager adds -session, for one). Written with one dash or two.
constexpr std::string_view kToolkitWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display", "name",
    "session", "style", "stylesheet", "qmljsdebugger"};
constexpr std::string_view kToolkitFlags[] = {"reverse", "sync", "widgetcount", "testability",
                                              "nograb", "dograb"};

template <std::size_t N> bool IsOneOfF(std::string_view name, const std::string_view (&set)[N]) {
    for (std::string_view s : set)
        if (s == name)
            return true;
    return false;
}

const char kUsage[] =
    "Usage: %s [--help | --version]\n"
    "Watches the public IP address from the system tray.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "The toolkit's own options (-platform, -display, -style ...) are accepted too.\n"
    "Settings and history.log live in a folder named after the program in your\n"
    "documents folder; see wanolog(1).\n";

} // namespace

TCommandLine ParseCommandLineF(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        std::string_view a(arg);
        if (a == "--help" || a == "-h")
            return {TCommandLineAction::claHelp};
        if (a == "--version")
            return {TCommandLineAction::claVersion};
        if (a.size() < 2 || a[0] != '-')
            return {TCommandLineAction::claError, arg, "unexpected argument"};
        std::string_view name = a.substr(a.starts_with("--") ? 2 : 1);
        const std::size_t eq = name.find('=');
        if (eq != std::string_view::npos) {
            // -style=fusion and the like
            if (!IsOneOfF(name.substr(0, eq), kToolkitWithValue))
                return {TCommandLineAction::claError, arg, "unknown option"};
            continue;
        }
        if (IsOneOfF(name, kToolkitFlags))
            continue;
        if (!IsOneOfF(name, kToolkitWithValue))
            return {TCommandLineAction::claError, arg, "unknown option"};
        if (i + 1 >= argc)
            return {TCommandLineAction::claError, arg, "option needs a value"};
        ++i;
    }
    return {};
}

int CommandLineExitF(const TCommandLine& cmd, const char* programName) {
    switch (cmd.eAction) {
    case TCommandLineAction::claRun:
        return -1;
    case TCommandLineAction::claHelp:
        std::printf(kUsage, programName);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case TCommandLineAction::claVersion:
        std::printf("wanolog %s\n", WANOLOG_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case TCommandLineAction::claError:
        std::fprintf(stderr, "%s: %s: %s\n", programName, cmd.sReason, cmd.sArgument);
        std::fprintf(stderr, kUsage, programName);
        return 2;
    }
    return 2;
}

} // namespace wanolog
