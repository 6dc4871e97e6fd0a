/*
 * Supplies what the program says about itself: its version and build, its website with the links
 * made from it, the system's version, and the About panel. The raw values are macros given at
 * build time. The website is checked once and decides about everything linked: when it is empty,
 * the update and report addresses are empty too and the panel has no links. The functions that
 * take a site do the work, and their counterparts without arguments pass this build's values.
 */
#include "ui/main/AppInfo.h"

#include "platform/SettingsStore.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSysInfo>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace vostrel::AppInfo {

// QStringLiteral needs a string literal, so the macro must be defined even when it is empty; the
// build would fail otherwise. The value is worked out on the first call and kept.
QString version()
{
    static const QString value = [] {
        const QString v = QStringLiteral(VOSTREL_VERSION);
        return v.isEmpty() ? QStringLiteral("0.3") : v;
    }();
    return value;
}

std::optional<QString> build()
{
    const QString b = QStringLiteral(VOSTREL_BUILD);
    if (b.isEmpty())
        return std::nullopt;
    return b;
}

QUrl website()
{
    static const QUrl value = [] {
        const QString text = QStringLiteral(VOSTREL_WEBSITE);
        // Strict mode makes a malformed address invalid instead of repairing it. A bare
        // "example.org" is refused as well, as it has no scheme.
        const QUrl url(text.trimmed(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
            return QUrl();
        return url;
    }();
    return value;
}

QUrl updateURL(const QUrl &site)
{
    if (site.isEmpty())
        return QUrl();
    // Under the address: "https://example.org/vostrel" asks https://example.org/vostrel/version.json.
    QUrl folder = site;
    folder.setQuery(QString());
    folder.setFragment(QString());
    // resolved() replaces whatever follows the last slash, so without this one a path of /vostrel
    // would lead to /version.json.
    if (!folder.path().endsWith(u'/'))
        folder.setPath(folder.path() + u'/');
    return folder.resolved(QUrl(QStringLiteral("version.json")));
}

QUrl updateURL()
{
    return updateURL(website());
}

// Reads up to three runs of digits parted by dots and stops at the first other character.
// "6.1.0-13-amd64" gives 6.1.0; "6.8-rc1" stops at the hyphen after two parts and is filled up to
// 6.8.0; a release that does not start with a digit gives 0.0.0.
QString osVersion()
{
    // The kernel release is the one major.minor.patch version every Linux system has.
    const QString release = QSysInfo::kernelVersion();
    QStringList parts;
    qsizetype i = 0;
    while (parts.size() < 3) {
        qsizetype j = i;
        // isDigit() also accepts the digits of other scripts; the limit of 128 keeps this to 0 to
        // 9.
        while (j < release.size() && release.at(j).isDigit() && release.at(j).unicode() < 128)
            ++j;
        if (j == i)
            break;
        parts << release.mid(i, j - i);
        if (j >= release.size() || release.at(j) != QLatin1Char('.'))
            break;
        i = j + 1;
    }
    while (parts.size() < 3)
        parts << QStringLiteral("0");
    return parts.join(QLatin1Char('.'));
}

// A query or fragment already in the site's address is replaced, while its path is kept.
QUrl makeReportURL(const QUrl &site, const QString &ver, const std::optional<QString> &bld, const QString &os)
{
    if (site.isEmpty())
        return QUrl();
    QUrl url = site;
    QUrlQuery query;
    QString v = ver;
    if (bld)
        v += QStringLiteral(" (") + *bld + QLatin1Char(')');
    query.setQueryItems({ { QStringLiteral("v"), v }, { QStringLiteral("os"), os } });
    url.setQuery(query);
    url.setFragment(QStringLiteral("report"));
    return url;
}

QUrl reportURL()
{
    return makeReportURL(website(), version(), build(), osVersion());
}

void showAbout()
{
    // The pointer clears itself when the panel is deleted, on closing or together with its parent
    // window, so the next call builds a new one instead of using a dangling address.
    static QPointer<QDialog> panel;
    if (panel) {
        panel->show();
        panel->raise();
        panel->activateWindow();
        return;
    }
    auto *dlg = new QDialog(QApplication::activeWindow());
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // An open panel does not keep the program running once the last main window has closed.
    dlg->setAttribute(Qt::WA_QuitOnClose, false);
    dlg->setWindowTitle(QStringLiteral("About Vostrel"));
    auto *box = new QVBoxLayout(dlg);
    box->setSpacing(8);

    auto *icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    box->addWidget(icon);

    auto plain = [](const QString &text) {
        auto *label = new QLabel(text);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    auto *name = plain(QStringLiteral("Vostrel"));
    QFont big = name->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    name->setFont(big);
    box->addWidget(name);
    QString ver = QStringLiteral("Version ") + version();
    if (const auto b = build())
        ver += QStringLiteral(" (") + *b + QLatin1Char(')');
    box->addWidget(plain(ver));

    const QUrl site = website();
    if (!site.isEmpty()) {
        // Shortens the address for reading: "//example.org/vostrel/" is shown as
        // "example.org/vostrel".
        QString shown = site.toString(QUrl::RemoveScheme | QUrl::RemoveQuery | QUrl::RemoveFragment);
        if (shown.startsWith(QLatin1String("//")))
            shown.remove(0, 2);
        if (shown.endsWith(QLatin1Char('/')))
            shown.chop(1);
        // One arg() call fills all three places at once. Chained calls would take a "%20" in an
        // encoded address for a place marker. The escaping also covers the "&" between the report
        // link's query items.
        const QString html = QStringLiteral("<a href=\"%1\">%2</a><br><a href=\"%3\">Report an issue</a>")
                                 .arg(site.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped(),
                                     reportURL().toString(QUrl::FullyEncoded).toHtmlEscaped());
        auto *credits = new QLabel(html);
        credits->setTextFormat(Qt::RichText);
        credits->setOpenExternalLinks(true);
        credits->setAlignment(Qt::AlignCenter);
        QFont small = credits->font();
        small.setPointSize(11);
        credits->setFont(small);
        box->addWidget(credits);
    }
    panel = dlg;
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

} // namespace vostrel::AppInfo
