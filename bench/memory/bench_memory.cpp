// The real window against a gateway that floods it with progress lines: a reply of N MB ended by a
// success line, or lines without end for S seconds. Every second it prints how much the gateway has
// sent, how long the event thread has been away, and the process's memory; a watchdog ends the run
// at the deadline even when the window is stuck in a handler.
//
//   bench_memory huge SIZE [DEADLINE_S]            SIZE: bytes, or with K or M: 64K, 100M     (QT_QPA_PLATFORM=offscreen is set when unset)
//   bench_memory endless SECONDS [INTERVAL_MS]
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
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

struct Run {
    bool endless = false;
    qint64 bytes = 100 * 1024 * 1024;
    int seconds = 60;     // endless: how long the gateway talks
    int intervalMs = 5;   // endless: one line per interval
    int deadlineS = 300;  // huge: the watchdog ends the run here
};

void report(const char *what, const QElapsedTimer &clock, const TalkingGateway &gateway, const EventLoopWatch &watch)
{
    std::printf("%-8s t=%6.1f s  sent=%9.2f MB  event thread away=%7lld ms  longest gap=%7lld ms  "
                "rss=%8lld KiB  peak=%8lld KiB\n",
                what, clock.elapsed() / 1000.0, gateway.bytesSent() / 1048576.0, qint64(watch.sinceLastTickMs()),
                qint64(watch.longestGapMs()), qint64(peakmemory::currentKiB()), qint64(peakmemory::peakKiB()));
    std::fflush(stdout);
}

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
    if (argc < 3)
        return false;
    const QByteArray kind = argv[1];
    run.endless = kind == "endless";
    if (!run.endless && kind != "huge")
        return false;
    if (run.endless) {
        run.seconds = QByteArray(argv[2]).toInt();
        if (argc > 3)
            run.intervalMs = QByteArray(argv[3]).toInt();
        run.deadlineS = run.seconds + 120;
    } else {
        run.bytes = sizeInBytes(argv[2]);
        if (argc > 3)
            run.deadlineS = QByteArray(argv[3]).toInt();
    }
    return run.seconds > 0 && run.bytes > 0 && run.intervalMs > 0 && run.deadlineS > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Run run;
    if (!parse(argc, argv, run)) {
        std::fprintf(stderr, "usage: %s huge SIZE [DEADLINE_S] | endless SECONDS [INTERVAL_MS]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TalkingGateway::Script script;
    script.progressBytes = run.endless ? -1 : run.bytes;
    script.lineIntervalMs = run.endless ? run.intervalMs : 0;
    TalkingGateway gateway(script);

    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("velmora.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("S:127.0.0.1\r\nP:" + QByteArray::number(gateway.port()) + "\r\nC:10\r\n");
    ini.close();

    frmSkelder window(dir.path());
    window.Form_Load();
    window.txtUserName->setText(QStringLiteral("demo"));
    window.txtPassword->setText(QStringLiteral("pw"));
    window.txtMobiles->setText(QStringLiteral("07700900001\r\n07700900002\r\n"));
    window.txtMessage->setText(QStringLiteral("Hello"));
    window.txtSender->setText(QStringLiteral("Shop"));
    QApplication::processEvents();

    EventLoopWatch watch;
    QElapsedTimer clock;
    peakmemory::resetPeak();
    std::printf("%s: before the send rss=%lld KiB\n", run.endless ? "endless" : "huge", qint64(peakmemory::currentKiB()));
    clock.start();

    // The watchdog reports every second and ends the process when the run is over and the event
    // thread cannot end it itself.
    std::atomic<bool> finished{ false };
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
    if (run.endless) {
        QTimer::singleShot(run.seconds * 1000, &window, [&] { window.close(); });
        while (window.isVisible())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        while (!window.cmdSend->isEnabled() && window.isVisible())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    watch.stop();
    report("done", clock, gateway, watch);
    const QString panel = window.txtStatus->text();
    std::printf("status panel: %lld characters, %lld entries; result label: \"%s\"\n", qint64(panel.size()),
                qint64(panel.count(QStringLiteral("\r\n")) / 2), qPrintable(window.lblStatus->text()));
    finished = true;
    watchdog.join();
    window.close();
    return 0;
}
