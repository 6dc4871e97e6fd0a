#include "ui/main/AppInfo.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace vostrel;

TEST(AppInfo, ReportURLCarriesVersionAndSystem)
{
    const QUrl site(QStringLiteral("https://vostrel.example.org/app/"));
    const QUrl withBuild = AppInfo::makeReportURL(site, QStringLiteral("0.3"), QStringLiteral("12"), "14.5.0");
    const QUrlQuery query(withBuild);
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
        (QList<std::pair<QString, QString>> { { "v", "0.3 (12)" }, { "os", "14.5.0" } }));
    EXPECT_EQ(withBuild.fragment(), "report");
    EXPECT_EQ(withBuild.host(), "vostrel.example.org");
    EXPECT_EQ(withBuild.path(), "/app/");

    // Without a build the item is the bare version; an "&" cannot start an item of its own.
    const QUrl bare = AppInfo::makeReportURL(site, QStringLiteral("1.0&x=1"), std::nullopt, "6.1.0");
    EXPECT_EQ(QUrlQuery(bare).queryItemValue("v", QUrl::FullyDecoded), "1.0&x=1");
    EXPECT_FALSE(QUrlQuery(bare).hasQueryItem("x"));

    EXPECT_TRUE(AppInfo::makeReportURL(QUrl(), "0.3", std::nullopt, "6.1.0").isEmpty());
}

TEST(AppInfo, DefaultsOfThisBuild)
{
    EXPECT_FALSE(AppInfo::version().isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(AppInfo::osVersion()).hasMatch())
        << AppInfo::osVersion().toStdString();
    // This build is made without a website, so there is no report link either.
    EXPECT_TRUE(AppInfo::website().isEmpty());
    EXPECT_TRUE(AppInfo::reportURL().isEmpty());
}
