#pragma once

// A small Outlook message: subject "Hello msg", a sender, one recipient and a body with the
// words "Body line". Used by the self test's message check, in CI and in the tests.

#include "CfbWriter.h"

namespace vostrel::test {

inline QByteArray helloMsg()
{
    const auto z = [](const QString &text) { return utf16(text) + QByteArray(2, '\0'); };
    return CfbWriter::write({
        CfbNode::stream(prop("0037001F"), z(QStringLiteral("Hello msg"))),
        CfbNode::stream(prop("0C1A001F"), utf16(QStringLiteral("Ann Smith"))),
        CfbNode::stream(prop("5D01001F"), utf16(QStringLiteral("ann@example.com"))),
        CfbNode::stream(prop("0E04001F"), utf16(QStringLiteral("Bob"))),
        CfbNode::stream(prop("1000001F"), utf16(QStringLiteral("Body line one.\nBody line two.\n"))),
    });
}

} // namespace vostrel::test
