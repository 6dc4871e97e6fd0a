/*
 * Fetches a JSON version document over https, compares it with the running build and reports the
 * outcome in modal alerts. check() is the core: it gates automatic checks, tests the address,
 * awaits the reply, decodes it, records the time and lets isNewer() choose between showAvailable()
 * and showUpToDate(). Automatic checks stay silent on failure and when nothing is newer. Alerts
 * leave through present() and accepted links through m_open, both replaceable. Because check()
 * suspends at the network reply, the manager may be gone when it resumes, so it tests a guarded
 * pointer before touching members again.
 */
#include "ui/main/UpdateManager.h"

#include "ui/main/AppInfo.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/AppSettings.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>

#include <qcoro/qcoronetworkreply.h>

#include <cmath>

namespace vostrel {

namespace {

const QString kLastUpdateCheckKey = QStringLiteral("lastUpdateCheck");
const QString kConnectionHint = QStringLiteral("Check your internet connection and try again.");

// Reads one optional member; false when it is present with another JSON type.
bool readString(const QJsonObject &obj, const char *name, std::optional<QString> &out, QString *error)
{
    // A missing member and an explicit null both succeed and leave out untouched, so the caller's
    // optional stays empty.
    const QJsonValue v = obj.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString()) {
        if (error)
            *error = QStringLiteral("The member \"%1\" is not a string.").arg(QLatin1String(name));
        return false;
    }
    out = v.toString();
    return true;
}

bool readInteger(const QJsonObject &obj, const char *name, std::optional<qint64> &out, QString *error)
{
    const QJsonValue v = obj.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull())
        return true;
    // JSON has one number type; an integer is a number without a fractional part that fits.
    const double d = v.toDouble();
    if (!v.isDouble() || !std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18
        || d >= 9.2233720368547758e18) {
        if (error)
            *error = QStringLiteral("The member \"%1\" is not an integer.").arg(QLatin1String(name));
        return false;
    }
    // The double serves only for the checks. Beyond 2^53 it rounds, turning 9007199254740993 into
    // 9007199254740992, so the value is read again as an integer.
    out = v.toInteger(qint64(d));
    return true;
}

// The index comes from the "alertIndex" property that makeAlertBox() puts on each button; -1 means
// that no such button was chosen.
int runMessageBox(const UpdateAlert &alert)
{
    auto box = makeAlertBox(alert);
    box->exec();
    const QAbstractButton *clicked = box->clickedButton();
    const QVariant index = clicked ? clicked->property("alertIndex") : QVariant();
    return index.isValid() ? index.toInt() : -1;
}

} // namespace

std::optional<RemoteVersionInfo> RemoteVersionInfo::decode(const QByteArray &body, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("The version document is not valid JSON (%1 at offset %2).")
                         .arg(parseError.errorString())
                         .arg(parseError.offset);
        return std::nullopt;
    }
    // Valid JSON may still be an array, such as [], which parses without an error and is turned
    // away here.
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("The version document is not a JSON object.");
        return std::nullopt;
    }
    const QJsonObject obj = doc.object();
    RemoteVersionInfo info;
    // Read into optionals first, because the plain strings in the struct could not tell an absent
    // member from an empty one.
    std::optional<QString> version, downloadUrl;
    // The chain stops at the first member of the wrong type, so error describes that one.
    if (!readString(obj, "version", version, error) || !readInteger(obj, "build", info.build, error)
        || !readString(obj, "releaseDate", info.releaseDate, error)
        || !readString(obj, "minOSVersion", info.minOSVersion, error)
        || !readString(obj, "downloadUrl", downloadUrl, error)
        || !readString(obj, "releaseNotes", info.releaseNotes, error))
        return std::nullopt;
    // Tests presence only: {"version": "1.2"} fails for its missing "downloadUrl", while an empty
    // string counts as present.
    for (const auto &[name, value] : { std::pair { "version", &version }, std::pair { "downloadUrl", &downloadUrl } }) {
        if (!*value) {
            if (error)
                *error = QStringLiteral("The version document has no member \"%1\".").arg(QLatin1String(name));
            return std::nullopt;
        }
    }
    info.version = *version;
    info.downloadUrl = *downloadUrl;
    return info;
}

int compareVersions(const QString &a, const QString &b)
{
    // Walks both texts in step, taking a whole digit run at a time when both stand at a digit.
    // "1.10" against "1.9" matches "1." and then compares 10 with 9, giving 1, where a plain text
    // comparison would give -1.
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            // Compare digit runs by value, of any length: skip leading zeros, then the longer
            // run is bigger, else the first differing digit decides.
            qsizetype ei = i, ej = j;
            while (ei < a.size() && isDigit(a.at(ei)))
                ++ei;
            while (ej < b.size() && isDigit(b.at(ej)))
                ++ej;
            qsizetype si = i, sj = j;
            // Stops before the last digit, so "0" and "00" both shrink to a single 0 and compare
            // equal.
            while (si < ei - 1 && a.at(si) == QLatin1Char('0'))
                ++si;
            while (sj < ej - 1 && b.at(sj) == QLatin1Char('0'))
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            // With equal lengths and no leading zeros, digit order is number order. Nothing is
            // converted to an integer, so long runs cannot overflow.
            for (; si < ei; ++si, ++sj) {
                if (a.at(si) != b.at(sj))
                    return a.at(si) < b.at(sj) ? -1 : 1;
            }
            // The runs may differ in length, as in "02" and "2", so each index jumps to the end of
            // its own run.
            i = ei;
            j = ej;
            continue;
        }
        // Also decides a digit against a non-digit, by character code: "1.0" sorts before "1.a".
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other up to equal numbers, so the one with characters left is
    // greater: "1.2.0" beats "1.2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

std::unique_ptr<QMessageBox> makeAlertBox(const UpdateAlert &alert)
{
    auto box = std::make_unique<QMessageBox>(QApplication::activeWindow());
    ToolWindows::applyTheme(box.get());
    box->setTextFormat(Qt::PlainText);
    box->setIcon(alert.style == UpdateAlert::Style::Warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Vostrel"));
    box->setText(alert.message);
    // Must come before the loop below, because QMessageBox creates the informative label only when
    // this text is set.
    box->setInformativeText(alert.informativeText);
    // setTextFormat reaches only the main label; the informative label is made with AutoText
    // and live links.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    for (int i = 0; i < alert.buttons.size(); ++i) {
        QPushButton *b
            = box->addButton(alert.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        // The platform arranges buttons by role, so their position on screen says nothing about
        // their place in alert.buttons; the index is stored on the button instead.
        b->setProperty("alertIndex", i);
        if (i == 0)
            box->setDefaultButton(b);
    }
    return box;
}

UpdateManager &UpdateManager::shared()
{
    // Never deleted, so its destructor does not run during static teardown, when the application
    // object may already be gone.
    static UpdateManager *instance = new UpdateManager(AppInfo::updateURL());
    return *instance;
}

UpdateManager::UpdateManager(const QUrl &updateURL, QObject *parent)
    : QObject(parent)
    , m_updateURL(updateURL)
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_bundle { AppInfo::version(), AppInfo::build() }
    , m_present(runMessageBox)
    , m_open([](const QUrl &url) { QDesktopServices::openUrl(url); })
{ }

// Defined here because the header only forward-declares QNetworkAccessManager, and the unique_ptr
// needs the full type to delete it.
UpdateManager::~UpdateManager() = default;

void UpdateManager::checkForUpdates(bool userInitiated)
{
    // The task runs on by itself; its frame is freed when it ends.
    check(userInitiated);
}

QCoro::Task<> UpdateManager::check(bool userInitiated)
{
    // A check the user asked for skips both gates. For an automatic one, a last check 1,000,000
    // seconds ago is under the 1,209,600 of checkInterval and ends here; with no recorded check it
    // goes on.
    if (!userInitiated) {
        auto &settings = AppSettings::shared();
        if (!settings.autoCheckUpdates())
            co_return;
        if (const auto last = settings.lastUpdateCheck()) {
            // A date in the future gives a negative age, which also waits.
            if (last->secsTo(QDateTime::currentDateTimeUtc()) < checkInterval)
                co_return;
        }
    }
    // An unset or unusable address is this build's configuration, not a network failure. Only
    // https is asked: the answer decides which link the user is offered.
    if (m_updateURL.isEmpty() || !m_updateURL.isValid() || m_updateURL.host().isEmpty()
        || m_updateURL.scheme() != QLatin1String("https")) {
        if (userInitiated)
            showNoAddress();
        co_return;
    }

    QNetworkRequest request(m_updateURL);
    // A cached document could hide a new release, so the answer must come from the network.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // When the transfer stalls for 10 seconds Qt aborts it and may report OperationCanceledError,
    // which is why that code is worded as a timeout below.
    request.setTransferTimeout(10'000);

    // Lives in the coroutine's frame and turns null if the manager is destroyed during the wait;
    // after resuming, no member may be used until it has been tested.
    QPointer<UpdateManager> self(this);
    // The reply belongs to the network manager, which takes it along if this manager goes.
    const QPointer<QNetworkReply> reply = m_network->get(request);
    co_await reply.get();
    if (!self || !reply)
        co_return;

    // The HTTP status is looked at first because Qt also sets an error for a reply such as 404,
    // and the status makes the clearer message. A 2xx reply that broke off midway still falls
    // through to the error cases.
    QString failure;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        failure = QStringLiteral("Server returned HTTP %1.").arg(status.toInt());
    else if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        failure = QStringLiteral("The request timed out.");
    else if (reply->error() != QNetworkReply::NoError)
        failure = reply->errorString();
    else if (!status.isValid())
        failure = QStringLiteral("Server returned HTTP 0.");

    // Decoding runs only without an earlier failure and fills failure itself, so an empty info
    // comes with a message to show.
    std::optional<RemoteVersionInfo> info;
    if (failure.isEmpty())
        info = RemoteVersionInfo::decode(reply->readAll(), &failure);
    // Only after readAll(); the reply is then released on the success and the failure path alike.
    reply->deleteLater();
    if (!info) {
        if (userInitiated)
            showError(failure);
        co_return;
    }

    // Reached only with a readable document, so a failed check does not start a new 14-day wait.
    // It is written before any alert, so the time the user takes to answer does not delay it.
    platform::SettingsStore::shared().setDate(kLastUpdateCheckKey, QDateTime::currentDateTimeUtc());
    Q_EMIT AppSettings::shared().changed();

    // A build without a version text counts as "0", and one without a build text as number 0.
    const QString version = m_bundle.shortVersion.value_or(QStringLiteral("0"));
    const qint64 build = buildNumber(m_bundle.build);
    if (isNewer(*info, version, build))
        showAvailable(*info, version);
    else if (userInitiated)
        showUpToDate(version);
}

bool UpdateManager::isNewer(const RemoteVersionInfo &info, const QString &version, qint64 build)
{
    // The build number only breaks a tie. Running 1.4 build 20, an offer of 1.4 build 21 is newer,
    // but 1.3 build 99 is not.
    const int order = compareVersions(info.version, version);
    if (order != 0)
        return order > 0;
    return build < info.build.value_or(0);
}

qint64 UpdateManager::buildNumber(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    // "+42" gives 42 and "-7" gives -7; "12a", a lone sign and an empty text give 0.
    QStringView s(*text);
    bool negative = false;
    if (!s.isEmpty() && (s.front() == QLatin1Char('+') || s.front() == QLatin1Char('-'))) {
        negative = s.front() == QLatin1Char('-');
        s = s.mid(1);
    }
    if (s.isEmpty())
        return 0;
    qint64 value = 0;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        const int digit = c.unicode() - '0';
        // Tested before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a next digit of 7 just reaches the maximum and passes, while 8 makes
        // the whole result 0.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<QString> UpdateManager::downloadLinkProblem(const QString &link) const
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return QStringLiteral("The download link from the update server is not a valid https URL.");
    return std::nullopt;
}

void UpdateManager::showAvailable(const RemoteVersionInfo &info, const QString &current)
{
    const QString buildText = m_bundle.build.value_or(QStringLiteral("?"));
    QString offered = info.version;
    QString running = current;
    // When both version texts are identical only the build tells them apart, so it is added to
    // each: "1.4 (build 21)" against "1.4 (build 20)".
    if (info.version == current) {
        offered += QStringLiteral(" (build ") + (info.build ? QString::number(*info.build) : QStringLiteral("?"))
            + QLatin1Char(')');
        running += QStringLiteral(" (build ") + buildText + QLatin1Char(')');
    }
    QString text = QStringLiteral("Vostrel ") + offered + QStringLiteral(" is available (you have ") + running
        + QStringLiteral(").\n");
    if (info.releaseDate)
        text += QStringLiteral("Released: ") + *info.releaseDate + QLatin1Char('\n');
    if (info.releaseNotes && !info.releaseNotes->isEmpty())
        text += QStringLiteral("\nWhat's new:\n") + *info.releaseNotes + QLatin1Char('\n');

    // The answer is an index into this button list: 0 is the download, while 1 and -1 both leave
    // without opening anything.
    const int answer = present({ UpdateAlert::Style::Informational, QStringLiteral("A new version is available"), text,
        { QStringLiteral("Download Update"), QStringLiteral("Later") } });
    if (answer != 0)
        return;
    if (const auto problem = downloadLinkProblem(info.downloadUrl)) {
        showError(*problem);
        return;
    }
    // Parsed in the same strict mode as in downloadLinkProblem(), so the address opened is the one
    // that was checked.
    m_open(QUrl(info.downloadUrl, QUrl::StrictMode));
}

void UpdateManager::showUpToDate(const QString &version)
{
    present({ UpdateAlert::Style::Informational, QStringLiteral("You're up to date"),
        QStringLiteral("Vostrel ") + version + QStringLiteral(" is the newest version."), { QStringLiteral("OK") } });
}

void UpdateManager::showError(const QString &message)
{
    present({ UpdateAlert::Style::Warning, QStringLiteral("Update check failed"),
        message + QStringLiteral("\n\n") + kConnectionHint, { QStringLiteral("OK") } });
}

// Separates an address that was never set from one that is set but unusable, and quotes the
// latter. check() comes here only for a check the user started.
void UpdateManager::showNoAddress()
{
    // The address comes with the build: its website (VOSTREL_WEBSITE when it is built).
    if (m_updateURL.isEmpty()) {
        present({ UpdateAlert::Style::Warning, QStringLiteral("No update address is configured"),
            QStringLiteral("This build has no update address: it was built without a product website "
                           "(VOSTREL_WEBSITE), whose \"version.json\" the check would ask."),
            { QStringLiteral("OK") } });
        return;
    }
    present({ UpdateAlert::Style::Warning, QStringLiteral("The update address is not usable"),
        QStringLiteral("The update address \"%1\" of this build is not an https URL with a host.")
            .arg(m_updateURL.toString()),
        { QStringLiteral("OK") } });
}

// The single way out for alerts, so a replaced presenter receives each of them.
int UpdateManager::present(const UpdateAlert &alert)
{
    return m_present(alert);
}

} // namespace vostrel
