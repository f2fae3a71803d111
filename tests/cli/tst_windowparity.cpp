// The window and velmora-send, given the same inputs, put the same bytes on the wire: the real
// window offscreen (its file commands through the real file chooser) and the real program, both
// sending to one gateway on 127.0.0.1 that records what it receives.
#include "checkbox.h"
#include "frmskelder.h"
#include "textbox.h"

#include "modalanswer.h"
#include "scriptedgateway.h"
#include "testfiles.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int waitMs = 20000;

struct Inputs {
    QString user = "demo";
    QString password = "pw";
    QByteArray numbersFile;   // none when empty
    QStringList typedNumbers; // each typed as one line of the numbers box, and given as one --to
    QString message;          // "\n" for a line break
    QByteArray messageFile;   // used instead of message when not empty
    QString sender = "Shop";
    bool tone = false;
    bool flash = false;
};

using testfiles::writeFile;

// Runs velmora-send with the password in its environment and no terminal input; false when it did not
// end in time. The gateway lives in this process: its events keep running meanwhile.
bool runSend(QProcess &tool, const QStringList &arguments, const QString &password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_PASSWORD", password);
    tool.setProcessEnvironment(env);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(VELMORA_SEND_PROGRAM), arguments);
    return QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, waitMs);
}

// Types the path into the chooser's name box and presses its Open button, as a user would.
void choose(QWidget *modal, const QString &path)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (!dialog) {
        modal->close();
        return;
    }
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QPushButton *open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (open && open->isEnabled())
        open->click();
    else
        dialog->reject(); // the test then fails on the request, not by hanging
}

} // namespace

Q_DECLARE_METATYPE(Inputs)

class TestWindowParity : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sendsSameRequestAsWindow_data();
    void sendsSameRequestAsWindow();
    void refusesCharactersOutsideCodePage_data();
    void refusesCharactersOutsideCodePage();

private:
    // Each case: a folder for the window's settings and files, and a gateway that accepts, named in
    // those settings.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedGateway> m_gateway;
};

void TestWindowParity::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_gateway = std::make_unique<ScriptedGateway>();
    m_gateway->setSuccess(5);
    QVERIFY(writeFile(m_dir->filePath("velmora.ini"),
                      "S:127.0.0.1\r\nP:" + QByteArray::number(m_gateway->port()) + "\r\nC:0\r\n"));
}

void TestWindowParity::cleanup()
{
    m_gateway.reset();
    m_dir.reset();
}

void TestWindowParity::sendsSameRequestAsWindow_data()
{
    QTest::addColumn<Inputs>("in");

    Inputs in;
    in.typedNumbers = QStringList{"07700 900001", "07700 900002"};
    in.message = "Fish & chips\nat 6|7 pm";
    in.sender = "Demo Shop";
    in.flash = true;
    QTest::newRow("flash message with &, | and a line break") << in;

    in = {};
    in.numbersFile = "07700 900003\r\nFred\r\n+44 7700 900004\r\n";
    in.typedNumbers = QStringList{"07700900005, 07700900006"};
    in.message = "Hi";
    QTest::newRow("number file, then a typed list with a comma") << in;

    in = {};
    in.typedNumbers = QStringList{"07700900001"};
    in.messageFile = "My Ringtone:d=4,o=5,b=250:8c,8d\r\n";
    in.tone = true;
    QTest::newRow("ringtone file, name cut") << in;

    in = {};
    in.user = "  de|mo ";
    in.password = " p|w&x ";
    in.typedNumbers = QStringList{"0711 222 333", "0744"};
    in.message = "a|b&c\n\nend\n";
    in.sender = " A&B ";
    QTest::newRow("blanks, bars and ampersands") << in;

    in = {};
    in.password = QString::fromUtf8("pässwörd");
    in.typedNumbers = QStringList{"+447700900001"};
    in.message = QString::fromUtf8("Café €5 “free” – Œuvre");
    in.sender = QString::fromUtf8("Zoë");
    QTest::newRow("code page characters beyond ASCII") << in;

    in = {};
    in.typedNumbers = QStringList{"07700900001"};
    in.messageFile = "one\ntwo\r\n\r\nthree";
    QTest::newRow("message file with a lone LF and a blank line") << in;

    in = {};
    in.typedNumbers = QStringList{"07700900001"};
    in.message = QString(80, 'x') + QString(80, '&');
    QTest::newRow("160 characters, half of them escaped") << in;
}

void TestWindowParity::sendsSameRequestAsWindow()
{
    QFETCH(Inputs, in);

    const QString numbersPath = m_dir->filePath("numbers.mob");
    const QString messagePath = m_dir->filePath("message.mes");
    QVERIFY(writeFile(numbersPath, in.numbersFile));
    QVERIFY(writeFile(messagePath, in.messageFile));

    // The window, filled as a user would: files through its own commands, then typing.
    frmSkelder window(m_dir->path());
    window.Form_Load();
    QString chosen;
    ModalAnswerer answers(QMessageBox::Ok, [&chosen](QWidget *modal) { choose(modal, chosen); });
    window.txtUserName->setText(in.user);
    window.txtPassword->setText(in.password);
    if (!in.numbersFile.isEmpty()) {
        chosen = numbersPath;
        window.mnuOpenTelephoneNumbers->trigger();
    }
    for (const QString &typed : std::as_const(in.typedNumbers))
        window.txtMobiles->setText(window.txtMobiles->text() + typed + "\r\n");
    if (!in.messageFile.isEmpty()) {
        chosen = messagePath;
        QTest::mouseClick(window.cmdLoadMessage, Qt::LeftButton);
    } else {
        window.txtMessage->setText(QString(in.message).replace("\n", "\r\n"));
    }
    window.txtSender->setText(in.sender);
    window.chkTone->setValue(in.tone ? 1 : 0);
    window.chkFlash->setValue(in.flash ? 1 : 0);
    QTest::mouseClick(window.cmdSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway->requests.size(), 1, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.cmdSend->isEnabled(), waitMs);

    // The program, given the same inputs as options.
    QStringList arguments = {"--server", "127.0.0.1", "--port",   QString::number(m_gateway->port()),
                             "--user",   in.user,     "--sender", in.sender};
    if (!in.numbersFile.isEmpty())
        arguments << "--numbers" << numbersPath;
    for (const QString &typed : std::as_const(in.typedNumbers))
        arguments << "--to" << typed;
    if (!in.messageFile.isEmpty())
        arguments << "--message-file" << messagePath;
    else
        arguments << "--message" << in.message;
    if (in.tone)
        arguments << "--ringtone";
    if (in.flash)
        arguments << "--flash";
    QProcess tool;
    QVERIFY(runSend(tool, arguments, in.password));
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(m_gateway->requests.size(), 2);
    QCOMPARE(m_gateway->requests.at(1), m_gateway->requests.at(0));
}

void TestWindowParity::refusesCharactersOutsideCodePage_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("title");
    const QString western = " Please use only the letters, digits and signs of the Western European alphabet.";
    QTest::newRow("Cyrillic password") << "demo" << QString::fromUtf8("\u043F\u0430\u0440\u043E\u043B\u044C") << "Hi"
                                       << "Your Password holds a character that cannot be sent to the gateway."
            + western << "Velmora Messenger";
    QTest::newRow("Polish user name") << QString::fromUtf8("\u0141ukasz") << "pw"
                                      << "Hi"
                                      << QString::fromUtf8("Your User Name holds \"\u0141\", a character that cannot "
                                                           "be sent to the gateway.")
            + western << "Velmora";
    QTest::newRow("Greek letter in the message")
        << "demo"
        << "pw" << QString::fromUtf8("\u03A9mega sale today")
        << QString::fromUtf8("Your Message holds \"\u03A9\", a character that cannot be sent to the gateway.") + western
        << "Velmora";
}

// Both refuse before anything is sent, with the same words; velmora-send's --dry-run as well.
void TestWindowParity::refusesCharactersOutsideCodePage()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, said);
    QFETCH(QString, title);

    frmSkelder window(m_dir->path());
    window.Form_Load();
    ModalAnswerer answers;
    window.txtUserName->setText(user);
    window.txtPassword->setText(password);
    window.txtMobiles->setText("07700900001\r\n");
    window.txtMessage->setText(message);
    window.txtSender->setText("Shop");
    QTest::mouseClick(window.cmdSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answers.boxes.size(), 1, waitMs);
    QCOMPARE(answers.boxes.at(0).text, said);
    QCOMPARE(answers.boxes.at(0).title, title);
    QVERIFY(window.cmdSend->isEnabled());
    QCOMPARE(window.txtMessage->text(), message);

    const QStringList arguments = {"--server",  "127.0.0.1", "--port",   QString::number(m_gateway->port()),
                                   "--user",    user,        "--to",     "07700900001",
                                   "--message", message,     "--sender", "Shop"};
    for (const QStringList &extra : {QStringList{}, QStringList{"--dry-run"}}) {
        QProcess tool;
        QVERIFY(runSend(tool, arguments + extra, password));
        QCOMPARE(tool.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(tool.readAllStandardError()), said + "\n");
        QCOMPARE(tool.readAllStandardOutput(), QByteArray());
    }
    QCOMPARE(m_gateway->connections, 0);
}

QTEST_MAIN(TestWindowParity)
#include "tst_windowparity.moc"
