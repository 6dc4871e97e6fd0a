#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QMessageBox;
class QNetworkAccessManager;

namespace vostrel {

// The version document the update server publishes. Member names are taken exactly as
// written; members not listed here are ignored; null counts as absent.
struct RemoteVersionInfo
{
    QString version; // required string
    std::optional<qint64> build; // integer
    std::optional<QString> releaseDate;
    std::optional<QString> minOSVersion; // read, not used
    QString downloadUrl; // required string
    std::optional<QString> releaseNotes;

    // Strict reading: the body must be a JSON object, every known member of its own JSON type
    // ("build" an integral number). On failure gives nothing and, when asked, why.
    static std::optional<RemoteVersionInfo> decode(const QByteArray &body, QString *error = nullptr);
};

// Orders two version texts: runs of ASCII digits compare by their value, everything else
// character by character, case-sensitively; with a common prefix the longer text is greater.
// Negative, zero or positive like strcmp.
int compareVersions(const QString &a, const QString &b);

// One modal alert of the update check. Its texts are shown as plain text, never as markup,
// because most of them come from the update server.
struct UpdateAlert
{
    enum class Style { Informational, Warning };
    Style style = Style::Informational;
    QString message;
    QString informativeText;
    QStringList buttons; // the first is the default

    bool operator==(const UpdateAlert &) const = default;
};

// A message box for an alert, all of its labels set to plain text (Qt would otherwise render
// a server's "<a href=...>" as a live link).
std::unique_ptr<QMessageBox> makeAlertBox(const UpdateAlert &alert);

// Asks the update server whether a newer version exists and tells the user. One per process.
class UpdateManager : public QObject
{
    Q_OBJECT
public:
    // Seconds between automatic checks (14 days).
    static constexpr qint64 checkInterval = 1'209'600;

    static UpdateManager &shared();
    // A manager for an explicit endpoint (the shared one asks the build's, AppInfo::updateURL).
    explicit UpdateManager(const QUrl &updateURL, QObject *parent = nullptr);
    ~UpdateManager() override;

    QUrl updateURL() const { return m_updateURL; }

    // Starts a check and returns at once. Automatic checks (userInitiated false) are gated by
    // the preference and the 14-day interval and report nothing but a new version.
    void checkForUpdates(bool userInitiated);
    // The same check, to be awaited.
    QCoro::Task<> check(bool userInitiated);

    // Whether the document describes a newer version than the running one.
    static bool isNewer(const RemoteVersionInfo &info, const QString &version, qint64 build);

    void showAvailable(const RemoteVersionInfo &info, const QString &current);
    void showUpToDate(const QString &version);
    void showError(const QString &message);

    // What the running build says about itself: the version text and the build text, each
    // when the build gives one. Defaults to AppInfo's values.
    struct BundleInfo
    {
        std::optional<QString> shortVersion;
        std::optional<QString> build;
    };
    void setBundleInfo(const BundleInfo &info) { m_bundle = info; }
    const BundleInfo &bundleInfo() const { return m_bundle; }

    // Shows an alert modally and returns the index of the chosen button (-1 for none).
    // Replaceable so that tests can answer without a modal loop.
    using Presenter = std::function<int(const UpdateAlert &)>;
    void setPresenter(Presenter presenter) { m_present = std::move(presenter); }
    // Opens a download link in the user's browser; replaceable for the same reason.
    using URLOpener = std::function<void(const QUrl &)>;
    void setURLOpener(URLOpener opener) { m_open = std::move(opener); }

    // The running build number: the build text as a decimal integer with an optional sign,
    // 0 when missing or not a number.
    static qint64 buildNumber(const std::optional<QString> &text);
    // Whether a download link may be opened: https with a host. Gives the reason when not.
    std::optional<QString> downloadLinkProblem(const QString &link) const;

private:
    int present(const UpdateAlert &alert);
    void showNoAddress();

    QUrl m_updateURL;
    std::unique_ptr<QNetworkAccessManager> m_network;
    BundleInfo m_bundle;
    Presenter m_present;
    URLOpener m_open;
};

} // namespace vostrel
