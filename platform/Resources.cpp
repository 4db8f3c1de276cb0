/*
 * Registers the embedded Qt resources on first call.
 */
#include "platform/Resources.h"

#include <QtGlobal>

// Kept outside the namespace, where Q_INIT_RESOURCE would not link.
static void InitWanologQrc() { Q_INIT_RESOURCE(wanolog); }

namespace wanolog {
void InitResourcesP() {
    static const bool done = (InitWanologQrc(), true);
    Q_UNUSED(done);
}
} // namespace wanolog
