#include "frmsettings.h"

#include "builder.h"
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
    txtServer->setFocus(Qt::OtherFocusReason);
}

void frmSettings::cmdOK_Click()
{
    // Stored as typed: a value that does not work shows at the next connection.
    m_main.setStrHost(txtServer->text());
    m_main.setStrPort(txtPort->text());
    m_main.WriteSettings();
    accept();
}

void frmSettings::cmdCancel_Click()
{
    reject();
}
