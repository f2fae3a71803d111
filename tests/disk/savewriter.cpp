// velmora-savewriter <file> <settings|numbers|message> [saves]: saves the first and the second
// content of that kind in turn with the program's own save. Before each save it prints "saving A"
// (or B), after it "saved A", so that whoever kills it knows whether the kill fell inside a save.
// It stops after `saves` saves (default 2000) so that it never outlives a test.
#include "savecontents.h"

#include "common/textfile.h"

#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 3 || !savecontents::kinds().contains(QString::fromLocal8Bit(argv[2]))) {
        std::fputs("usage: velmora-savewriter <file> <settings|numbers|message> [saves]\n", stderr);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const int saves = argc > 3 ? QByteArray(argv[3]).toInt() : 2000;
    const QString contents[2] = {savecontents::content(kind, 0), savecontents::content(kind, 1)};

    for (int i = 0; i < saves; ++i) {
        std::fputs(i % 2 == 0 ? "saving A\n" : "saving B\n", stdout);
        std::fflush(stdout);
        if (!common::writeTextFile(path, contents[i % 2])) {
            std::fputs("save failed\n", stderr);
            return 1;
        }
        std::fputs(i % 2 == 0 ? "saved A\n" : "saved B\n", stdout);
        std::fflush(stdout);
    }
    return 0;
}
