// A phone clip stored on its side and an anamorphic 16:9 DVD-style clip, as a new user
// meets them in the window: converted with the default profile, each output shows the
// picture as a player shows the source; the preview shows the phone clip upright.
// "Upright" is what ffmpeg's own automatic rotation makes of the source.
#include "fresh_home.h"
#include "app/frm_main.h"
#include "jobs/conversion_driver.h"
#include "jobs/job_list.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/player/widget/player_widget.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace zelvo;

namespace {

const QString kShots = QStringLiteral(ZELVO_SCREENSHOT_DIR);

QString run(const QStringList& args, const QString& program = "ffprobe")
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Four solid quadrants: red, green / blue, yellow. Every orientation and mirroring of it
// reads differently, and none of its colours is black or grey (the bars and the panel).
QString quadrants(int w, int h, int seconds)
{
    const QString size = QString::number(w / 2) + "x" + QString::number(h / 2);
    const char* colours[] = {"0xFF0000", "0x00FF00", "0x0000FF", "0xFFFF00"};
    QString g;
    for (int i = 0; i < 4; ++i)
        g += QStringLiteral("color=c=%1:s=%2:r=25:d=%3[q%4];")
                 .arg(colours[i], size)
                 .arg(seconds)
                 .arg(i);
    return g + "[q0][q1]hstack[top];[q2][q3]hstack[bottom];[top][bottom]vstack";
}

// Which of the four colours c is, or '?' for anything else (black, grey, a mix).
char colourName(QRgb c)
{
    struct Named {
        char name;
        int r, g, b;
    };
    static const Named names[] = {
        {'R', 255, 0, 0}, {'G', 0, 255, 0}, {'B', 0, 0, 255}, {'Y', 255, 255, 0}};
    for (const Named& n : names)
        if (std::abs(qRed(c) - n.r) < 80 && std::abs(qGreen(c) - n.g) < 80 &&
            std::abs(qBlue(c) - n.b) < 80)
            return n.name;
    return '?';
}

bool coloured(QRgb c)
{
    const int hi = std::max({qRed(c), qGreen(c), qBlue(c)});
    const int lo = std::min({qRed(c), qGreen(c), qBlue(c)});
    return hi - lo > 100;
}

// Where the picture is: the box around the strongly coloured pixels.
QRect contentRect(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (coloured(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The colours at the centres of the picture's quadrants: "TL TR / BL BR", e.g. "RG/BY".
QString layout(const QImage& image)
{
    const QRect box = contentRect(image);
    if (box.isEmpty())
        return QStringLiteral("no picture");
    auto at = [&](double fx, double fy) {
        return QChar(colourName(
            image.pixel(box.left() + int(box.width() * fx), box.top() + int(box.height() * fy))));
    };
    return QString() + at(0.25, 0.25) + at(0.75, 0.25) + "/" + at(0.25, 0.75) + at(0.75, 0.75);
}

// The first frame as ffmpeg decodes it; without autorotation, the stored pixels.
QImage firstFrame(const QString& path, const QString& png, bool autorotate)
{
    QStringList args{"-v", "error", "-y"};
    if (!autorotate)
        args << "-noautorotate";
    args << "-i" << path << "-frames:v"
         << "1" << png;
    if (run(args, "ffmpeg").startsWith("failed"))
        return {};
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

QString probe(const QString& path, const QString& entries)
{
    return run({"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                "default=nw=1:nk=1", path});
}

double sampleAspect(const QString& path)
{
    const QStringList sar = probe(path, "stream=sample_aspect_ratio").split(':');
    if (sar.size() != 2 || sar[0].toInt() <= 0 || sar[1].toInt() <= 0)
        return 1.0; // unset: square
    return sar[0].toDouble() / sar[1].toDouble();
}

} // namespace

class PictureGeometryWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray oldHome;
    QString home;
    // 320x180 stored, a display matrix turns it by 90 degrees; 2 s, so that the preview
    // can be paused on its picture before the end
    QString portrait;
    QString anamorphic;                          // 720x576 MPEG-2, pixels 64:45: 16:9 on the screen
    QString upright;                             // portrait's quadrant layout as ffmpeg shows it
    std::unique_ptr<ScopedRecordingShell> shell; // the output folder never really opens
    std::unique_ptr<ScopedRecordingPrompts> prompts;
    std::unique_ptr<TfrmMain> w;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        const QString stored = dir.filePath("stored.mp4");
        portrait = dir.filePath("phone.mp4");
        anamorphic = dir.filePath("dvd.mpg");
        QCOMPARE(run({"-v", "error", "-y", "-f", "lavfi", "-i", quadrants(320, 180, 2), "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", stored},
                     "ffmpeg"),
                 QString());
        QCOMPARE(run({"-v", "error", "-y", "-i", stored, "-c", "copy", "-metadata:s:v:0",
                      "rotate=90", portrait},
                     "ffmpeg"),
                 QString());
        QCOMPARE(
            run({"-v", "error", "-y", "-f", "lavfi", "-i", quadrants(720, 576, 1) + ",setsar=64/45",
                 "-c:v", "mpeg2video", "-q:v", "3", anamorphic},
                "ffmpeg"),
            QString());
        // The fixtures are what they claim: a display matrix, and 16:9 on screen.
        QCOMPARE(probe(portrait, "stream_side_data=side_data_type,rotation"),
                 QString("Display Matrix\n90"));
        QCOMPARE(probe(anamorphic, "stream=width,height,sample_aspect_ratio,display_aspect_ratio"),
                 QString("720\n576\n64:45\n16:9"));
        const QImage shown = firstFrame(portrait, dir.filePath("shown.png"), true);
        QCOMPARE(shown.size(), QSize(180, 320));
        upright = layout(shown);
        QVERIFY2(!upright.contains('?'), qPrintable(upright));
        const QString asStored = layout(firstFrame(portrait, dir.filePath("raw.png"), false));
        QCOMPARE(asStored, QString("RG/BY"));
        QVERIFY(upright != asStored);

        // A home folder with nothing of ours in it, and the shipped profiles.
        oldHome = qgetenv("HOME");
        home = dir.filePath("home");
        QVERIFY(QDir().mkpath(home));
        enterFreshHome(home);
        shell = std::make_unique<ScopedRecordingShell>();
        prompts = std::make_unique<ScopedRecordingPrompts>();
        prompts->service.defaultAnswer = PromptButton::Yes;

        w = std::make_unique<TfrmMain>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->edt1->text(), QString("iPod Video H.264 (*.mp4)"));
        QSignalSpy added(w->jobList, &TJobList::filesAdded);
        w->jobList->AddFiles({portrait, anamorphic});
        QVERIFY(added.count() > 0 || added.wait(30000));
        QCOMPARE(w->jobList->count(), 2);
    }

    void cleanupTestCase()
    {
        if (w) {
            w->imgbtnStop->click();
            w->close();
            w.reset();
        }
        prompts.reset();
        shell.reset();
        qputenv("HOME", oldHome);
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
    }

    // Both outputs show what a player shows of the source: the phone clip upright with
    // its turned pixels (no matrix left to turn them again), the DVD clip at 16:9, both in
    // the default profile's frame with bars.
    void defaultConversionShowsTheSourcesShape()
    {
        QSignalSpy ended(w->conversion.get(), &TConversionDriver::batchEnded);
        w->btnStart->click();
        if (w->conversion->running())
            QVERIFY(ended.wait(120000));
        QVERIFY2(prompts->service.requests.isEmpty(),
                 qPrintable(prompts->service.requests.value(0).text));
        for (int row = 0; row < 2; ++row)
            QCOMPARE(w->lvFiles->topLevelItem(row)->text(4), QString("100%"));

        struct Case {
            const char* output;
            QString layout; // the quadrants' colours in the stored pixels
            double shape;   // width / height of the picture on the screen
        };
        const Case cases[] = {
            {"phone_(new).mp4", upright, 9.0 / 16.0},
            {"dvd_(new).mp4", QStringLiteral("RG/BY"), 16.0 / 9.0},
        };
        for (const Case& c : cases) {
            const QString output = home + "/videoconverter/" + c.output;
            QVERIFY2(QFile::exists(output), qPrintable(output));
            QCOMPARE(probe(output, "stream=codec_name,width,height"), QString("h264\n320\n240"));
            QCOMPARE(probe(output, "stream_side_data=rotation"), QString());
            const QImage frame = firstFrame(output, dir.filePath("out.png"), false);
            const QRect box = contentRect(frame);
            const double shape = box.width() * sampleAspect(output) / box.height();
            const QString seen = QString("%1: picture %2x%3 at %4,%5, shape %6, layout %7")
                                     .arg(c.output)
                                     .arg(box.width())
                                     .arg(box.height())
                                     .arg(box.x())
                                     .arg(box.y())
                                     .arg(shape)
                                     .arg(layout(frame));
            QVERIFY2(layout(frame) == c.layout, qPrintable(seen));
            QVERIFY2(std::abs(shape / c.shape - 1.0) < 0.02, qPrintable(seen));
            // Letter or pillar box: the picture touches two opposite edges of the frame.
            QVERIFY2(box.width() >= frame.width() - 2 || box.height() >= frame.height() - 2,
                     qPrintable(seen));
        }
    }

    // The preview shows the phone clip upright and tall in the window's preview panel.
    void previewShowsThePhoneClipUpright()
    {
        QTreeWidgetItem* row = w->lvFiles->topLevelItem(0);
        QCOMPARE(row->text(0), portrait);
        w->lvFiles->setCurrentItem(row);
        auto* panel = w->findChild<TPlayerWidget*>(QStringLiteral("pan1"));
        QVERIFY(panel);
        w->imgbtnPlay->click();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->LastImage().isNull(), 15000);
        w->imgbtnPAuse->click(); // the clip is short: hold its picture for the grab

        const QImage window = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(QDir().mkpath(kShots));
        QVERIFY(window.save(kShots + "/picture_geometry_preview.png"));
        const QImage shown = window.copy(QRect(panel->mapTo(w.get(), QPoint(0, 0)), panel->size()));
        const QRect box = contentRect(shown);
        const double shape = box.isEmpty() ? 0.0 : double(box.width()) / box.height();
        const QString seen = QString("panel %1x%2, picture %3x%4 at %5,%6, layout %7 (upright %8)")
                                 .arg(shown.width())
                                 .arg(shown.height())
                                 .arg(box.width())
                                 .arg(box.height())
                                 .arg(box.x())
                                 .arg(box.y())
                                 .arg(layout(shown), upright);
        QVERIFY2(layout(shown) == upright, qPrintable(seen));
        QVERIFY2(std::abs(shape / (9.0 / 16.0) - 1.0) < 0.04, qPrintable(seen));
    }
};

QTEST_MAIN(PictureGeometryWindowTest)
#include "picture_geometry_window_test.moc"
