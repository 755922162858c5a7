#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace zelvo {

// The program's name and version, and its web site as a link.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    TfrmAbout(QString programName, QString versionText, QString webSiteUrl,
              QWidget* parent = nullptr);

    QLabel* lblName = nullptr;
    QLabel* lblWebSite = nullptr;
    QPushButton* btn1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void FormShow();
    void btn1Click() { accept(); }

    QString programName_;
    QString versionText_;
    QString webSiteUrl_;
};

} // namespace zelvo
