#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vostrel::AppInfo {

// The version of this build, "0.3" when the build gives none.
QString version();
// The build number of this build, when it was given one.
std::optional<QString> build();

// The product's web address, given to the build (the CMake value VOSTREL_WEBSITE) when it is
// an absolute https URL with a host, else empty. Empty by default: without a website the
// About panel shows no links, there is no report link and the update check does not run.
QUrl website();
// The update check's address: the document "version.json" under the website; empty without
// a website.
QUrl updateURL();
// The same from a given website address.
QUrl updateURL(const QUrl &website);
// The issue-report link: website with the items "v" (version, and " (build)" when there is
// one) and "os" (the system's major.minor.patch) and the fragment "report"; empty without a
// website.
QUrl reportURL();
// The same from explicit parts (the above passes this build's values).
QUrl makeReportURL(
    const QUrl &website, const QString &version, const std::optional<QString> &build, const QString &osVersion);
// The running kernel's release as major.minor.patch ("6.1.0"), missing parts as 0.
QString osVersion();

// The About panel: name, version and, with a website, its address and "Report an issue".
void showAbout();

} // namespace vostrel::AppInfo
