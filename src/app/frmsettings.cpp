#include "frmsettings.h"

#include "builder.h"
#include "checkbox.h"
#include "frmskelder.h"

#include <QLineEdit>
#include <QPushButton>

frmSettings::frmSettings(frmSkelder &main)
    : QDialog(&main,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , m_main(main)
{
    setObjectName(QStringLiteral("frmSettings"));
    const layout::Window &design = layout::settingsDialog();
    setWindowTitle(QString::fromLatin1(design.title));
    setWindowIcon(windowIconImage());
    setModal(true);
    setFixedSize(layout::pixels(design.clientWidth), layout::pixels(design.clientHeight));

    const QHash<QString, QWidget *> made = layout::build(design, this);
    txtServer = qobject_cast<QLineEdit *>(made.value(QStringLiteral("txtServer")));
    txtPort = qobject_cast<QLineEdit *>(made.value(QStringLiteral("txtPort")));
    chkTls = qobject_cast<CheckBox *>(made.value(QStringLiteral("chkTls")));
    cmdOK = qobject_cast<QPushButton *>(made.value(QStringLiteral("cmdOK")));
    cmdCancel = qobject_cast<QPushButton *>(made.value(QStringLiteral("cmdCancel")));
    // The boxes are drawn over the labels that reach under them.
    txtServer->raise();
    txtPort->raise();

    connect(cmdOK, &QPushButton::clicked, this, &frmSettings::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmSettings::cmdCancel_Click);
    Form_Load();
}

void frmSettings::Form_Load()
{
    txtServer->setText(m_main.strHost());
    txtPort->setText(m_main.strPort());
    chkTls->setValue(m_main.blnTls() ? 1 : 0);
    txtServer->setFocus(Qt::OtherFocusReason);
}

void frmSettings::cmdOK_Click()
{
    // Stored as typed: a value that does not work shows at the next connection.
    m_main.setStrHost(txtServer->text());
    m_main.setStrPort(txtPort->text());
    m_main.setBlnTls(chkTls->value() != 0);
    // Ok confirms the gateway anew: a certificate trusted by its fingerprint is forgotten, and the
    // next encrypted send shows the gateway's certificate and asks again. This is also how a user
    // trusts a gateway's renewed certificate.
    m_main.forgetTrustedCertificate();
    m_main.WriteSettings();
    accept();
}

void frmSettings::cmdCancel_Click()
{
    reject();
}
