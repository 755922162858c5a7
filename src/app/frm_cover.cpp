/*
 * Splash window showing a built-in picture, which is replaced by shipped skin pictures when
 * FormCreate finds them. It sizes itself to the picture, centres on its screen and checks every
 * second whether the main window is visible.
 */
#include "frm_cover.h"

#include "skins.h"

#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace zelvo {

TfrmCover::TfrmCover(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmCover"));
    // Called before the built-in picture is read from the resource path.
    ensureAppResources();
    imgCover = new QLabel(this);
    imgCover->setObjectName(QStringLiteral("imgCover"));
    imgCover->setPixmap(QPixmap(QStringLiteral(":/app/cover_builtin.png")));
    imgCover->setScaledContents(true);
    tmr1 = new QTimer(this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmr1->setInterval(1000);
    connect(tmr1, &QTimer::timeout, this, &TfrmCover::tmr1Timer);
    tmr1->start();
}

void TfrmCover::FormCreate(const QString& programFolder)
{
    for (const char* name : {"skin/videocover.jpg", "skin/zovavorcover.jpg"}) {
        const QString path = programFolder + QLatin1String(name);
        QPixmap picture;
        // A missing or unreadable file leaves the previous picture in place.
        if (QFileInfo::exists(path) && picture.load(path))
            imgCover->setPixmap(picture);
    }
}

void TfrmCover::showEvent(QShowEvent* e)
{
    const QSize size = imgCover->pixmap().size();
    setFixedSize(size);
    imgCover->setGeometry(0, 0, size.width(), size.height());
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    QWidget::showEvent(e);
}

void TfrmCover::tmr1Timer()
{
    // mainWindow_ is a QPointer, so a deleted window reads as null here; until setMainWindow is
    // called the cover stays open.
    if (mainWindow_ && mainWindow_->isVisible())
        close();
}

} // namespace zelvo
