#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vostrel::AppInfo {

// Settings-store keys of the two addresses this build is configured with. Both are empty by
// default: without a website the About panel shows no links and there is no report link;
// without an update address the update check does not run.
inline constexpr const char *kWebsiteKey = "website";
inline constexpr const char *kUpdateURLKey = "updateURL";

// The version of this build, "0.3" when the build gives none.
QString version();
// The build number of this build, when it was given one.
std::optional<QString> build();

// The product's web address: the "website" setting when it is an absolute https URL, else
// empty. Read once.
QUrl website();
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
