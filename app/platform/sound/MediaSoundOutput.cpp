/*
 * Plays a sound file once without making the caller wait for its end. play moves the work to the
 * application's thread, where each sound gets a player of its own that deletes itself when it ends
 * or fails, so sounds may overlap.
 */
#include "MediaSoundOutput.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QThread>
#include <QUrl>

namespace veltrine {

namespace {

void playOnMainThread(const QString& filePath)
{
    // Without an output device there is nothing to hear, and some media
    // back ends fail hard when asked to build an audio sink anyway.
    if (QMediaDevices::defaultAudioOutput().isNull())
        return;
    auto* player = new QMediaPlayer;
    // Owned by the player, so both go together.
    auto* output = new QAudioOutput(player);
    player->setAudioOutput(output);
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                     [player](QMediaPlayer::MediaStatus status) {
                         // Deletion is deferred because the player is still emitting this signal.
                         // A failure may reach both handlers; asking twice is harmless.
                         if (status == QMediaPlayer::EndOfMedia
                             || status == QMediaPlayer::InvalidMedia)
                             player->deleteLater();
                     });
    QObject::connect(player, &QMediaPlayer::errorOccurred, player,
                     [player] { player->deleteLater(); });
    player->setSource(QUrl::fromLocalFile(filePath));
    player->play();
}

} // namespace

void MediaSoundOutput::play(const QString& filePath)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() != app->thread()) {
        // The path is captured by value, since the caller's string may be gone when the queued
        // call runs.
        QMetaObject::invokeMethod(
            app, [filePath] { playOnMainThread(filePath); }, Qt::QueuedConnection);
        return;
    }
    playOnMainThread(filePath);
}

} // namespace veltrine
