// The watermark dialog against a job record: what showing fills in, what "&Ok" stores and
// "&Cancel" does not, the pages' reactions, and the live preview on a real clip (the
// picture shows the text as the controls stand; an unreadable overlay leaves it plain).
#include "dialogs/frm_water_mark.h"
#include "effects/apply_effects.h"
#include "jobs/lv_files_record.h"
#include "media/log/ff_logger.h"
#include "media/player/ff_player.h"
#include "media/player/widget/player_widget.h"
#include "platform/bitmap.h"
#include "platform/file_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <mutex>

using namespace zelvo;

namespace {

// Wraps one job pointer in a TJobSelection: the first function hands back that same pointer on
// every call, even when it is null, and the second receives a column and a text and drops them, so
// these tests read results from the record itself and never from a row.
TJobSelection selectionOf(TlvFilesRecord* job)
{
    return {[job] { return job; }, [](int, const QString&) {}};
}

// Every field the dialog may write.
void compareEffects(const TlvFilesRecord& got, const TlvFilesRecord& want)
{
    // The fields checked here are the watermark, position and colour-adjustment ones; SourceFile
    // and the crop fields are not compared. QCOMPARE returns from this helper at the first
    // mismatch and records the failure, so later fields go unchecked in that run.
    QCOMPARE(got.WatermarkText, want.WatermarkText);
    QCOMPARE(got.WatermarkFont.Name, want.WatermarkFont.Name);
    QCOMPARE(got.WatermarkFont.Size, want.WatermarkFont.Size);
    QCOMPARE(got.WatermarkFont.Color, want.WatermarkFont.Color);
    QCOMPARE(got.WatermarkFont.Bold, want.WatermarkFont.Bold);
    QCOMPARE(got.WatermarkFont.Italic, want.WatermarkFont.Italic);
    QCOMPARE(got.WatermarkFont.Underline, want.WatermarkFont.Underline);
    QCOMPARE(got.WatermarkFont.StrikeOut, want.WatermarkFont.StrikeOut);
    QCOMPARE(got.TextX, want.TextX);
    QCOMPARE(got.TextY, want.TextY);
    QCOMPARE(got.TextHorzPos, want.TextHorzPos);
    QCOMPARE(got.TextVertPos, want.TextVertPos);
    QCOMPARE(got.WatermarkImage, want.WatermarkImage);
    QCOMPARE(got.ImageX, want.ImageX);
    QCOMPARE(got.ImageY, want.ImageY);
    QCOMPARE(got.ImageHorzPos, want.ImageHorzPos);
    QCOMPARE(got.ImageVertPos, want.ImageVertPos);
    QCOMPARE(got.ImageAlpha, want.ImageAlpha);
    QCOMPARE(got.TransparentStyle, want.TransparentStyle);
    QCOMPARE(got.Brightness, want.Brightness);
    QCOMPARE(got.Contrast, want.Contrast);
    QCOMPARE(got.Saturation, want.Saturation);
    QCOMPARE(got.Exposure, want.Exposure);
    QCOMPARE(got.ProcessText, want.ProcessText);
    QCOMPARE(got.ProcessImage, want.ProcessImage);
}

// Bright pixels of the panel's last picture inside a rectangle given in frame pixels.
int brightPixels(const TPlayerWidget& panel, QSize frame, QRect area)
{
    // Converting to RGB32 gives every pixel() read the same format, whatever format the panel
    // stored.
    const QImage image = panel.LastImage().convertToFormat(QImage::Format_RGB32);
    const QRect placed = panel.LastRect();
    // Returning -1 rather than 0 when nothing has been shown keeps both checks honest: a caller
    // expecting 0 bright pixels fails, and so does one expecting more than 200.
    if (image.isNull() || placed.isEmpty() || frame.isEmpty())
        return -1;
    // These factors map frame pixels onto the panel's picture. For a 640-pixel-wide picture of a
    // 320-pixel frame, sx is 2, so an area starting at x 170 and 120 wide covers x 340 to 579.
    const double sx = double(image.width()) / frame.width();
    const double sy = double(image.height()) / frame.height();
    // The scaled corners and sizes are truncated, and intersecting with image.rect() keeps every
    // pixel() read inside the picture even when the area runs past its edge.
    const QRect r = QRect(int(area.left() * sx), int(area.top() * sy), int(area.width() * sx),
                          int(area.height() * sy))
                        .intersected(image.rect());
    int n = 0;
    // The loops use <= because QRect::bottom() and right() are the last row and column inside the
    // rectangle (top + height - 1).
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) > 180)
                ++n;
    return n;
}

} // namespace

// The temporary directory holds the generated clip. The log collects every message FFLogger
// reports while the tests run, so a test can look for a message the hook logged.
class WaterMarkDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The log callback can run on a thread other than the test's. It appends under this mutex, and
    // logged() reads under it.
    std::mutex logMutex;
    QStringList log; // guarded by logMutex

    // blackClip is written once by initTestCase. missingClip is never created, so a job pointing
    // at it cannot be opened and gets no preview.
    QString blackClip() const { return dir.filePath(QStringLiteral("black.mp4")); }
    QString missingClip() const { return dir.filePath(QStringLiteral("missing.mp4")); }

    // Matches when any captured line contains the text as a substring, so a caller can give only
    // the fixed start of a message.
    bool logged(const QString& text)
    {
        std::lock_guard l(logMutex);
        for (const QString& line : log)
            if (line.contains(text))
                return true;
        return false;
    }

    // Shows the dialog without waiting for it to be exposed. The unique_ptr destroys the dialog
    // when the test ends, or as soon as the pointer is assigned a new one.
    static std::unique_ptr<TfrmWaterMark> shown(TlvFilesRecord* job)
    {
        auto d = std::make_unique<TfrmWaterMark>(selectionOf(job));
        d->show();
        return d;
    }

    // A job on the black clip whose preview has drawn at least one frame.
    static bool waitForFrames(TfrmWaterMark& d)
    {
        // qWaitFor keeps processing events while it polls, for up to 10 s. It succeeds once the
        // dialog reports the clip's 320x240 frame and the panel holds a picture, meaning at least
        // one frame went through the hook.
        return QTest::qWaitFor([&] {
            return d.FrameSize() == QSize(320, 240) && !d.imgPreview->LastImage().isNull();
        }, 10000);
    }

    static void pickColor(QComboBox* box, const QColor& color)
    {
        // findData gives -1 for a colour that no item carries, and setCurrentIndex(-1) then leaves
        // the combo with no current item.
        box->setCurrentIndex(box->findData(color));
    }

    // The family fontconfig gives for "sans-serif", asked of fontconfig itself.
    static QString systemSansFamily()
    {
        // fc-match prints only the first family name of the match for "sans-serif". On a timeout
        // or failure the empty result cannot equal a real family, so the comparisons that use it
        // fail.
        QProcess fc;
        fc.start("fc-match", {"-f", "%{family[0]}", "sans-serif"});
        if (!fc.waitForFinished(10000) || fc.exitCode() != 0)
            return QString();
        return QString::fromUtf8(fc.readAllStandardOutput()).trimmed();
    }

    // The ground of the text box: a pixel right of its text, inside the frame.
    static QColor textBoxGround(QLineEdit* box)
    {
        // grab() renders the box as shown. The sampled pixel, 8 from the right edge at half
        // height, lies past a short text such as "Hi", so it shows the ground.
        const QImage image = box->grab().toImage();
        return image.pixelColor(image.width() - 8, image.height() / 2);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QProcess gen;
        // Builds a 10 s, 320x240, 25 fps black clip. The size matches what waitForFrames expects
        // and brightPixels measures against.
        gen.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=black:s=320x240:r=25:d=10", "-c:v", "mpeg4", "-q:v", "2",
                             "-pix_fmt", "yuv420p", blackClip()});
        QVERIFY(gen.waitForFinished(60000) && gen.exitCode() == 0);
        // With delivery through the main thread switched off, the callback below may be called on
        // the thread that logs. It therefore takes logMutex.
        FFLogger().TriggerEventInMainThread = false;
        FFLogger().SetOnLog([this](const void*, std::uint32_t, TLogLevel, const QString& text) {
            std::lock_guard l(logMutex);
            log.append(text);
        });
    }

    // Unsets the callback so that nothing calls into this object after the test case is finished.
    void cleanupTestCase() { FFLogger().SetOnLog(nullptr); }

    void showFillsPositionsAndStyle_data()
    {
        // Each row stores six values and expects the five sliders and their boxes to show them
        // clamped to the slider ranges, with style 1 choosing the first radio button.
        QTest::addColumn<QList<int>>("stored");   // text h, v, image h, v, alpha, style
        QTest::addColumn<QList<int>>("sliders");  // the five sliders (and boxes)
        QTest::addColumn<bool>("style1");
        // Values already inside the ranges are shown unchanged.
        QTest::newRow("as stored") << QList<int>{37, 1, 99, 100, 255, 1}
                                   << QList<int>{37, 1, 99, 100, 255} << true;
        // Negative values show as 0, and style 2 selects the second button.
        QTest::newRow("zero and below") << QList<int>{0, -1, -50, 0, -3, 2}
                                        << QList<int>{0, 0, 0, 0, 0} << false;
        // Positions above 100 show as 100 and alpha 300 as 255. Style 0 also lands on the second
        // button.
        QTest::newRow("beyond the range") << QList<int>{150, 101, 200, 7, 300, 0}
                                          << QList<int>{100, 100, 100, 7, 255} << false;
    }

    void showFillsPositionsAndStyle()
    {
        QFETCH(QList<int>, stored);
        QFETCH(QList<int>, sliders);
        QFETCH(bool, style1);
        TlvFilesRecord job;
        // The missing clip keeps the player out of the test: only what showing fills in is
        // checked.
        job.SourceFile = missingClip();
        job.WatermarkImage = QStringLiteral("/nowhere/logo.bmp");
        job.TextHorzPos = stored[0];
        job.TextVertPos = stored[1];
        job.ImageHorzPos = stored[2];
        job.ImageVertPos = stored[3];
        job.ImageAlpha = stored[4];
        job.TransparentStyle = stored[5];
        // Brightness 300, contrast -40, saturation 0 and exposure -255 are expected back unchanged
        // on the sliders and spin edits, so they must lie inside those controls' ranges.
        job.Brightness = 300;
        job.Contrast = -40;
        job.Saturation = 0;
        job.Exposure = -255;
        job.ProcessImage = true;
        auto d = shown(&job);

        const QSlider* trc[] = {d->trcTextHoriz, d->trcTextVert, d->trcImageHoriz, d->trcImageVert,
                                d->trcImageAlpha};
        const QLineEdit* box[] = {d->edtTextHoriz, d->edtTextVert, d->edtImageHoriz,
                                  d->edtImageVert, d->edtImageAlpha};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(trc[i]->value(), sliders[i]);
            QCOMPARE(box[i]->text(), QString::number(sliders[i]));
        }
        QCOMPARE(d->rbTransparent1->isChecked(), style1);
        QCOMPARE(d->rbTransparent2->isChecked(), !style1);

        // 64 items from "7" to "70" is every whole size in between, since 70 - 7 + 1 = 64.
        QCOMPARE(d->suiFontSizeCmb->count(), 64);
        QCOMPARE(d->suiFontSizeCmb->itemText(0), QStringLiteral("7"));
        QCOMPARE(d->suiFontSizeCmb->itemText(63), QStringLiteral("70"));
        QCOMPARE(d->trcBrightness->value(), 300);
        QCOMPARE(d->spedtBrightness->value(), 300);
        QCOMPARE(d->spedtContrast->value(), -40);
        QCOMPARE(d->spedtSaturation->value(), 0);
        QCOMPARE(d->trcExposure->value(), -255);
        QVERIFY(!d->chkProcessText->isChecked());
        QVERIFY(d->chkProcessImage->isChecked());
        QCOMPARE(d->edtAddImage->text(), job.WatermarkImage);
        // The alpha slider is enabled because an overlay path is stored, even though no file
        // exists at that path.
        QVERIFY(d->trcImageAlpha->isEnabled());
        // No text: the text sliders wait for one; a new text starts in the desktop's
        // sans-serif face (as fontconfig names it) at 12 points, in black.
        QVERIFY(!d->trcTextHoriz->isEnabled());
        QCOMPARE(d->suiFontSizeCmb->currentText(), QStringLiteral("12"));
        QCOMPARE(d->suiFontCmb->currentFont().family(), systemSansFamily());
        QCOMPARE(d->suiColorBoxcmb->currentData().value<QColor>(), QColor(Qt::black));
        // The file cannot be opened: no preview, the dialog stays usable.
        QVERIFY(!d->FFPlayer()->Playing());
        QVERIFY(!d->spdBtnPlay->isEnabled() && !d->spdBtnPause->isEnabled());
    }

    void showFillsTextFontAndTitle()
    {
        // Uses a family the platform surely has, so the font combo can select it exactly.
        const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        TlvFilesRecord job;
        // The path is 8 + 60 + 9 = 77 characters. The title keeps its first 50 and appends "..."
        // and the part after the last dot.
        job.SourceFile = QStringLiteral("/videos/") + QString(60, QLatin1Char('a')) +
                         QStringLiteral(".clip.avi");
        job.WatermarkText = QStringLiteral("Holiday");
        // The fields run name, size, colour, then bold, italic, underline and strikeout. That is
        // why bold and underline come out checked below, and italic and strikeout do not.
        job.WatermarkFont = {family, 24, QColor(255, 0, 0), true, false, true, false};
        auto d = shown(&job);

        QCOMPARE(d->windowTitle(), QStringLiteral("Water Mark  ") + job.SourceFile.left(50) +
                                       QStringLiteral("...avi  "));
        QCOMPARE(d->edtFont->text(), job.WatermarkText);
        QCOMPARE(d->suiFontCmb->currentFont().family(), family);
        QCOMPARE(d->suiFontSizeCmb->currentText(), QStringLiteral("24"));
        // Pure red is one of the colour list's named items.
        QCOMPARE(d->suiColorBoxcmb->currentText(), QStringLiteral("Red"));
        QCOMPARE(d->edtFont->font().pointSize(), 24);
        QVERIFY(d->edtFont->font().bold() && d->edtFont->font().underline());
        QVERIFY(!d->edtFont->font().italic() && !d->edtFont->font().strikeOut());
        QCOMPARE(d->edtFont->palette().color(QPalette::Text), QColor(255, 0, 0));
        QVERIFY(d->suiChkBold->isChecked() && d->suiChkUnderline->isChecked());
        QVERIFY(!d->suiChkItalic->isChecked() && !d->suiChkStrikeOut->isChecked());

        // Emptying the text disables both text sliders; typing enables them again and the
        // text takes the lists' font.
        d->edtFont->clear();
        QVERIFY(!d->trcTextHoriz->isEnabled() && !d->trcTextVert->isEnabled());
        // With the text box empty, a new size is not copied into its font, which stays at the
        // stored 24.
        d->suiFontSizeCmb->setCurrentText(QStringLiteral("40")); // no text: not copied
        QCOMPARE(d->edtFont->font().pointSize(), 24);
        // Typing the first character copies the lists' current font, so the size becomes 40.
        QTest::keyClicks(d->edtFont, QStringLiteral("x"));
        QVERIFY(d->trcTextHoriz->isEnabled() && d->trcTextVert->isEnabled());
        QCOMPARE(d->edtFont->font().pointSize(), 40);

        // A short path is shown whole; a colour outside the list is kept, not lost.
        TlvFilesRecord other;
        // At 55 characters this path is shown whole, while the 77-character one above was cut to
        // 50.
        other.SourceFile = QStringLiteral("/v/") + QString(48, QLatin1Char('b')) + ".mp4"; // 55
        other.WatermarkText = QStringLiteral("t");
        other.WatermarkFont.Color = QColor(10, 20, 30);
        // Assigning d destroys the first dialog before this one is used.
        d = shown(&other);
        QCOMPARE(d->windowTitle(), QStringLiteral("Water Mark  ") + other.SourceFile);
        // A colour with no item in the list is still held as the current data, and "Ok" writes it
        // back unchanged.
        QCOMPARE(d->suiColorBoxcmb->currentData().value<QColor>(), QColor(10, 20, 30));
        QTest::mouseClick(d->btnOk, Qt::LeftButton);
        QCOMPARE(other.WatermarkFont.Color, QColor(10, 20, 30));
    }

    // Positions are trunc(side x percent / 100) of the preview's picture, for the sliders
    // as they stand when "&Ok" is pressed (here moved while paused, when no frame is drawn).
    void okStoresEveryField()
    {
        // The queued answer is what the Browse click receives. Each open request is recorded with
        // its filter, so the test can check that only bitmaps were asked for.
        ScopedRecordingFileDialogs files;
        const QString logo = dir.filePath(QStringLiteral("logo.bmp"));
        files.service.openAnswers.append(QStringList{logo});

        TlvFilesRecord job;
        job.SourceFile = blackClip();
        auto d = shown(&job);
        QVERIFY(waitForFrames(*d));
        // Pausing first means the slider moves below happen while no frame is drawn. The positions
        // must then come from the picture size measured before the pause.
        QTest::mouseClick(d->spdBtnPause, Qt::LeftButton);
        QTRY_VERIFY(d->FFPlayer()->Paused());

        QTest::keyClicks(d->edtFont, QStringLiteral("Mark"));
        d->suiFontSizeCmb->setCurrentText(QStringLiteral("30"));
        pickColor(d->suiColorBoxcmb, QColor(255, 255, 0));
        d->suiChkBold->setChecked(true);
        d->suiChkStrikeOut->setChecked(true);
        d->trcTextHoriz->setValue(33); // 320 x 33 / 100 = 105.6
        d->trcTextVert->setValue(57);  // 240 x 57 / 100 = 136.8
        QTest::mouseClick(d->btnBrows, Qt::LeftButton);
        QCOMPARE(files.service.openRequests.size(), 1);
        QCOMPARE(files.service.openRequests[0].filter, QStringLiteral("Bitmap files (*.bmp)|*.bmp"));
        // 320 x 99 / 100 = 316.8 and 240 x 1 / 100 = 2.4, which become the ImageX 316 and ImageY 2
        // expected below.
        d->trcImageHoriz->setValue(99);
        d->trcImageVert->setValue(1);
        d->trcImageAlpha->setValue(200);
        d->rbTransparent2->setChecked(true);
        // The expected brightness of 300 is 45 steps on from the value the spin edit shows for a
        // new job.
        d->spedtBrightness->stepBy(45);
        d->trcContrast->setValue(-20);
        d->spedtSaturation->setValue(100);
        d->trcExposure->setValue(50);
        d->chkProcessText->setChecked(true);

        // Starting from a copy of the job keeps every field the dialog must not touch equal in
        // both records.
        TlvFilesRecord want = job;
        want.WatermarkText = QStringLiteral("Mark");
        // In order: bold and strikeout on, italic and underline off, matching the two checkboxes
        // set above.
        want.WatermarkFont = {d->suiFontCmb->currentFont().family(), 30, QColor(255, 255, 0), true,
                              false, false, true};
        want.TextX = 105;
        want.TextY = 136;
        want.TextHorzPos = 33;
        want.TextVertPos = 57;
        want.WatermarkImage = logo;
        want.ImageX = 316;
        want.ImageY = 2;
        want.ImageHorzPos = 99;
        want.ImageVertPos = 1;
        want.ImageAlpha = 200;
        want.TransparentStyle = 2;
        want.Brightness = 300;
        want.Contrast = -20;
        want.Saturation = 100;
        want.Exposure = 50;
        want.ProcessText = true;

        QTest::mouseClick(d->btnOk, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // "Ok" must also stop the preview, not only write the record.
        QVERIFY(!d->FFPlayer()->Playing());
        compareEffects(job, want);
    }

    // Without a preview the picture size is unknown: an unmoved slider keeps the stored
    // pixel position, a moved one cannot be measured and starts at the corner.
    void okWithoutPreviewKeepsUnmovedPositions()
    {
        TlvFilesRecord job;
        job.SourceFile = missingClip();
        job.WatermarkText = QStringLiteral("t");
        job.TextHorzPos = 50;
        job.TextX = 160;
        job.TextVertPos = 50;
        job.TextY = 120;
        job.ImageHorzPos = 10;
        job.ImageX = 32;
        auto d = shown(&job);
        // Only the vertical text slider moves. With no frame size known, it gives TextY 0, while
        // the unmoved horizontal and image sliders keep their stored pixels 160 and 32.
        d->trcTextVert->setValue(60);
        QTest::mouseClick(d->btnOk, Qt::LeftButton);
        QCOMPARE(job.TextX, 160);
        QCOMPARE(job.TextY, 0);
        QCOMPARE(job.TextVertPos, 60);
        QCOMPARE(job.ImageX, 32);
    }

    void cancelWritesNothing()
    {
        TlvFilesRecord job;
        job.SourceFile = blackClip();
        job.WatermarkText = QStringLiteral("keep");
        job.TextHorzPos = 20;
        job.TextX = 64;
        job.WatermarkImage = QStringLiteral("/keep/logo.bmp");
        job.Brightness = 200;
        // The snapshot is taken before the dialog exists, so anything that Cancel lets through
        // shows up as a difference.
        const TlvFilesRecord before = job;
        auto d = shown(&job);
        QVERIFY(waitForFrames(*d));
        // Each of these steps would change fields if accepted: clearing text and image, resetting
        // the adjustments, moving a slider, and changing style and processing.
        QTest::mouseClick(d->btnClearText, Qt::LeftButton);
        QTest::mouseClick(d->btnClearImage, Qt::LeftButton);
        QTest::mouseClick(d->btnReset, Qt::LeftButton);
        d->trcTextHoriz->setValue(90);
        d->rbTransparent2->setChecked(true);
        d->chkProcessImage->setChecked(true);
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->FFPlayer()->Playing());
        compareEffects(job, before);
    }

    // A new text is typed in the desktop's face at 12 points and stays readable in every
    // colour; Enter in the read-only number boxes does not close the dialog.
    void newTextIsReadableAndEnterStaysInBoxes()
    {
        TlvFilesRecord job;
        job.SourceFile = missingClip();
        auto d = shown(&job);
        QTest::keyClicks(d->edtFont, QStringLiteral("Hi"));
        QCOMPARE(d->edtFont->font().pointSize(), 12);
        QCOMPARE(QFontInfo(d->edtFont->font()).family(), systemSansFamily());

        // White and yellow text would vanish on a white ground and black on a black one. The
        // ground must differ from each colour by more than 100 grey levels out of 255.
        const QColor colours[] = {Qt::white, Qt::yellow, Qt::black, QColor(0, 0, 128)};
        for (const QColor& colour : colours) {
            pickColor(d->suiColorBoxcmb, colour);
            const QColor ground = textBoxGround(d->edtFont);
            QVERIFY2(std::abs(qGray(ground.rgb()) - qGray(colour.rgb())) > 100,
                     qPrintable(colour.name() + " on " + ground.name()));
        }

        // Includes the spin box's inner line edit, found with findChild. Both the main Return key
        // and the keypad Enter are tried on each box.
        for (QLineEdit* box : {d->edtTextHoriz, d->edtImageAlpha, d->edtAddImage,
                               d->spedtContrast->findChild<QLineEdit*>()}) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClick(box, Qt::Key_Enter);
            QVERIFY2(d->isVisible(), qPrintable(box->objectName()));
        }
        // Still empty because the dialog was never accepted.
        QCOMPARE(job.WatermarkText, QString()); // nothing stored
    }

    void pageReactions()
    {
        // With no queued answer the picker reports a cancel, and the stored path must stay as it
        // was.
        ScopedRecordingFileDialogs files; // no answer: the picker is cancelled
        TlvFilesRecord job;
        job.SourceFile = missingClip();
        job.WatermarkText = QStringLiteral("t");
        job.WatermarkImage = QStringLiteral("/a/logo.bmp");
        job.TextHorzPos = 40;
        job.TextVertPos = 30;
        job.ImageHorzPos = 70;
        job.ImageVertPos = 80;
        job.ImageAlpha = 10;
        auto d = shown(&job);

        QTest::mouseClick(d->btnBrows, Qt::LeftButton);
        QCOMPARE(d->edtAddImage->text(), job.WatermarkImage);

        // "Clear Image" resets alpha to 125, not to a new job's 168.
        QTest::mouseClick(d->btnClearImage, Qt::LeftButton);
        QVERIFY(d->edtAddImage->text().isEmpty());
        QCOMPARE(d->trcImageAlpha->value(), 125);
        QCOMPARE(d->edtImageAlpha->text(), QStringLiteral("125"));
        QCOMPARE(d->edtImageHoriz->text(), QStringLiteral("0"));
        QCOMPARE(d->trcImageVert->value(), 0);
        QVERIFY(!d->trcImageHoriz->isEnabled() && !d->trcImageAlpha->isEnabled());

        QTest::mouseClick(d->btnClearText, Qt::LeftButton);
        QVERIFY(d->edtFont->text().isEmpty());
        QCOMPARE(d->edtTextHoriz->text(), QStringLiteral("0"));
        QCOMPARE(d->trcTextVert->value(), 0);

        // Slider and spin edit follow each other; "Reset" gives the neutral values.
        d->trcSaturation->setValue(400);
        QCOMPARE(d->spedtSaturation->value(), 400);
        // Three steps down from the exposure shown, 0, give -3, and the slider follows the spin
        // edit.
        d->spedtExposure->stepBy(-3);
        QCOMPARE(d->trcExposure->value(), -3);
        d->chkProcessText->setChecked(true);
        QTest::mouseClick(d->btnReset, Qt::LeftButton);
        // Brightness and saturation return to 255, and contrast and exposure to 0.
        const int neutral[] = {255, 0, 255, 0};
        const QSpinBox* spins[] = {d->spedtBrightness, d->spedtContrast, d->spedtSaturation,
                                   d->spedtExposure};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(spins[i]->value(), neutral[i]);
        QCOMPARE(d->trcSaturation->value(), 255);
        QVERIFY(!d->chkProcessText->isChecked() && !d->chkProcessImage->isChecked());
        // Typing into the spin edits is off; the arrows still work.
        QTest::keyClicks(d->spedtContrast, QStringLiteral("7"));
        QCOMPARE(d->spedtContrast->value(), 0);
    }

    // The hook draws what the controls show, measured on the frame it gets (an odd size
    // shows the truncation), and outlines the job's crop last.
    void hookDrawsControlsOnItsFrame()
    {
        TlvFilesRecord job;
        job.SourceFile = missingClip();
        // Crop of 20, 10, 30 and 40 on a 333x201 frame puts the outline at x 20 and 303, and at y
        // 10 and 161.
        job.CropLeft = 20;
        job.CropTop = 10;
        job.CropRight = 30;
        job.CropBottom = 40;
        auto d = shown(&job);
        QTest::keyClicks(d->edtFont, QStringLiteral("Ab"));
        d->suiFontSizeCmb->setCurrentText(QStringLiteral("20"));
        pickColor(d->suiColorBoxcmb, QColor(255, 255, 255));
        d->trcTextHoriz->setValue(33);
        d->trcTextVert->setValue(50);
        d->trcBrightness->setValue(128);

        TBitmap bitmap(333, 201);
        bitmap.image.fill(QColor(90, 90, 90));
        // want gets the same grey ground. ApplyEffects then turns it into the reference picture
        // that the hook's output must match inside the outline.
        QImage want = bitmap.image.copy();
        TEffectSettings s;
        s.WatermarkText = QStringLiteral("Ab");
        s.WatermarkFont = {d->suiFontCmb->currentFont().family(), 20, QColor(255, 255, 255)};
        // Truncation: 109.89 becomes 109 and 100.5 becomes 100. The odd frame size makes sure the
        // hook measures this frame rather than one it saw before.
        s.TextX = 109; // 333 x 33 / 100 = 109.89
        s.TextY = 100; // 201 x 50 / 100 = 100.5
        s.Brightness = 128;
        ApplyEffects(want, s);
        {
            // The hook is called with the bitmap's canvas lock held.
            std::lock_guard canvas(bitmap.canvasLock);
            d->FFPlayerHook(nullptr, &bitmap, 0);
        }
        QCOMPARE(d->FrameSize(), QSize(333, 201));
        const QImage& got = bitmap.image;
        // Inside the outline everything is the effects' picture...
        const QRect inner(24, 14, 333 - 30 - 24 - 4, 201 - 40 - 14 - 4);
        int differing = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x)
                differing += got.pixel(x, y) != want.pixel(x, y);
        QCOMPARE(differing, 0);
        // A 31 x 30 block starting at the slider position (109, 100) must hold more than 20
        // near-white pixels from "Ab".
        int white = 0; // the text is there, where the sliders put it
        for (int y = 100; y < 130; ++y)
            for (int x = 109; x < 140; ++x)
                white += qGray(got.pixel(x, y)) > 200;
        QVERIFY(white > 20);
        // A pixel just left of the text matches the untouched effects ground, so the text is not
        // drawn any further left than its position.
        QCOMPARE(qGray(got.pixel(105, 110)), qGray(want.pixel(30, 30)));
        // ...and the outline is green, drawn over the darkened picture.
        QCOMPARE(got.pixelColor(21, 100), QColor(0, 128, 0));
        QCOMPARE(got.pixelColor(150, 11), QColor(0, 128, 0));
        QCOMPARE(got.pixelColor(10, 100), want.pixelColor(10, 100));
    }

    void previewShowsTextAsControlsStand()
    {
        TlvFilesRecord job;
        job.SourceFile = blackClip();
        auto d = shown(&job);
        QVERIFY(waitForFrames(*d));
        const QSize frame(320, 240);
        // The two areas sit side by side at the same height, so moving only the horizontal slider
        // moves the text from one to the other.
        const QRect right(170, 130, 120, 60), left(20, 130, 120, 60);
        QCOMPARE(brightPixels(*d->imgPreview, frame, right), 0);

        QTest::keyClicks(d->edtFont, QStringLiteral("MMM"));
        d->suiFontSizeCmb->setCurrentText(QStringLiteral("30"));
        pickColor(d->suiColorBoxcmb, QColor(255, 255, 255));
        d->suiChkBold->setChecked(true);
        // 320 x 55 / 100 = 176 and 240 x 56 / 100 = 134.4, so the text starts inside the right
        // area, which begins at (170, 130).
        d->trcTextHoriz->setValue(55); // x 176
        d->trcTextVert->setValue(56);  // y 134
        // Frames arrive from the player, so the test retries for up to 8 s until a decorated one
        // reaches the panel.
        QTRY_VERIFY_WITH_TIMEOUT(brightPixels(*d->imgPreview, frame, right) > 200, 8000);
        QCOMPARE(brightPixels(*d->imgPreview, frame, left), 0);

        // 320 x 8 / 100 = 25.6 gives x 25, inside the left area. Both areas must update in the
        // same frame.
        d->trcTextHoriz->setValue(8); // x 25
        QTRY_VERIFY_WITH_TIMEOUT(brightPixels(*d->imgPreview, frame, left) > 200 &&
                                     brightPixels(*d->imgPreview, frame, right) == 0,
                                 8000);
    }

    // At the end the preview rewinds and waits paused; letting go of the slider seeks to
    // its share of the duration; "play" runs again.
    void endRewindsAndSliderSeeks()
    {
        TlvFilesRecord job;
        job.SourceFile = QStringLiteral(ZELVO_TEST_DATA_DIR "/av.mp4");
        auto d = shown(&job);
        QVERIFY(d->FFPlayer()->Playing());
        QCOMPARE(d->lblLength->text(), QStringLiteral("Duration:    00:00:02.000"));
        QVERIFY(!d->spdBtnPlay->isEnabled() && d->spdBtnPause->isEnabled());
        QVERIFY(d->trcPreview->isEnabled());
        // The seek bar has one point per pixel of its width.
        QCOMPARE(d->trcPreview->maximum(), d->trcPreview->width());

        // The file lasts 2 s, so within 10 s the preview must reach its end. It then enables Play
        // and disables Pause and the seek bar.
        QTRY_VERIFY_WITH_TIMEOUT(d->spdBtnPlay->isEnabled(), 10000);
        QVERIFY(!d->spdBtnPause->isEnabled() && !d->trcPreview->isEnabled());
        QTRY_VERIFY(d->FFPlayer()->Paused());

        // Rewound: playing again starts from the beginning.
        QTest::mouseClick(d->spdBtnPlay, Qt::LeftButton);
        QVERIFY(d->spdBtnPause->isEnabled() && d->trcPreview->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(d->lblPTS->text().startsWith(QStringLiteral("Time:    00:00:00.")),
                                 8000);
        QTest::mouseClick(d->spdBtnPause, Qt::LeftButton);
        QTRY_VERIFY(d->FFPlayer()->Paused());
        // Three quarters of the bar is 1.5 s of the 2 s file. The release sends the seek for the
        // value set just before, and the 400 to 600 ms range allows for frame steps.
        d->trcPreview->setValue(d->trcPreview->maximum() * 3 / 4);
        QTest::mouseRelease(d->trcPreview, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(d->lblPTS->text().startsWith(QStringLiteral("Time:    00:00:01.")),
                                 8000);
        const int ms = d->lblPTS->text().right(3).toInt();
        QVERIFY2(ms >= 400 && ms <= 600, qPrintable(d->lblPTS->text()));

        // The keyboard seeks too.
        d->trcPreview->setFocus();
        // Home takes the bar to 0, which must seek back to the start.
        QTest::keyClick(d->trcPreview, Qt::Key_Home);
        QTRY_VERIFY_WITH_TIMEOUT(d->lblPTS->text().startsWith(QStringLiteral("Time:    00:00:00.")),
                                 8000);
    }

    // An overlay that cannot be read fails the hook for every frame: the error is logged,
    // the picture stays plain (not even the text), and the dialog carries on.
    void unreadableImageLeavesPicturePlain()
    {
        const QString broken = dir.filePath(QStringLiteral("broken.bmp"));
        {
            QFile f(broken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file starts like a bitmap but cannot be read as one. Loading the overlay
            // therefore fails on every frame.
            f.write("BM this is not a bitmap");
        }
        TlvFilesRecord job;
        job.SourceFile = blackClip();
        job.WatermarkText = QStringLiteral("MMM");
        job.WatermarkFont = {QString(), 30, QColor(255, 255, 255), true};
        // Ten percent of 320x240 places the text at (32, 24), the corner of the area measured
        // below.
        job.TextHorzPos = 10;
        job.TextVertPos = 10;
        job.WatermarkImage = broken;
        auto d = shown(&job);
        const QRect text(32, 24, 100, 30);
        QVERIFY(waitForFrames(*d));
        // The hook's failure is reported through FFLogger, which is caught by the callback set in
        // initTestCase.
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Error occurs OnHook: ")), 8000);
        QCOMPARE(brightPixels(*d->imgPreview, QSize(320, 240), text), 0);
        // A failing hook leaves the picture without text but does not stop playback.
        QVERIFY(d->FFPlayer()->Playing());

        // Without the overlay the hook succeeds again, and the text appears in the same area.
        QTest::mouseClick(d->btnClearImage, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(brightPixels(*d->imgPreview, QSize(320, 240), text) > 200, 8000);
    }
};

// QTEST_MAIN creates the application object and runs every private slot of the test class.
QTEST_MAIN(WaterMarkDialogTest)
#include "water_mark_dialog_test.moc"
