#include "application.h"
#include "command_line.h"
#include "frm_cover.h"
#include "frm_main.h"
#include "media/loader/ffmpeg_loader.h"
#include "message_box_prompts.h"
#include "platform/paths.h"
#include "quit_signals.h"
#include "update/update_check.h"

int main(int argc, char** argv)
{
    zelvo::QuietLibraryBanners();
    zelvo::TApplication app(argc, argv);
    // Ties the windows to the installed desktop entry (its icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("app.zelvo.VideoConverter"));
    // Before anything could start playing: SDL must find SIGINT and SIGTERM taken.
    zelvo::TQuitSignals quitSignals;
    const QStringList arguments = zelvo::applyPathOverrides(app.arguments());
    // --preview FILE: starts with FILE in the list, playing in the preview.
    const qsizetype previewAt = arguments.indexOf(QStringLiteral("--preview"));
    const QString preview = previewAt > 0 ? arguments.value(previewAt + 1) : QString();
    // Files named on the command line join the list as the Add command adds them.
    const QStringList files = zelvo::commandLineFiles(arguments.mid(1));
    zelvo::MessageBoxPrompts messageBoxes;
    zelvo::setPromptService(&messageBoxes);
    // ZELVO_FEED_URL points the update check elsewhere; set but empty, it stays offline.
    zelvo::TUpdateCheck::setDefaultFeedUrl(
        QUrl(qEnvironmentVariableIsSet("ZELVO_FEED_URL")
                 ? qEnvironmentVariable("ZELVO_FEED_URL")
                 : QString::fromLatin1(zelvo::TUpdateCheck::kFeedUrl)));

    zelvo::TfrmCover cover;
    cover.FormCreate(zelvo::dataFolder());
    cover.show();
    cover.repaint();
    app.processEvents();

    zelvo::setApplicationTitle(QStringLiteral("Zelvo Video Converter"));
    zelvo::TfrmMain frmMain;
    cover.setMainWindow(&frmMain);
    frmMain.show();
    cover.raise(); // stays over the main window until its timer closes it
    if (!files.isEmpty())
        frmMain.addFiles(files);
    if (!preview.isEmpty())
        frmMain.previewFile(preview);
    quitSignals.listen([&frmMain](int signal) {
        // Ends every event loop first, so that no question or notice holds the end.
        QCoreApplication::exit(128 + signal);
        frmMain.closeDown();
    });
    const int rc = app.exec();
    quitSignals.listen(nullptr);
    zelvo::setPromptService(nullptr);
    return rc;
}
