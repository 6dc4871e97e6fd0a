// Writes the test message file to the path given, for the self-test run of scripts/test.

#include "tests/engine/render/HelloMsg.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-test-msg FILE\n");
        return 2;
    }
    QFile out(QFile::decodeName(argv[1]));
    const QByteArray bytes = vostrel::test::helloMsg();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
        std::fprintf(stderr, "make-test-msg: %s\n", qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
