#pragma once

// Puts a test model into the states the main window's views show, with the
// probe fixture files, and a disc monitor of our own.

#include "AppState.h"
#include "DiscMonitorAccess.h"
#include "DiscScanRequest.h"
#include "DiscTitleInfo.h"
#include "InputFile.h"
#include "ProgressTracker.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace veltrine::test {

// A copy of a probe fixture in `folder` (under another name when given).
inline QString probeFixture(const QString& folder, const char* name, const QString& as = {})
{
    const QString target = folder + "/" + (as.isEmpty() ? QString::fromLatin1(name) : as);
    QFile::copy(QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR "/") + QLatin1String(name), target);
    return target;
}

// Runs start without a conversion: Running is entered and nothing else happens.
inline void enterRunning(AppState& model)
{
    AppState::RunHooks hooks;
    hooks.startRun = [] {};
    model.setRunHooks(hooks);
    model.start();
}

// Ends a run that enterRunning started, as its final message does: back to Ready.
inline void leaveRunning(AppState& model)
{
    model.setProcessAll(false);
    model.setBatchProcessCount(0);
    model.setIsConversionFinished(true);
    model.setIsConversionFinished(false);
}

// A scan of a BDMV folder that stays in Scanning.
inline void enterScanning(AppState& model, const QString& parent, const QString& discName)
{
    const QString folder = parent + "/" + discName;
    QDir().mkpath(folder + "/BDMV");
    model.setScanHook([](const DiscScanRequest&) {});
    model.requestDiscScan(*DiscScanRequest::fromFile(folder));
}

// A cover picture as a disc's metadata holds it (PNG bytes).
inline QByteArray coverPng(QSize size = QSize(160, 90))
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(30, 60, 140));
    g.setColorAt(1, QColor(220, 140, 40));
    p.fillRect(image.rect(), g);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A disc title entry with the given cover bytes (none: no cover).
inline InputFilePtr discEntry(AppState& model, std::optional<QByteArray> thumbnail,
                              const QString& outputFolder)
{
    DiscTitleInfo info;
    info.title.id = 0;
    info.title.name = QStringLiteral("Main Feature");
    info.title.durationSeconds = 7200;
    info.source = MakeMKVSource::folder(outputFolder);
    info.discName = QStringLiteral("Main Feature");
    info.thumbnail = std::move(thumbnail);
    return InputFile::fromDisc(info, outputFolder, model.settings());
}

// Selects a disc entry as the only one of the list (it enters Ready).
inline void showDiscEntry(AppState& model, const InputFilePtr& entry)
{
    model.setInputFiles({entry});
    model.setSelectedFile(0);
}

class FakeDiscMonitor : public DiscMonitorAccess {
public:
    explicit FakeDiscMonitor(bool makeMKV = true) : m_makeMKV(makeMKV) {}
    QStringList discs() const override { return m_discs; }
    bool isMakeMKVInstalled() const override { return m_makeMKV; }
    void setDiscs(const QStringList& discs)
    {
        m_discs = discs;
        emit discsChanged();
    }

private:
    bool m_makeMKV;
    QStringList m_discs;
};

} // namespace veltrine::test
