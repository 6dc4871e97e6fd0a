/*
 * Runs update checks against an https server inside the test process and compares the alerts,
 * opened links and stored check date with what is expected. VersionServer answers on a loopback
 * port with the certificate that TestCertificate adds to the process-wide TLS defaults. Harness
 * points an UpdateManager at an address and puts recorders in place of the alert box and the link
 * opener. It also resets the check date and the automatic-check setting, which live in
 * process-wide singletons, so a test builds its Harness first and changes them afterwards.
 * Decoding, version comparison, link rules and the alert box are tested by direct calls, with no
 * server.
 */
#include "ui/main/UpdateManager.h"
#include "ui/main/AppInfo.h"

#include "TestSupport.h"
#include "engine/files/AppSettings.h"
#include "platform/SettingsStore.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace vostrel;
using vostrel::test::await;

namespace {

// A certificate for 127.0.0.1, made once per test process with the openssl tool, and trusted
// by this process's TLS connections.
struct TestCertificate
{
    TestCertificate()
    {
        const QByteArray cert = dir.file("cert.pem");
        const QByteArray key = dir.file("key.pem");
        const int rc = test::sh(QString::fromUtf8("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                                  "-addext subjectAltName=IP:127.0.0.1 -keyout '"
            + key + "' -out '" + cert + "' 2>/dev/null"));
        // ASSERT macros cannot be used in a constructor, so a failing command is recorded here and
        // construction goes on.
        EXPECT_EQ(rc, 0);
        certificate = QSslCertificate(test::readFile(cert), QSsl::Pem);
        privateKey = QSslKey(test::readFile(key), QSsl::Rsa, QSsl::Pem);
        // defaultConfiguration() returns a copy, so the added certificate takes effect only once
        // the copy is set back as the default.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // Built on the first call, so the openssl tool runs only when a test starts a VersionServer,
    // and later servers reuse the same pair.
    static const TestCertificate &shared()
    {
        static TestCertificate instance;
        return instance;
    }
    test::TempDir dir;
    QSslCertificate certificate;
    QSslKey privateKey;
};

// Serves one fixed answer over https to every request on 127.0.0.1 and counts the requests.
class VersionServer : public QObject
{
public:
    VersionServer()
    {
        // The first call also makes the process trust the certificate. That must happen before a
        // manager connects, or the handshake with this self-signed certificate fails.
        const TestCertificate &tls = TestCertificate::shared();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(tls.certificate);
        config.setPrivateKey(tls.privateKey);
        server.setSslConfiguration(config);
        // With no port given the system picks a free one, so url() is meaningful only after this
        // call.
        server.listen(QHostAddress::LocalHost);
        // The signal comes when a socket has entered the pending queue, which for QSslServer is
        // after the handshake. The loop empties the queue, as more than one socket may be waiting.
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                const auto serve = [this, socket] {
                    // One readyRead may bring only part of a request, so bytes add up until the
                    // blank line that ends the headers. The buffer belongs to the server, not to
                    // the socket, so requests have to come one after another, as they do when each
                    // check is awaited.
                    request += socket->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    ++requests;
                    // Emptied for the next connection; otherwise the old blank line would make its
                    // first bytes look like a complete request.
                    request.clear();
                    // Status and body are read at this moment, so a test can change them between
                    // two checks on the same server.
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                        + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                        + body);
                    // Closes only after the bytes already written have been sent, so the answer is
                    // not cut short.
                    socket->disconnectFromHost();
                };
                // The connection keeps its own copy of the lambda, which therefore outlives this
                // round of the loop and goes away with the socket.
                connect(socket, &QTcpSocket::readyRead, socket, serve);
                // The server owns its sockets and would otherwise keep each of them until it is
                // destroyed itself.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // The request may have come with the end of the handshake.
                if (socket->bytesAvailable() > 0)
                    serve();
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/version.json").arg(server.serverPort())); }

    QSslServer server;
    int status = 200;
    QByteArray body;
    int requests = 0;
    QByteArray request;
};

// A manager on the test server that records its alerts and opened links.
struct Harness
{
    // The defaults stand for a running version 1.9 without a build number; a test passes its own
    // where builds matter.
    explicit Harness(const QUrl &url, QString version = QStringLiteral("1.9"), std::optional<QString> build = {})
        : mgr(url)
    {
        mgr.setBundleInfo({ version, build });
        // The return value is the index of the chosen button: 0 is the first, "Download Update".
        // The lambda holds this, so a Harness must stay where it was built.
        mgr.setPresenter([this](const UpdateAlert &a) {
            alerts << a;
            return answer;
        });
        mgr.setURLOpener([this](const QUrl &u) { opened << u; });
        // With no stored date an automatic check is due at once, whatever an earlier test left
        // behind.
        platform::SettingsStore::shared().remove(QStringLiteral("lastUpdateCheck"));
        AppSettings::shared().setAutoCheckUpdates(true);
    }
    UpdateManager mgr;
    QList<UpdateAlert> alerts;
    QList<QUrl> opened;
    // No button has index -1, so by default an offered download is not taken. Set it before the
    // check, because the presenter reads it while the check runs.
    int answer = -1;
};

std::optional<QDateTime> lastCheck()
{
    return AppSettings::shared().lastUpdateCheck();
}

// Writes to the store under the key that AppSettings::lastUpdateCheck() reads, so a test can put
// the last check at any moment.
void storeLastCheck(const QDateTime &when)
{
    platform::SettingsStore::shared().setDate(QStringLiteral("lastUpdateCheck"), when);
}

} // namespace

TEST(RemoteVersionInfo, DecodesStrictly)
{
    struct Case
    {
        const char *json;
        bool ok;
    };
    // A null optional member counts as missing and is accepted, while a null required one fails
    // the document. A build must be a whole number in range: 13.0 passes, 13.5 has a fraction and
    // 1e300 is far beyond 64 bits. Unknown members such as "other" are ignored.
    const Case cases[] = {
        { R"({"version":"1.4.2","downloadUrl":"https://h/x"})", true },
        { R"({"version":"1.4.2","downloadUrl":"https://h/x","build":13,"releaseDate":"2024-01-02",
            "minOSVersion":"14.0","releaseNotes":"Fixes","other":[1,2]})",
            true },
        { R"({"version":"1","downloadUrl":"u","build":null,"releaseNotes":null})", true },
        { R"({"version":"1","downloadUrl":"u","build":13.0})", true },
        { R"({"downloadUrl":"https://h/x"})", false }, // version missing
        { R"({"version":"1.0"})", false }, // downloadUrl missing
        { R"({"version":null,"downloadUrl":"u"})", false }, // null counts as absent
        { R"({"version":1.4,"downloadUrl":"u"})", false }, // version as a number
        { R"({"version":"1","downloadUrl":"u","build":"13"})", false }, // build as a string
        { R"({"version":"1","downloadUrl":"u","build":13.5})", false },
        { R"({"version":"1","downloadUrl":"u","build":1e300})", false },
        { R"({"version":"1","downloadUrl":"u","releaseDate":5})", false },
        { R"({"version":"1","downloadUrl":"u","minOSVersion":true})", false },
        { R"({"Version":"1","downloadUrl":"u"})", false }, // names are exact
        { R"({"version":"1","download_url":"u"})", false },
        { R"([{"version":"1","downloadUrl":"u"}])", false },
        { "not json", false },
        { "", false },
    };
    for (const auto &c : cases) {
        QString error;
        const auto info = RemoteVersionInfo::decode(QByteArray(c.json), &error);
        EXPECT_EQ(info.has_value(), c.ok) << c.json;
        // The error text is empty exactly when decoding succeeds, so a caller can count on a
        // reason for each refusal.
        EXPECT_EQ(error.isEmpty(), c.ok) << c.json;
    }
    const auto full = RemoteVersionInfo::decode(
        R"({"version":"1.4.2","downloadUrl":"https://h/x","build":13,"releaseDate":"d","releaseNotes":"n"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version, "1.4.2");
    EXPECT_EQ(full->downloadUrl, "https://h/x");
    EXPECT_EQ(full->build, 13);
    EXPECT_EQ(full->releaseDate, "d");
    EXPECT_EQ(full->releaseNotes, "n");
    EXPECT_FALSE(full->minOSVersion);
}

TEST(UpdateManager, IsNewerComparesVersionsThenBuilds)
{
    struct Case
    {
        const char *remote;
        std::optional<qint64> remoteBuild;
        const char *running;
        qint64 runningBuild;
        bool newer;
    };
    // Numbers compare by value, so 1.10 beats 1.9 because 10 > 9, and 1.2 beats 1.1.9 at the
    // second number. If one version merely continues the other, the longer is newer: 1.2.0 beats
    // 1.2. Builds count only between equal versions, so 1.0 without a build still beats 0.99 with
    // build 5.
    const Case cases[] = {
        { "1.10", {}, "1.9", 0, true },
        { "1.9", {}, "1.10", 0, false },
        { "1.2", {}, "1.1.9", 0, true },
        { "1.2.0", {}, "1.2", 0, true },
        { "1.2", {}, "1.2.0", 0, false },
        { "1.0", 13, "1.0", 12, true },
        { "1.0", 12, "1.0", 12, false },
        { "1.0", {}, "1.0", 0, false },
        { "1.0", {}, "1.0", -1, true }, // a missing document build counts as 0
        { "2.0b", {}, "2.0a", 0, true },
        { "2.0A", {}, "2.0a", 0, false }, // case-sensitive: "A" sorts before "a"
        { "1.00010", {}, "1.9", 0, true }, // digit runs by value
        { "99999999999999999999999", {}, "99999999999999999999998", 0, true }, // longer than 64 bits
        { "1.0", {}, "0.99", 5, true },
    };
    for (const auto &c : cases) {
        RemoteVersionInfo info;
        info.version = QString::fromLatin1(c.remote);
        info.build = c.remoteBuild;
        EXPECT_EQ(UpdateManager::isNewer(info, QString::fromLatin1(c.running), c.runningBuild), c.newer)
            << c.remote << " vs " << c.running;
    }
    // A leading zero does not change a number's value, so these two are equal and isNewer would go
    // on to the builds.
    EXPECT_EQ(compareVersions("1.01", "1.1"), 0);
    EXPECT_EQ(compareVersions("", ""), 0);
}

TEST(UpdateManager, RunningBuildNumber)
{
    // The whole text must be an optional sign and digits. Anything else gives 0: a trailing
    // letter, a leading space, a lone sign, or twenty nines, which exceed the 64-bit maximum of
    // about 9.2e18.
    const std::pair<std::optional<QString>, qint64> cases[] = {
        { std::nullopt, 0 },
        { "12", 12 },
        { "+12", 12 },
        { "-3", -3 },
        { "", 0 },
        { "12a", 0 },
        { " 12", 0 },
        { "+", 0 },
        { "99999999999999999999", 0 },
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(UpdateManager::buildNumber(text), value) << text.value_or("<none>").toStdString();
}

TEST(UpdateManager, DownloadLinkMustBeHttpsWithAHost)
{
    UpdateManager mgr(QUrl(QStringLiteral("https://updates.example.org/version.json")));
    const QString notHttps = QStringLiteral("The download link from the update server is not a valid https URL.");
    // An empty optional means the link is usable. The scheme is matched without regard to case,
    // and a missing host or a space in the host is refused with the same message as a wrong
    // scheme.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        { "https://updates.example.org/dl/Vostrel-1.2.tar.gz", std::nullopt },
        { "HTTPS://Updates.Example.org/dl", std::nullopt },
        { "http://updates.example.org/dl", notHttps },
        { "https:///nohost", notHttps },
        { "https://exa mple.org/x", notHttps },
        { "not a url", notHttps },
        { "", notHttps },
        { "file:///etc/passwd", notHttps },
        // A mirror or a release host elsewhere is fine.
        { "https://downloads.example.com/dl", std::nullopt },
    };
    for (const auto &[link, problem] : cases)
        EXPECT_EQ(mgr.downloadLinkProblem(QString::fromLatin1(link)), problem) << link;
}

TEST(UpdateManager, NewVersionAlertAndDownload)
{
    VersionServer server;
    server.body = R"({"version":"1.10","downloadUrl":"https://127.0.0.1/dl/v1.10","releaseDate":"2024-05-01",
                      "releaseNotes":"Faster.\n<b>not bold</b>"})";
    Harness h(server.url());
    h.answer = 0;
    await(h.mgr.check(false));

    ASSERT_EQ(h.alerts.size(), 1);
    // The alert is compared as a whole, so line breaks count too. Markup in the notes stays as the
    // server sent it, and no builds are named because the versions differ.
    EXPECT_EQ(h.alerts[0],
        (UpdateAlert { UpdateAlert::Style::Informational, "A new version is available",
            "Vostrel 1.10 is available (you have 1.9).\nReleased: 2024-05-01\n"
            "\nWhat's new:\nFaster.\n<b>not bold</b>\n",
            { "Download Update", "Later" } }));
    EXPECT_EQ(h.opened, QList<QUrl> { QUrl("https://127.0.0.1/dl/v1.10") });
    ASSERT_TRUE(lastCheck());
    EXPECT_LE(lastCheck()->secsTo(QDateTime::currentDateTimeUtc()), 5);
}

TEST(UpdateManager, EqualVersionsNameTheBuilds)
{
    VersionServer server;
    server.body = R"({"version":"1.0","build":13,"downloadUrl":"https://127.0.0.1/x","releaseDate":"",
                      "releaseNotes":""})";
    // The versions are equal, so build 13 against 12 alone makes the document newer, and the text
    // has to name both builds to tell them apart.
    Harness h(server.url(), QStringLiteral("1.0"), QStringLiteral("12"));
    await(h.mgr.check(true));
    ASSERT_EQ(h.alerts.size(), 1);
    // An empty date still gets its line; empty notes get none.
    EXPECT_EQ(
        h.alerts[0].informativeText, "Vostrel 1.0 (build 13) is available (you have 1.0 (build 12)).\nReleased: \n");
    EXPECT_TRUE(h.opened.isEmpty()); // the answer was not "Download Update"

    // Equal versions without a document build: not newer.
    server.body = R"({"version":"1.0","downloadUrl":"https://127.0.0.1/x"})";
    // Alerts pile up in the recorder, so the first must go before the next is counted. The missing
    // build now counts as 0, which is below the running 12.
    h.alerts.clear();
    await(h.mgr.check(true));
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_EQ(h.alerts[0],
        (UpdateAlert {
            UpdateAlert::Style::Informational, "You're up to date", "Vostrel 1.0 is the newest version.", { "OK" } }));
}

TEST(UpdateManager, OlderDocumentIsUpToDateOnlyWhenAsked)
{
    VersionServer server;
    server.body = R"({"version":"1.8","downloadUrl":"https://127.0.0.1/x"})";
    Harness h(server.url());
    await(h.mgr.check(false));
    EXPECT_TRUE(h.alerts.isEmpty());
    EXPECT_TRUE(lastCheck()); // an automatic check that finds nothing new still counts

    await(h.mgr.check(true)); // right after the other one, ungated
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_EQ(h.alerts[0].message, "You're up to date");
    // Two requests show that the date stored by the first check did not hold back the second.
    EXPECT_EQ(server.requests, 2);
}

TEST(UpdateManager, FailuresAlertOnlyWhenAskedAndStoreNothing)
{
    VersionServer server;
    const QString hint = QStringLiteral("\n\nCheck your internet connection and try again.");
    struct Case
    {
        int status;
        QByteArray body;
        QString expected; // empty: any text
    };
    // The 500 answer carries a valid, newer document, which shows that the status is judged before
    // the body is used.
    const Case cases[] = {
        { 404, "missing", QStringLiteral("Server returned HTTP 404.") + hint },
        { 500, R"({"version":"9","downloadUrl":"https://127.0.0.1/x"})",
            QStringLiteral("Server returned HTTP 500.") + hint },
        { 200, R"({"version":"9","build":"13","downloadUrl":"https://127.0.0.1/x"})",
            QStringLiteral("The member \"build\" is not an integer.") + hint },
        { 200, "<html>", QString() },
    };
    for (const auto &c : cases) {
        server.status = c.status;
        server.body = c.body;
        // A new Harness for each case starts with no alerts and no stored date, so the final check
        // of the date speaks for this case alone.
        Harness h(server.url());
        await(h.mgr.check(false));
        EXPECT_TRUE(h.alerts.isEmpty()) << c.status;
        await(h.mgr.check(true));
        ASSERT_EQ(h.alerts.size(), 1) << c.status;
        EXPECT_EQ(h.alerts[0].message, "Update check failed");
        EXPECT_EQ(h.alerts[0].style, UpdateAlert::Style::Warning);
        EXPECT_EQ(h.alerts[0].buttons, QStringList { "OK" });
        if (!c.expected.isEmpty())
            EXPECT_EQ(h.alerts[0].informativeText, c.expected);
        else
            EXPECT_TRUE(h.alerts[0].informativeText.endsWith(hint));
        EXPECT_FALSE(lastCheck()) << c.status;
    }
}

TEST(UpdateManager, TransportFailureAlertsWhenAsked)
{
    // A port that was just free: the connection is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    // The port has to be read while the probe is listening, since serverPort() gives 0 once it is
    // closed.
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/version.json").arg(probe.serverPort()));
    probe.close();
    Harness h(url);
    await(h.mgr.check(false));
    EXPECT_TRUE(h.alerts.isEmpty());
    await(h.mgr.check(true));
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_EQ(h.alerts[0].message, "Update check failed");
    // The reason's wording comes from the network layer, so the test only makes sure that some
    // text stands before the hint's blank line.
    EXPECT_FALSE(h.alerts[0].informativeText.startsWith(QStringLiteral("\n")));
    EXPECT_FALSE(lastCheck());
}

TEST(UpdateManager, UnusableDownloadLinkAlerts)
{
    VersionServer server;
    // The first link has the wrong scheme, the second has no host.
    const char *links[] = { "http://127.0.0.1/x", "https://" };
    for (const char *link : links) {
        server.body = QByteArray(R"({"version":"2.0","downloadUrl":")") + link + "\"}";
        Harness h(server.url());
        h.answer = 0;
        await(h.mgr.check(false));
        // The link is judged only after the user picks "Download Update": the first alert is the
        // offer, the second the failure. It is shown even in an automatic check, because the user
        // has just asked for the download.
        ASSERT_EQ(h.alerts.size(), 2) << link;
        EXPECT_EQ(h.alerts[1].message, "Update check failed");
        EXPECT_TRUE(h.alerts[1].informativeText.startsWith("The download link from the update server "));
        EXPECT_TRUE(h.opened.isEmpty());
    }
    // A download on another https host (a mirror, a release page) is offered and opened.
    server.body = R"({"version":"2.0","downloadUrl":"https://other.example.com/x"})";
    Harness h(server.url());
    h.answer = 0;
    await(h.mgr.check(false));
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_EQ(h.opened, QList<QUrl> { QUrl(QStringLiteral("https://other.example.com/x")) });
}

TEST(UpdateManager, AutomaticCheckGate)
{
    VersionServer server;
    // Older than the Harness's 1.9, so an automatic check that does go out still raises no alert.
    server.body = R"({"version":"1.0","downloadUrl":"https://127.0.0.1/x"})";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case
    {
        std::optional<QDateTime> last;
        bool autoOn;
        bool requested;
    };
    // A check is due once checkInterval seconds have passed, the exact moment included; thirteen
    // days are too few. The case 60 seconds short of it leaves the test time to run before the
    // check falls due. With automatic checks off, even a missing date sends nothing.
    const Case cases[] = {
        { std::nullopt, true, true },
        { now.addSecs(-13 * 86400), true, false },
        { now.addSecs(-UpdateManager::checkInterval), true, true },
        { now.addSecs(-UpdateManager::checkInterval + 60), true, false },
        { now.addSecs(3600), true, false }, // a date in the future waits too
        { std::nullopt, false, false },
    };
    for (const auto &c : cases) {
        Harness h(server.url());
        // This must follow the Harness, whose constructor turns automatic checks on and removes
        // the stored date.
        AppSettings::shared().setAutoCheckUpdates(c.autoOn);
        if (c.last)
            storeLastCheck(*c.last);
        // The server counts across all cases, so each case looks at the difference from here.
        const int before = server.requests;
        await(h.mgr.check(false));
        EXPECT_EQ(server.requests - before, c.requested ? 1 : 0)
            << (c.last ? c.last->toString().toStdString() : "none");
        EXPECT_TRUE(h.alerts.isEmpty());

        // Asked by the user, the gate does not apply, and the date is stored.
        await(h.mgr.check(true));
        EXPECT_EQ(server.requests - before, c.requested ? 2 : 1);
        ASSERT_TRUE(lastCheck());
        // The absolute value matters for the case stored an hour ahead: a date left there would
        // give about -3600, which a plain upper limit would let through.
        EXPECT_LE(std::abs(lastCheck()->secsTo(QDateTime::currentDateTimeUtc())), 5);
    }
}

TEST(UpdateManager, AnnouncesTheStoredDate)
{
    VersionServer server;
    server.body = R"({"version":"1.0","downloadUrl":"https://127.0.0.1/x"})";
    Harness h(server.url());
    int changes = 0;
    // Connected after the Harness is built, so the settings it resets are not counted. With the
    // manager as context, the connection ends with the test and does not leave the shared settings
    // holding a reference to a dead counter.
    QObject::connect(&AppSettings::shared(), &AppSettings::changed, &h.mgr, [&] { ++changes; });
    await(h.mgr.check(false));
    EXPECT_EQ(changes, 1);
}

TEST(UpdateManager, WithoutAnAddressOnlyTheUserHearsOfIt)
{
    for (const char *address : { "", "ftp://example.org/version.json", "http://example.org/version.json",
             "http://127.0.0.1/version.json", "https:///version.json" }) {
        // Plain http is refused even on the loopback address, and so is https without a host.
        // Neither kind of check stores a date.
        Harness h(QUrl(QString::fromLatin1(address)));
        await(h.mgr.check(false));
        EXPECT_TRUE(h.alerts.isEmpty());
        await(h.mgr.check(true));
        ASSERT_EQ(h.alerts.size(), 1) << address;
        // The first character is zero only for the empty address, which has a message of its own.
        EXPECT_EQ(
            h.alerts[0].message, *address ? "The update address is not usable" : "No update address is configured");
        EXPECT_TRUE(h.alerts[0].informativeText.contains(*address ? "not an https URL" : "VOSTREL_WEBSITE"));
        EXPECT_FALSE(lastCheck());
    }
}

TEST(UpdateManager, TheAddressIsTheBuildsWebsitesVersionDocument)
{
    // This build is made without a website.
    EXPECT_TRUE(UpdateManager::shared().updateURL().isEmpty());
    // The document name is added to the site's path with a single slash, whether or not the path
    // ends in one; query and fragment are dropped. An empty site stays empty instead of becoming a
    // bare "/version.json".
    const std::pair<const char *, const char *> cases[] = {
        { "https://example.org", "https://example.org/version.json" },
        { "https://example.org/", "https://example.org/version.json" },
        { "https://example.org/vostrel", "https://example.org/vostrel/version.json" },
        { "https://example.org/vostrel/?from=app#top", "https://example.org/vostrel/version.json" },
        { "", "" },
    };
    for (const auto &[site, address] : cases)
        EXPECT_EQ(AppInfo::updateURL(QUrl(QString::fromLatin1(site))), QUrl(QString::fromLatin1(address))) << site;
}

TEST(UpdateManager, AlertBoxShowsServerTextAsPlainText)
{
    const UpdateAlert alert { UpdateAlert::Style::Informational, "<b>message</b>",
        "<a href=\"https://evil.example.com\">click</a>", { "Download Update", "Later" } };
    auto box = makeAlertBox(alert);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    const auto labels = box->findChildren<QLabel *>();
    int withText = 0;
    for (QLabel *label : labels) {
        // Labels without text, such as one that holds only an icon, say nothing about how server
        // text is shown.
        if (label->text().isEmpty())
            continue;
        ++withText;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        EXPECT_FALSE(label->openExternalLinks());
    }
    // Both the message and the informative text must have been found; without this count, a box
    // with no matching labels would pass the loop.
    EXPECT_EQ(withText, 2);
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton()->text(), "Download Update");
}
