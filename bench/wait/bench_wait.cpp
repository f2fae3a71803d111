// The CPU a send costs while it waits for a gateway that never answers the connection: the main
// window, offscreen, sends to a port whose listening queue is full, so the system leaves the
// connection attempt unanswered and the window waits for its 10-second time-out. Prints the CPU
// seconds (user + system, all threads) the whole program used during that wait, and the wall time.
// Goal: under 0.05 s of CPU for the 10 s wait.
//
// Usage: bench_wait [runs]   (each run takes about 10 s)
#include "checkbox.h"
#include "frmskelder.h"
#include "textbox.h"

#include "hangingport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include <algorithm>

namespace {

constexpr double goalSeconds = 0.05;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool writeSettings(const QString &folder, quint16 port)
{
    QSaveFile file(folder + QStringLiteral("/velmora.ini"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("S:127.0.0.1\r\nP:" + QByteArray::number(port) + "\r\nC:0\r\n");
    return file.commit();
}

struct Run {
    double cpu = 0;
    double wall = 0;
    bool timedOut = false;
};

// One send that waits for the connection until its time-out. cmdSend_Click holds its wait inside the
// click, so the click returns when the wait has ended.
Run waitOnce(frmSkelder &window)
{
    window.txtUserName->setText(QStringLiteral("demo"));
    window.txtPassword->setText(QStringLiteral("secret"));
    window.txtMobiles->setText(QStringLiteral("07700 900001\r\n07700 900002"));
    window.txtMessage->setText(QStringLiteral("Waiting for the gateway"));
    window.txtSender->setText(QStringLiteral("Bench"));
    window.txtStatus->setText(QString());

    Run run;
    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    window.cmdSend->click();
    run.wall = double(wall.nsecsElapsed()) / 1e9;
    run.cpu = cpuSeconds() - cpuBefore;
    run.timedOut
        = window.txtStatus->text().startsWith(QStringLiteral("Connection attempt took longer than 10 seconds."))
        && window.cmdSend->isEnabled();
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

    const HangingPort gateway;
    if (gateway.port() == 0) {
        std::fprintf(stderr, "bench_wait: %s\n", qPrintable(gateway.error()));
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid() || !writeSettings(folder.path(), gateway.port())) {
        std::fprintf(stderr, "bench_wait: cannot write the settings file\n");
        return 1;
    }
    frmSkelder window(folder.path());
    window.Form_Load();
    QCoreApplication::processEvents();

    std::printf("wait for a connection that never comes (port %u, queue full), goal < %.2f s CPU\n",
                unsigned(gateway.port()), goalSeconds);
    bool allMet = true;
    for (int i = 1; i <= runs; ++i) {
        const Run run = waitOnce(window);
        const bool met = run.timedOut && run.cpu < goalSeconds;
        allMet = allMet && met;
        std::printf("run %d: %.3f s CPU over %.2f s wall%s  %s\n", i, run.cpu, run.wall,
                    run.timedOut ? "" : " (the wait did not end by its time-out)", met ? "ok" : "MISSED");
    }
    return allMet ? 0 : 1;
}
