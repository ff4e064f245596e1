/*
 * Checks that playing a sound on a machine without an audio device returns in bounded time, even
 * for a file that holds no real audio.
 */
#include "MediaSoundOutput.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>

using namespace veltrine;

TEST(SoundOutputTest, RealOutputWithoutAnAudioDeviceIsSilentAndQuick)
{
    if (!QMediaDevices::defaultAudioOutput().isNull())
        GTEST_SKIP() << "this machine has an audio device; tests never play audio";
    const QString path = test::makeTempDir("sounds") + "/Chime 10.wav";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really a sound");
    file.close();
    QElapsedTimer timer;
    timer.start();
    // The temporary is destroyed at the end of this statement, so the measured time covers
    // construction, play() and destruction.
    MediaSoundOutput().play(path);
    // Generous for a loaded machine, where loading the media libraries alone
    // takes seconds.
    EXPECT_LT(timer.elapsed(), 30000);
}
