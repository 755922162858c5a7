/*
 * Builds a fixed-size modal About dialog whose name and link labels are filled at every showing
 * from the strings given to the constructor. Link clicks and the Ok button are wired in the
 * constructor.
 */
#include "frm_about.h"

#include "platform/shell_service.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvo {

TfrmAbout::TfrmAbout(QString programName, QString versionText, QString webSiteUrl,
                     QWidget* parent)
    : QDialog(parent), programName_(std::move(programName)),
      versionText_(std::move(versionText)), webSiteUrl_(std::move(webSiteUrl))
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(360, 190);
    setModal(true);

    lblName = new QLabel(this);
    lblName->setObjectName(QStringLiteral("lblName"));
    lblName->setAlignment(Qt::AlignCenter);
    QFont f = lblName->font();
    f.setBold(true);
    // The name is bold and a fifth larger than the label's default font.
    f.setPointSizeF(f.pointSizeF() * 1.2);
    lblName->setFont(f);

    lblWebSite = new QLabel(this);
    lblWebSite->setObjectName(QStringLiteral("lblWebSite"));
    lblWebSite->setAlignment(Qt::AlignCenter);
    lblWebSite->setTextFormat(Qt::RichText);
    lblWebSite->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                        Qt::LinksAccessibleByKeyboard);
    // Through the shell service, so the address goes where every other link goes.
    lblWebSite->setOpenExternalLinks(false);
    connect(lblWebSite, &QLabel::linkActivated, this,
            [](const QString& link) { shell().openAddress(link); });

    btn1 = new QPushButton(QStringLiteral("&Ok"), this);
    btn1->setObjectName(QStringLiteral("btn1"));
    btn1->setDefault(true);
    connect(btn1, &QPushButton::clicked, this, &TfrmAbout::btn1Click);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(lblName);
    layout->addSpacing(8);
    layout->addWidget(lblWebSite);
    layout->addStretch();
    layout->addWidget(btn1, 0, Qt::AlignHCenter);
}

void TfrmAbout::showEvent(QShowEvent* e)
{
    // The texts are set before the base class shows the dialog, so the first paint already has
    // them.
    FormShow();
    QDialog::showEvent(e);
}

void TfrmAbout::FormShow()
{
    // Name and version are joined with no separator added here.
    lblName->setText(programName_ + versionText_);
    // The escaped address is both the href and the shown text, so characters such as & or < cannot
    // break the markup.
    lblWebSite->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(webSiteUrl_.toHtmlEscaped()));
}

} // namespace zelvo
