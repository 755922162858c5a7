// The crop dialog on real files: where the picture and the rectangle land, what the boxes
// and the rectangle do to each other, what "Ok" stores, and the live preview.
#include "dialogs/crop_geometry.h"
#include "dialogs/frm_crop.h"
#include "dialogs/rect_tracker.h"
#include "jobs/lv_files_record.h"
#include "media/player/widget/player_widget.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

using namespace zelvo;

namespace {

// Joins the test-data directory, fixed when the test is built, with a fixture's file name.
QString fixture(const char* name)
{
    return QStringLiteral(ZELVO_TEST_DATA_DIR "/") + QString::fromUtf8(name);
}

// Colour the test expects in the bars of the preview image beside the fitted picture.
const QColor kSkyBlue(166, 202, 240);

// Mirrors the eight crop fields of a job record: the Input fields hold the margins as typed in the
// preview boxes, the others the source-pixel margins derived from them on Ok (10 typed on a
// 253-high area of a 576-high source gives 22).
struct Stored {
    int topInput, bottomInput, leftInput, rightInput, top, bottom, left, right;
};

Stored stored(const TlvFilesRecord& j)
{
    return {j.CropTopInput, j.CropBottomInput, j.CropLeftInput, j.CropRightInput,
            j.CropTop,      j.CropBottom,      j.CropLeft,      j.CropRight};
}

// On a mismatch QCOMPARE records the failure and returns from this helper at the first differing
// field.
void compareStored(const TlvFilesRecord& j, const Stored& want)
{
    const Stored got = stored(j);
    QCOMPARE(got.topInput, want.topInput);
    QCOMPARE(got.bottomInput, want.bottomInput);
    QCOMPARE(got.leftInput, want.leftInput);
    QCOMPARE(got.rightInput, want.rightInput);
    QCOMPARE(got.top, want.top);
    QCOMPARE(got.bottom, want.bottom);
    QCOMPARE(got.left, want.left);
    QCOMPARE(got.right, want.right);
}

// One quick drag: press at a point of the tracker, one move by an offset, release.
void drag(TRectTracker& t, QPoint from, QPoint by)
{
    // Each event carries both the tracker-local and the global position, and is delivered
    // synchronously, so the tracker has handled the press before the move arrives.
    auto send = [&t](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        const QPoint local = t.mapFromGlobal(global);
        QMouseEvent e(type, QPointF(local), QPointF(global), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&t, &e);
    };
    // The grip point is taken to global coordinates so that the offset is applied there and send
    // maps it back to local for each event.
    const QPoint start = t.mapToGlobal(from);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + by, Qt::LeftButton);
    // The release names the left button as the one released but no buttons still held.
    send(QEvent::MouseButtonRelease, start + by, Qt::NoButton);
}

} // namespace

// Needed so TCropMargins can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(zelvo::TCropMargins)

class CropDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The only job record the dialogs see; init() resets it before every test function.
    TlvFilesRecord job;
    // The dialog's selection callback returns this pointer, so it must point at job when a dialog
    // is built.
    TlvFilesRecord* selected = &job;

    // Files below are written into the temporary directory by initTestCase.
    QString pal() const { return dir.filePath("pal.mp4"); }
    // Stored 160x120, red above blue, with a display matrix: upright it is 120x160 with red
    // on the left, as players show it.
    QString turned() const { return dir.filePath("turned.mp4"); }
    // Blue, 360x288 stored pixels at 64:45: 16:9 on the screen.
    QString wide() const { return dir.filePath("wide.mp4"); }

    // Runs the encoder with -v error and -y (overwrite) before the given arguments, waiting up to
    // 120 s; true only for a normal exit with code 0.
    static bool ffmpeg(const QStringList& args)
    {
        QProcess gen;
        gen.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
        return gen.waitForFinished(120000) && gen.exitStatus() == QProcess::NormalExit &&
               gen.exitCode() == 0;
    }
    // Loose thresholds accept the colour drift that lossy encoding and scaling bring to pure red
    // or blue.
    static bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
    static bool isBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; }

    // Points the record at the file before building the dialog, which reads the job through the
    // selection callback; the dialog is shown because the tests check geometry and visibility.
    std::unique_ptr<TfrmCrop> shown(const QString& file)
    {
        job.SourceFile = file;
        auto d = std::make_unique<TfrmCrop>(TJobSelection{[this] { return selected; }, nullptr});
        d->show();
        return d;
    }
    // In the dialog's coordinates, the same space as VideoArea and the tracker's geometry.
    static QRect imageRect(const TfrmCrop& d) { return d.imgPreview->geometry(); }
    // TCropMargins is ordered up, down, left, right, matching the four boxes set here.
    static void setMargins(TfrmCrop& d, const TCropMargins& m)
    {
        d.spedUp->setValue(m.up);
        d.spedDown->setValue(m.down);
        d.spedLeft->setValue(m.left);
        d.spedRight->setValue(m.right);
    }
    static void compareMargins(const TfrmCrop& d, const TCropMargins& want)
    {
        QCOMPARE(d.spedUp->value(), want.up);
        QCOMPARE(d.spedDown->value(), want.down);
        QCOMPARE(d.spedLeft->value(), want.left);
        QCOMPARE(d.spedRight->value(), want.right);
    }

private slots:
    // Builds three clips once per run: a 720x576 two-second test pattern, a 160x120 red-over-blue
    // clip copied with a rotate tag, and a blue 360x288 clip with 64:45 sample aspect.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QProcess gen;
        gen.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=720x576:rate=25:duration=2", "-c:v", "mpeg4", "-q:v",
                             "5", pal()});
        // Only the exit code is checked here, unlike in ffmpeg().
        QVERIFY(gen.waitForFinished(120000) && gen.exitCode() == 0);
        const QString flat = dir.filePath("flat.mp4");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i",
                        "color=c=red:s=160x60:r=25:d=1[t];color=c=blue:s=160x60:r=25:d=1[b];"
                        "[t][b]vstack",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", flat}));
        // The tool writes the display matrix when it copies the stream.
        QVERIFY(ffmpeg({"-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned()}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=360x288:r=25:d=1", "-vf",
                        "setsar=64/45", "-c:v", "libx264", "-pix_fmt", "yuv420p", wide()}));
    }

    // Runs before each test function, so no test sees crop values or a selection left by another.
    void init() { job = TlvFilesRecord(); selected = &job; }

    // The placed rectangles follow inset = (image side − scaled side) / 2 rounded half to even,
    // then side = image side − 2 × inset: 720x576 scales to 316.25 wide, inset 26.875 → 27, width
    // 370 − 54 = 316.
    void fittingAndScaling()
    {
        struct Fit {
            QSize picture;
            QRect placed;
        };
        const QRect image(0, 0, 370, 253);
        const Fit fits[] = {
            {{720, 576}, {27, 0, 316, 253}},  // taller than the image: full height
            {{320, 240}, {16, 0, 338, 253}},  // enlarged
            {{1280, 720}, {0, 22, 370, 209}}, // wider: full width
            {{370, 252}, {0, 0, 370, 253}},   // inset 0.5 rounds to 0 (even)
            {{370, 250}, {0, 2, 370, 249}},   // inset 1.5 rounds to 2 (even)
            {{0, 0}, {}},
        };
        // A zero-size picture must give an empty rectangle.
        for (const Fit& f : fits)
            QCOMPARE(fitPicture(f.picture, image), f.placed);

        struct Scale {
            TCropMargins preview;
            QSize area, source;
            TCropMargins want;
        };
        // Vertical margins scale by source height / area height, horizontal ones by source width /
        // area width; the result is rounded and an odd value lowered to even.
        const Scale scales[] = {
            // 10 x 576 / 253 = 22.77 -> 23 -> 22
            {{10, 0, 0, 0}, {316, 253}, {720, 576}, {22, 0, 0, 0}},
            // 5 -> 4.74 -> 4; 7 -> 6.64 -> 6; 20 -> 18.93 -> 18; 10 -> 9.47 -> 8
            {{5, 7, 20, 10}, {338, 253}, {320, 240}, {4, 6, 18, 8}},
            // the same size: made even only
            {{3, 5, 7, 8}, {320, 240}, {320, 240}, {2, 4, 6, 8}},
            // no source: nothing to crop
            {{3, 5, 7, 8}, {320, 240}, {0, 0}, {}},
        };
        for (const Scale& s : scales)
            QVERIFY(scaleToSource(s.preview, s.area, s.source) == s.want);
    }

    // av-free case with a 720x576 source, so the fitted area is the first fitPicture row offset by
    // the image's position.
    void palSourceStoresEvenSourcePixels()
    {
        auto d = shown(pal());
        const QRect area = QRect(27, 0, 316, 253).translated(imageRect(*d).topLeft());
        QCOMPARE(d->VideoArea, area);
        QCOMPARE(d->RectTracker->geometry(), area);
        QVERIFY(d->RectTracker->isVisible());
        QCOMPARE(d->SourceWidth, 720);
        QCOMPARE(d->SourceHeight, 576);

        // Ten steps of the top box move only the tracker's top edge, by ten preview pixels.
        for (int i = 0; i < 10; ++i)
            d->spedUp->stepUp();
        QCOMPARE(d->RectTracker->geometry(), area.adjusted(0, 10, 0, 0));

        // The pictures come from the hook into the image; the bars beside stay sky blue.
        QTRY_VERIFY(!d->displayCopy().isNull());
        QCOMPARE(d->displayCopy().size(), QSize(720, 576));
        // (170, 20) lies inside the fitted picture, whose columns run from 27 to 342.
        QTRY_VERIFY(d->imgPreview->pixmap().toImage().pixelColor(170, 20) != QColor(Qt::black));
        // (10, 100) lies in the left bar, left of column 27.
        QCOMPARE(d->imgPreview->pixmap().toImage().pixelColor(10, 100), kSkyBlue);

        d->btnOk->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // The typed 10 is kept as input and stored as 22 source rows, as in the first scale row.
        compareStored(job, {10, 0, 0, 0, 22, 0, 0, 0});
    }

    // The crop is drawn on the picture as it is shown (upright, in the shape of its pixels)
    // and stored in the upright picture's stored pixels, which the conversion crops.
    void cropOnTheShownPictureIsStoredInUprightPixels_data()
    {
        // Each row names a clip, its upright size in stored pixels, its on-screen width/height
        // ratio and whether its left half is red.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("upright");
        QTest::addColumn<double>("shape"); // width / height on the screen
        QTest::addColumn<bool>("redLeft"); // else all blue
        QTest::newRow("turned phone clip") << turned() << QSize(120, 160) << 0.75 << true;
        QTest::newRow("anamorphic 16:9") << wide() << QSize(360, 288) << 16.0 / 9 << false;
    }

    void cropOnTheShownPictureIsStoredInUprightPixels()
    {
        QFETCH(QString, file);
        QFETCH(QSize, upright);
        QFETCH(double, shape);
        QFETCH(bool, redLeft);
        auto d = shown(file);
        // The turned clip reports 120x160, its stored 160x120 swapped by the rotation.
        QCOMPARE(QSize(d->SourceWidth, d->SourceHeight), upright);
        const QRect area = d->VideoArea;
        // The area's ratio must match the shown shape within 0.02, whatever pixel size the fit
        // gave.
        QVERIFY2(std::abs(double(area.width()) / area.height() - shape) < 0.02,
                 qPrintable(QString("%1x%2").arg(area.width()).arg(area.height())));

        // The hook's picture is upright; the image shows it over the whole area.
        QTRY_VERIFY(!d->displayCopy().isNull());
        const QImage frame = d->displayCopy();
        QCOMPARE(frame.size(), upright);
        // Quarter and three-quarter width at mid height sample the two halves of the upright
        // frame.
        QVERIFY(redLeft == isRed(frame.pixel(upright.width() / 4, upright.height() / 2)));
        QVERIFY(isBlue(frame.pixel(upright.width() * 3 / 4, upright.height() / 2)));
        // Six pixels inside the area's left and right edges, moved into imgPreview's own
        // coordinates by subtracting its position in the dialog.
        const QPoint middleLeft =
            QPoint(area.left() + 6, area.center().y()) - d->imgPreview->pos();
        const QPoint middleRight =
            QPoint(area.right() - 6, area.center().y()) - d->imgPreview->pos();
        QTRY_VERIFY(isBlue(d->imgPreview->pixmap().toImage().pixel(middleRight)));
        const QRgb left = d->imgPreview->pixmap().toImage().pixel(middleLeft);
        QVERIFY(redLeft ? isRed(left) : isBlue(left));

        // A quarter of the shown picture off the top and off the left.
        setMargins(*d, {area.height() / 4, 0, area.width() / 4, 0});
        // Two source pixels of slack cover the rounding and even-making of the scaled margins.
        d->btnOk->click();
        QVERIFY2(std::abs(job.CropTop - upright.height() / 4) <= 2, qPrintable(QString::number(job.CropTop)));
        QVERIFY2(std::abs(job.CropLeft - upright.width() / 4) <= 2, qPrintable(QString::number(job.CropLeft)));
        QCOMPARE(job.CropBottom, 0);
        QCOMPARE(job.CropRight, 0);
    }

    // av.mp4 is 320x240, so it is enlarged to the 338x253 area of the second fitPicture row.
    void smallSourceShownEnlarged()
    {
        // A long path keeps its start and its extension in the name label.
        const QString longName = dir.filePath(QString(60, 'v') + ".mp4");
        QVERIFY(QFile::copy(fixture("av.mp4"), longName));
        auto d = shown(longName);
        QCOMPARE(d->VideoArea, QRect(16, 0, 338, 253).translated(imageRect(*d).topLeft()));
        // The expected label keeps the first 44 characters, then "...", the extension and two
        // trailing spaces.
        QCOMPARE(d->lblSourceName->text(), longName.left(44) + "...mp4  ");
        QVERIFY2(d->lblLength->text().endsWith(" Second"), qPrintable(d->lblLength->text()));

        setMargins(*d, {5, 7, 20, 10});
        // The tracker is the area shrunk by left, up, right and down margins in that order of
        // adjusted() arguments.
        QCOMPARE(d->RectTracker->geometry(), d->VideoArea.adjusted(20, 5, -10, -7));
        d->btnOk->click();
        // Same numbers as the second scale row: 5, 7, 20, 10 become 4, 6, 18, 8.
        compareStored(job, {5, 7, 20, 10, 4, 6, 18, 8});
    }

    void trackerDrags_data()
    {
        QTest::addColumn<QPoint>("grip"); // in the tracker, from its top-left or (<0) its bottom-right
        QTest::addColumn<QPoint>("by");
        QTest::addColumn<TCropMargins>("before");
        QTest::addColumn<TCropMargins>("after");
        // Margins are up, down, left, right.
        QTest::newRow("top handle above the picture stops at the edge")
            << QPoint(-1, 2) << QPoint(0, -40) << TCropMargins{10, 5, 0, 0}
            << TCropMargins{0, 5, 0, 0};
        // A left-edge drag past the picture leaves the left margin as it was.
        QTest::newRow("left handle past the picture returns to the left margin")
            << QPoint(2, -1) << QPoint(-40, 0) << TCropMargins{0, 0, 20, 5}
            << TCropMargins{0, 0, 20, 5};
        // Grip (−3, −1) is three pixels in from the tracker's right edge at mid height.
        QTest::newRow("right handle past the picture is pinned to its edge")
            << QPoint(-3, -1) << QPoint(40, 0) << TCropMargins{0, 0, 6, 15}
            << TCropMargins{0, 0, 6, 0};
        // A move shifts the whole rectangle: up 10 + 6 = 16, down 10 − 6 = 4, left 10 + 5 = 15,
        // right 10 − 5 = 5.
        QTest::newRow("move inside the picture shifts the margins")
            << QPoint(30, 30) << QPoint(5, 6) << TCropMargins{10, 10, 10, 10}
            << TCropMargins{16, 4, 15, 5};
        // The top can only rise by 10, so the 30-pixel move gives up 0 and down 10 + 10 = 20.
        QTest::newRow("move up past the top keeps the size")
            << QPoint(30, 30) << QPoint(0, -30) << TCropMargins{10, 10, 10, 10}
            << TCropMargins{0, 20, 10, 10};
    }

    void trackerDrags()
    {
        QFETCH(QPoint, grip);
        QFETCH(QPoint, by);
        QFETCH(TCropMargins, before);
        QFETCH(TCropMargins, after);
        auto d = shown(fixture("av.mp4"));
        setMargins(*d, before);
        TRectTracker& t = *d->RectTracker;
        // -1 picks the middle of that side, other negative values count from the far edge.
        const auto at = [](int v, int size) { return v == -1 ? size / 2 : v < 0 ? size + v : v; };
        // Grip positions are resolved against the tracker's size after the starting margins were
        // applied.
        drag(t, QPoint(at(grip.x(), t.width()), at(grip.y(), t.height())), by);
        compareMargins(*d, after);
        // trackerRect is the shared geometry helper, so the widget must agree with it for the
        // final margins.
        QCOMPARE(t.geometry(), trackerRect(d->VideoArea, after));
        // The dialog's remembered margins must follow a drag as well as the boxes.
        QVERIFY(d->LastMargins == after);
    }

    // av.mp4's area is 338x253 and the rectangle may not shrink below 10 pixels either way.
    void marginsNeverSqueezeBelowTheMinimum()
    {
        auto d = shown(fixture("av.mp4"));
        // 253 − 243 leaves the 10-pixel minimum, so the top box cannot rise.
        d->spedDown->setValue(243); // 253 - 243: the rectangle is 10 high
        QCOMPARE(d->RectTracker->height(), 10);
        d->spedUp->stepUp();
        QCOMPARE(d->spedUp->value(), 0);
        QCOMPARE(d->RectTracker->height(), 10);
        // Lowering one margin frees a pixel, which the opposite box can then take.
        d->spedDown->stepDown(); // lowering is allowed
        QCOMPARE(d->spedDown->value(), 242);
        d->spedUp->stepUp();
        QCOMPARE(d->spedUp->value(), 1);
        QCOMPARE(d->RectTracker->geometry(), trackerRect(d->VideoArea, {1, 242, 0, 0}));

        // A page step goes as far as the minimum allows, not past it.
        d->spedRight->setValue(350);
        // 350 is cut to 338 − 0 − 10 = 328.
        QCOMPARE(d->spedRight->value(), 328);
        QCOMPARE(d->RectTracker->width(), 10);
        // With the right margin at its limit, ten steps of the left box find no room and leave it
        // at 0.
        d->spedLeft->stepBy(10);
        QCOMPARE(d->spedLeft->value(), 0);
        d->spedLeft->setValue(-4); // negative margins read as 0
        QCOMPARE(d->spedLeft->value(), 0);
        QCOMPARE(d->RectTracker->geometry(), trackerRect(d->VideoArea, {1, 242, 0, 328}));
        d->btnOk->click();
        QCOMPARE(job.CropRightInput, 328);
        QCOMPARE(job.CropRight, 310); // 328 x 320 / 338 = 310.5 -> 310
    }

    // Inputs stored in the record come back into the boxes; Reset clears them, Cancel leaves the
    // record as it was.
    void reopenResetAndCancel()
    {
        job.CropTopInput = 12;
        job.CropBottomInput = 8;
        job.CropLeftInput = 30;
        job.CropRightInput = 4;
        job.CropTop = 10;
        auto d = shown(fixture("av.mp4"));
        compareMargins(*d, {12, 8, 30, 4});
        QCOMPARE(d->RectTracker->geometry(), d->VideoArea.adjusted(30, 12, -4, -8));

        d->btnReset->click();
        compareMargins(*d, {});
        QCOMPARE(d->RectTracker->geometry(), d->VideoArea);
        d->btnCancel->click();
        QCOMPARE(d->result(), int(QDialog::Rejected));
        // CropTop keeps the 10 it had; Cancel stored nothing from this dialog.
        compareStored(job, {12, 8, 30, 4, 10, 0, 0, 0});

        // Margins from a larger preview area are cut down to fit this one.
        job.CropTopInput = 200;
        job.CropBottomInput = 200;
        job.CropLeftInput = 400;
        job.CropRightInput = 0;
        // Reassigning d builds the new dialog before the old one is destroyed.
        d = shown(fixture("av.mp4"));
        // Up 200 stays; down is cut to 253 − 200 − 10 = 43; left 400 is cut to 338 − 0 − 10 = 328.
        compareMargins(*d, {200, 43, 328, 0});
        QCOMPARE(d->RectTracker->geometry(), trackerRect(d->VideoArea, {200, 43, 328, 0}));
        QCOMPARE(d->RectTracker->size(), QSize(10, 10));
    }

    // opens tells whether the player still starts, shown by an enabled pause button.
    void withoutPictureStoresNoCrop_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("opens");
        QTest::newRow("missing file") << dir.filePath("nothing-here.mp4") << false;
        QTest::newRow("not media") << fixture("make-fixtures.sh") << false;
        QTest::newRow("audio only") << fixture("tone.wav") << true;
    }

    void withoutPictureStoresNoCrop()
    {
        QFETCH(QString, file);
        QFETCH(bool, opens);
        // Nonzero values beforehand prove that Ok writes zeros rather than leaving them.
        job.CropTopInput = job.CropBottomInput = job.CropLeftInput = job.CropRightInput = 6;
        job.CropTop = job.CropBottom = job.CropLeft = job.CropRight = 8;
        auto d = shown(file);
        QVERIFY(d->VideoArea.isEmpty());
        QVERIFY(!d->RectTracker->isVisible());
        QVERIFY(!d->spedUp->isEnabled());
        compareMargins(*d, {});
        QCOMPARE(d->imgbtnPlay->isEnabled(), false);
        QCOMPARE(d->imgbtnpause->isEnabled(), opens);
        d->btnOk->click();
        compareStored(job, {0, 0, 0, 0, 0, 0, 0, 0});
    }

    // The stored crop is drawn as a two-pixel outline on the 320x240 frame.
    void previewShowsStoredCropDespiteBrokenOverlay()
    {
        job.CropLeft = 40;
        job.CropTop = 30;
        job.CropRight = 20;
        job.CropBottom = 10;
        // An overlay that cannot be read: the frames still come, as decoded, outlined.
        job.WatermarkImage = dir.filePath("gone.bmp");
        auto d = shown(fixture("av.mp4"));
        QTRY_VERIFY(!d->displayCopy().isNull());
        const QImage frame = d->displayCopy();
        QCOMPARE(frame.size(), QSize(320, 240));
        const QColor green(0, 128, 0);
        // Expected outline columns are 40, 41 and 298, 299 (320 − 20 − 1 = 299); rows are 30, 31
        // and 228, 229 (240 − 10 − 1 = 229).
        for (QPoint p : {QPoint(40, 120), QPoint(41, 120), QPoint(299, 120), QPoint(298, 120),
                         QPoint(160, 30), QPoint(160, 31), QPoint(160, 229), QPoint(160, 228)})
            QVERIFY2(frame.pixelColor(p) == green, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        // Pixels just outside the outline and one inside it at column 42 must not be outline
        // green.
        for (QPoint p : {QPoint(39, 120), QPoint(42, 120), QPoint(300, 120), QPoint(160, 29),
                         QPoint(160, 230)})
            QVERIFY(frame.pixelColor(p) != green);
    }

    // The dialog starts playing, so only pause is offered at first.
    void playPauseSeekAndEnd()
    {
        auto d = shown(fixture("av.mp4"));
        QVERIFY(!d->imgbtnPlay->isEnabled());
        QVERIFY(d->imgbtnpause->isEnabled());
        // The seek slider's range equals its width in pixels.
        QCOMPARE(d->trcPreview->maximum(), d->trcPreview->width());

        d->imgbtnpause->click();
        QVERIFY(d->imgbtnPlay->isEnabled());
        QVERIFY(!d->imgbtnpause->isEnabled());
        // While paused a seek still reports its position.
        QTRY_COMPARE(d->lblPTS->text(), QString("0:00:00"));
        // Half the range is one second into the two-second clip.
        d->trcPreview->setValue(d->trcPreview->maximum() / 2); // 1 s of 2 s
        QTRY_COMPARE(d->lblPTS->text(), QString("0:00:01"));

        // Played to the end: back at the start, paused, Play offered again.
        d->imgbtnPlay->click();
        QVERIFY(d->imgbtnpause->isEnabled());
        // Ten seconds allows the remainder of the clip to play out.
        QTRY_VERIFY_WITH_TIMEOUT(d->imgbtnPlay->isEnabled() && !d->imgbtnpause->isEnabled(), 10000);
        QTRY_VERIFY(d->PreviewPaused && !d->PreviewStopped);
        QTRY_COMPARE(d->lblPTS->text(), QString("0:00:00"));
        d->imgbtnPlay->click();
        QVERIFY(!d->imgbtnPlay->isEnabled());
        QVERIFY(!d->PreviewPaused);
        d->btnCancel->click();
        // Cancel leaves no display copy behind.
        QVERIFY(d->displayCopy().isNull());
    }
};

// A QApplication is needed for widgets; qExec runs each private slot in turn, with initTestCase
// first and init before each.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CropDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "crop_dialog_test.moc"
