// The real window against a gateway that floods it with progress lines, measured at full size: a reply
// of SIZE ended by a success line, or lines without end for SECONDS. Every second it prints how much
// the gateway has sent, how long the event thread has been away, and the process's memory (resident
// and peak); the event thread's longest gap is measured with a tick every 10 ms. A watchdog ends the
// run at the deadline even when the window is stuck in a handler.
// "panel" measures what a status panel that already holds SIZE of progress lines costs, set once.
// "lines" sends COUNT short progress lines ("Progress N") and then a success line. "plain" before
// huge or lines reads the same bytes with a plain socket loop instead of the window, as the floor.
//
//   bench_memory [plain] huge SIZE [DEADLINE_S]   SIZE in bytes, or with K or M: 64K, 100M
//   bench_memory [plain] lines COUNT [DEADLINE_S]
//   bench_memory endless SECONDS [INTERVAL_MS]
//   bench_memory panel SIZE
// QT_QPA_PLATFORM=offscreen is used unless another platform is set.
#include "eventloopwatch.h"
#include "peakmemory.h"
#include "talkinggateway.h"

#include "checkbox.h"
#include "frmskelder.h"
#include "textbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

enum class Case { Huge, Lines, Endless, Panel };

// How often the event thread is looked at: a longest gap much above this is time it was away.
constexpr int tickMs = 10;

struct Run {
    Case kind = Case::Huge;
    bool plain = false;               // huge, lines: a plain socket loop reads the reply
    qint64 bytes = 100 * 1024 * 1024; // huge, panel
    qint64 lines = 1000000;           // lines
    int seconds = 60;                 // endless: how long the gateway talks
    int intervalMs = 5;               // endless: one line per interval
    int deadlineS = 300;              // the watchdog ends the run here
};

// "100M", "64K" or a number of bytes; 0 when it reads as none of these.
qint64 sizeInBytes(QByteArray text)
{
    qint64 unit = 1;
    if (text.endsWith('M') || text.endsWith('K')) {
        unit = text.endsWith('M') ? 1024 * 1024 : 1024;
        text.chop(1);
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok && number > 0 ? number * unit : 0;
}

bool parse(int argc, char **argv, Run &run)
{
    if (argc > 1 && QByteArray(argv[1]) == "plain") {
        run.plain = true;
        --argc;
        ++argv;
    }
    if (argc < 3)
        return false;
    const QByteArray kind = argv[1];
    const QByteArray value = argv[2];
    const QByteArray extra = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (kind == "endless") {
        run.kind = Case::Endless;
        run.seconds = value.toInt();
        if (!extra.isEmpty())
            run.intervalMs = extra.toInt();
        run.deadlineS = run.seconds + 120;
    } else if (kind == "lines") {
        run.kind = Case::Lines;
        run.lines = value.toLongLong();
        if (!extra.isEmpty())
            run.deadlineS = extra.toInt();
        return run.lines > 0 && run.deadlineS > 0;
    } else if (kind == "huge" || kind == "panel") {
        run.kind = kind == "huge" ? Case::Huge : Case::Panel;
        run.bytes = sizeInBytes(value);
        if (!extra.isEmpty())
            run.deadlineS = extra.toInt();
    } else {
        return false;
    }
    if (run.plain && run.kind != Case::Huge && run.kind != Case::Lines)
        return false;
    return run.seconds > 0 && run.bytes > 0 && run.intervalMs > 0 && run.deadlineS > 0;
}

TalkingGateway::Script scriptOf(const Run &run)
{
    TalkingGateway::Script script;
    script.progressBytes = run.kind == Case::Endless ? -1 : run.bytes;
    script.lineCount = run.kind == Case::Lines ? run.lines : -1;
    script.lineIntervalMs = run.kind == Case::Endless ? run.intervalMs : 0;
    return script;
}

// The floor: the same request and the same reply through a bare socket that reads until the gateway
// closes, counting lines and keeping nothing.
int readPlain(const Run &run)
{
    TalkingGateway gateway(scriptOf(run));
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, gateway.port());
    if (!socket.waitForConnected(10000))
        return 1;
    socket.write("user=demo&pass=pw&smsto=07700900001,07700900002&smsmsg=Hello&smsfrom=Shop|");
    qint64 bytes = 0;
    qint64 lines = 0;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            break;
        const QByteArray data = socket.readAll();
        bytes += data.size();
        lines += data.count('\r');
    }
    std::printf("plain    t=%6.1f s  read=%9.2f MB in %lld lines (%.0f lines/s)  rss=%8lld KiB  peak=%8lld KiB\n",
                clock.elapsed() / 1000.0, bytes / 1048576.0, lines, lines * 1000.0 / qMax<qint64>(1, clock.elapsed()),
                qint64(peakmemory::currentKiB()), qint64(peakmemory::peakKiB()));
    return 0;
}

void printMemory(const char *what, const QElapsedTimer &clock)
{
    std::printf("%-8s t=%6.1f s  rss=%8lld KiB  peak=%8lld KiB\n", what, clock.elapsed() / 1000.0,
                qint64(peakmemory::currentKiB()), qint64(peakmemory::peakKiB()));
    std::fflush(stdout);
}

void report(const char *what, const QElapsedTimer &clock, const TalkingGateway &gateway, const EventLoopWatch &watch)
{
    std::printf("%-8s t=%6.1f s  sent=%9.2f MB  event thread away=%7lld ms  longest gap=%7lld ms  "
                "rss=%8lld KiB  peak=%8lld KiB\n",
                what, clock.elapsed() / 1000.0, gateway.bytesSent() / 1048576.0, qint64(watch.sinceLastTickMs()),
                qint64(watch.longestGapMs()), qint64(peakmemory::currentKiB()), qint64(peakmemory::peakKiB()));
    std::fflush(stdout);
}

void fill(frmSkelder &window)
{
    window.txtUserName->setText(QStringLiteral("demo"));
    window.txtPassword->setText(QStringLiteral("pw"));
    window.txtMobiles->setText(QStringLiteral("07700900001\r\n07700900002\r\n"));
    window.txtMessage->setText(QStringLiteral("Hello"));
    window.txtSender->setText(QStringLiteral("Shop"));
}

// The panel as it would read after `bytes` of progress lines: newest entry first, each entry followed
// by CR LF, and one more CR LF at the end for every entry.
QString panelText(qint64 bytes)
{
    const qint64 lines = bytes / 31; // "Progress 0000001 of the reply" CR LF
    QString text;
    text.reserve(lines * 33);
    for (qint64 n = lines; n > 0; --n)
        text += QStringLiteral("Progress %1 of the reply\r\n").arg(n, 7, 10, QLatin1Char('0'));
    for (qint64 n = 0; n < lines; ++n)
        text += QStringLiteral("\r\n");
    return text;
}

int measurePanel(frmSkelder &window, const Run &run)
{
    QElapsedTimer clock;
    clock.start();
    QString text = panelText(run.bytes);
    printMemory("built", clock);
    const qsizetype characters = text.size();
    window.txtStatus->setText(text);
    text.clear();
    QApplication::processEvents();
    printMemory("shown", clock);
    std::printf("status panel: %lld characters\n", qint64(characters));
    return 0;
}

int flood(QApplication &app, frmSkelder &window, const Run &run)
{
    TalkingGateway gateway(scriptOf(run));
    window.setStrPort(QString::number(gateway.port()));

    EventLoopWatch watch(tickMs);
    QElapsedTimer clock;
    clock.start();

    // Reports every second; ends the process at the deadline when the event thread cannot.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (finished)
                break;
            report("running", clock, gateway, watch);
            if (clock.elapsed() > qint64(run.deadlineS) * 1000) {
                report("deadline", clock, gateway, watch);
                std::printf("the event thread did not come back before the deadline\n");
                std::fflush(stdout);
                _exit(3);
            }
        }
    });

    watch.start();
    window.cmdSend->click(); // returns once the connection is up
    if (run.kind == Case::Endless) {
        QTimer::singleShot(run.seconds * 1000, &window, [&] { window.close(); });
        while (window.isVisible())
            app.processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        while (!window.cmdSend->isEnabled() && window.isVisible())
            app.processEvents(QEventLoop::WaitForMoreEvents);
    }
    watch.stop();
    report("done", clock, gateway, watch); // before the watchdog's last second of sleep
    std::printf("%lld progress lines sent, %.0f lines/s\n", gateway.progressLines(),
                gateway.progressLines() * 1000.0 / qMax<qint64>(1, clock.elapsed()));
    finished = true;
    watchdog.join();
    const QString panel = window.txtStatus->text();
    std::printf("status panel: %lld characters, %lld entries; result label: \"%s\"; newest entry: \"%s\"\n",
                qint64(panel.size()), qint64(panel.count(QStringLiteral("\r\n")) / 2),
                qPrintable(window.lblStatus->text()),
                qPrintable(panel.left(panel.indexOf(QStringLiteral("\r\n"))).left(160)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Run run;
    if (!parse(argc, argv, run)) {
        std::fprintf(stderr,
                     "usage: %s [plain] huge SIZE [DEADLINE_S] | [plain] lines COUNT [DEADLINE_S] | "
                     "endless SECONDS [INTERVAL_MS] | panel SIZE\n",
                     argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (run.plain) {
        peakmemory::resetPeak();
        return readPlain(run);
    }

    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("velmora.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("S:127.0.0.1\r\nP:743\r\nC:10\r\n");
    ini.close();

    frmSkelder window(dir.path());
    window.Form_Load();
    fill(window);
    QApplication::processEvents();
    peakmemory::resetPeak();
    std::printf("before: rss=%lld KiB\n", qint64(peakmemory::currentKiB()));
    const int status = run.kind == Case::Panel ? measurePanel(window, run) : flood(app, window, run);
    window.close();
    return status;
}
