#pragma once

#include "platform/file_dialogs.h"

#include <memory>

namespace zelvo {

class TfmDirectory;

// The application's dialogs: Qt's open-file dialog and the folder picker, which is
// created on first use and kept.
class TQtFileDialogs : public FileDialogService {
public:
    TQtFileDialogs();
    ~TQtFileDialogs() override;

    QStringList openFiles(const OpenFilesRequest& request) override;
    QString pickFolder(const QString& current = QString()) override;

private:
    std::unique_ptr<TfmDirectory> picker_;
};

} // namespace zelvo
