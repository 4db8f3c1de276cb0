#include "platform/desktop/Resources.h"

#include <QImageReader>
#include <QtGlobal>

static void InitWanologQrc() {
    Q_INIT_RESOURCE(wanolog);
}

namespace wanolog {
void InitResourcesP() {
    static const bool done = (InitWanologQrc(), true);
    Q_UNUSED(done);
}
} // namespace wanolog

QPixmap wanolog::LoadPngF(const QString& sPath) {
    QImageReader reader(sPath, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}
