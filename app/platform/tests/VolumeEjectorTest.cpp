// The ejector never runs `eject` without an absolute mount point (without an
// argument it would take the default drive). No test runs the real `eject`.

#include "LinuxVolumeEjector.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace veltrine;

TEST(VolumeEjector, RefusesAnythingButAnAbsoluteMountPoint)
{
    LinuxVolumeEjector ejector;
    for (const QString& path :
         {QString(), QStringLiteral("media/disc"), QStringLiteral("./HARBOUR")}) {
        std::optional<VolumeEjector::Result> answer;
        ejector.eject(path, [&answer](const VolumeEjector::Result& result) { answer = result; });
        EXPECT_FALSE(answer) << "answered later, on the main loop";
        QElapsedTimer timer;
        timer.start();
        while (!answer && timer.elapsed() < test::patienceMs)
            QCoreApplication::processEvents();
        ASSERT_TRUE(answer) << path.toStdString();
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->code, -1);
        EXPECT_TRUE(ejector.findChildren<QObject*>().isEmpty()) << "no process was made";
    }
}
