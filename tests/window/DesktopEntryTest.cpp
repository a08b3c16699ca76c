// The desktop entry and the icon match the name the program gives itself,
// so that the desktop finds the entry (and its icon) for the running window.
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "platform/qt/QtWindow.h"

namespace window_tests {
namespace {

// Both tests look in this compile-time folder for a file called after the desktop file name, so
// renaming only one side makes the lookup fail.
const QString DataDir = QStringLiteral(TONWICK_DATA_DIR);

TEST(DesktopEntry, IsNamedAfterTheProgramAndStartsIt) {
    // Has to come before the static getters below, which supply both the path and the expected
    // values.
    vcl::SetApplicationIdentity();
    const QString path = DataDir + "/" + QGuiApplication::desktopFileName() + ".desktop";
    // QSettings reports no error for a missing file, only empty values, so stop here with the
    // path.
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    QSettings entry(path, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value("Type").toString(), QStringLiteral("Application"));
    EXPECT_EQ(entry.value("Name").toString(), QGuiApplication::applicationName());
    EXPECT_EQ(entry.value("Exec").toString(), QStringLiteral("tonwick"));
    EXPECT_EQ(entry.value("Icon").toString(), QGuiApplication::desktopFileName());
    EXPECT_EQ(entry.value("Terminal").toString(), QStringLiteral("false"));
}

TEST(DesktopEntry, IconIsAScalableSvgOfTheSameName) {
    vcl::SetApplicationIdentity();
    QFile icon(DataDir + "/" + QGuiApplication::desktopFileName() + ".svg");
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&icon);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QStringLiteral("svg"));
    // Read while the reader still stands on the root element; the loop below moves past it.
    EXPECT_FALSE(svg.attributes().value("viewBox").isEmpty());
    while (!svg.atEnd()) svg.readNext();
    // atEnd() also turns true on a parse error, so malformed XML ends the loop and shows up here.
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
}

}  // namespace
}  // namespace window_tests
