#include "application.h"
#include "frm_cover.h"
#include "frm_main.h"
#include "message_box_prompts.h"
#include "platform/paths.h"

int main(int argc, char** argv)
{
    zelvo::TApplication app(argc, argv);
    zelvo::applyPathOverrides(app.arguments());
    zelvo::MessageBoxPrompts messageBoxes;
    zelvo::setPromptService(&messageBoxes);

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
