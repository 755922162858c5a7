#include "application.h"
#include "frm_cover.h"
#include "frm_main.h"
#include "message_box_prompts.h"
#include "platform/paths.h"
#include "update/update_check.h"

int main(int argc, char** argv)
{
    zelvo::TApplication app(argc, argv);
    zelvo::applyPathOverrides(app.arguments());
    zelvo::MessageBoxPrompts messageBoxes;
    zelvo::setPromptService(&messageBoxes);
    // ZELVO_FEED_URL points the update check elsewhere; set but empty, it stays offline.
    zelvo::TUpdateCheck::setDefaultFeedUrl(
        QUrl(qEnvironmentVariableIsSet("ZELVO_FEED_URL")
                 ? qEnvironmentVariable("ZELVO_FEED_URL")
                 : QString::fromLatin1(zelvo::TUpdateCheck::kFeedUrl)));

    zelvo::TfrmCover cover;
    cover.FormCreate(zelvo::programFolder());
    cover.show();
    cover.repaint();
    app.processEvents();

    zelvo::setApplicationTitle(QStringLiteral("Zelvo Video Converter"));
    zelvo::TfrmMain frmMain;
    cover.setMainWindow(&frmMain);
    frmMain.show();
    cover.raise(); // stays over the main window until its timer closes it
    const int rc = app.exec();
    zelvo::setPromptService(nullptr);
    return rc;
}
