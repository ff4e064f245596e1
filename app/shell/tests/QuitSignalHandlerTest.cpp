/*
 * Checks two ties to the desktop system: termination signals must end the event loop by the normal
 * quit path, and the desktop entry must be valid and name the file types the program opens. The
 * signals are raised in this very process, so the handler has to be installed before the first
 * one.
 */
#include "QuitSignalHandler.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>

using namespace veltrine;

TEST(QuitSignalHandlerTest, TermAndIntQuitThroughTheEventLoop)
{
    QuitSignalHandler handler;
    ASSERT_TRUE(handler.isInstalled());
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        QSignalSpy received(&handler, &QuitSignalHandler::signalReceived);
        QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
        // Runs once exec() has started, so the signal meets a live event loop.
        QTimer::singleShot(0, [signalNumber] { ::raise(signalNumber); });
        QTimer guard;
        // The odd result 7 tells a timeout from a real quit, which returns 0.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(test::patienceMs);
        EXPECT_EQ(QCoreApplication::exec(), 0) << "quit, not the guard";
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.front().front().toInt(), signalNumber);
        EXPECT_EQ(aboutToQuit.size(), 1) << "the normal quit path runs";
    }
}

TEST(DesktopEntryTest, ValidatesAndOpensMoviesDiscImagesAndDiscs)
{
    const QString path = QStringLiteral(VELTRINE_DESKTOP_FILE);
    QProcess validate;
    validate.start("desktop-file-validate", {path});
    ASSERT_TRUE(validate.waitForFinished(test::patienceMs))
        << "desktop-file-validate (desktop-file-utils) is needed";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString()
                                      << validate.readAllStandardError().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Allows a folder before the program name, but no spaces; %F passes all chosen files to one
    // launch.
    EXPECT_TRUE(text.contains(QRegularExpression("\nExec=\\S*Veltrine %F\n")));
    EXPECT_TRUE(text.contains("\nMimeType=video/x-matroska;application/x-cd-image;application/"
                              "x-raw-disk-image;x-content/video-bluray;\n"));
}
