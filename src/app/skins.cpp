/*
 * Loads the built-in themes' style sheets from the program's resources and applies one to the
 * whole application, remembering its index for currentSkin.
 */
#include "skins.h"

#include <QApplication>
#include <QFile>

// Resources of a static library are registered only when something asks for them.
static void initAppResources() { Q_INIT_RESOURCE(app); }

namespace zelvo {
namespace {
int active = 0;
}

void ensureAppResources()
{
    // A function-local static is initialised once, so the resources are registered on the first
    // call only.
    static const bool done = (initAppResources(), true);
    (void)done;
}

QString skinStyleSheet(int index)
{
    if (index < 0 || index >= kSkinCount)
        index = 0;
    ensureAppResources();
    // Resource names count from 1, so index 0 reads skin1.qss.
    QFile f(QStringLiteral(":/skins/skin%1.qss").arg(index + 1));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

int applySkin(int index)
{
    if (index < 0 || index >= kSkinCount)
        index = 0;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(skinStyleSheet(index));
    // Recorded even when no QApplication exists and nothing was applied.
    active = index;
    return active;
}

int currentSkin() { return active; }

} // namespace zelvo
