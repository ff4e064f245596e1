#pragma once

// A model of its own per test, with scripted dialogs, in-memory user
// defaults, its own console and run log, and the probe fixture files.

#include "AppDialogs.h"
#include "AppPaths.h"
#include "AppState.h"
#include "ConsoleManager.h"
#include "DiskSpace.h"
#include "FakeMountedVolumes.h"
#include "MainDispatcher.h"
#include "ProgressTracker.h"
#include "RunLog.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>

#include <deque>
#include <functional>
#include <memory>

namespace veltrine::test {

// Dialogs that answer from a script and record what was asked.
class ScriptedDialogs final : public AppDialogs {
public:
    int runAlert(const AlertRequest& request) override
    {
        alerts.push_back(request);
        if (alertAnswers.empty())
            return -1;
        const int answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }

    std::optional<QStringList> runOpenPanel(const OpenPanelRequest& request) override
    {
        openPanels.push_back(request);
        if (openAnswers.empty())
            return std::nullopt;
        auto answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }

    FolderPanelResult runFolderPanel(const FolderPanelRequest& request) override
    {
        folderPanels.push_back(request);
        if (folderAnswers.empty())
            return {};
        const FolderPanelResult answer = folderAnswers.front();
        folderAnswers.pop_front();
        return answer;
    }

    std::deque<int> alertAnswers;
    std::deque<std::optional<QStringList>> openAnswers;
    std::deque<FolderPanelResult> folderAnswers;
    QList<AlertRequest> alerts;
    QList<OpenPanelRequest> openPanels;
    QList<FolderPanelRequest> folderPanels;
};

inline QString fixture(const char* name)
{
    return QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR "/") + QLatin1String(name);
}

// A copy of a fixture file in a fresh folder, so outputs are named there.
inline QString copyFixture(const char* name, const QString& folder = makeTempDir(),
                           const QString& as = {})
{
    const QString target = folder + u'/' + (as.isEmpty() ? QLatin1String(name) : as);
    QFile::copy(fixture(name), target);
    return target;
}

// Runs the event loop until `done` holds or `ms` have passed.
inline bool waitUntil(const std::function<bool()>& done, int ms = patienceMs)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

inline void spin(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Until the list's delayed re-selection has come.
inline bool waitForReselection(const AppState& model)
{
    return waitUntil([&] { return !model.isReselectionPending(); });
}

class AppModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = makeModel();
        QObject::connect(model, &AppState::changed, [this](AppState::Field f) { changes << f; });
        QObject::connect(model, &AppState::stateEntered,
                         [this](const QString& name) { entered << name; });
        QObject::connect(model, &AppState::applicationIconChanged,
                         [this](const ApplicationIcon& icon) { icons << icon; });
    }

    void TearDown() override
    {
        delete model;
        AppPaths::setHelperFolder(QString());
    }

    // Inputs added after this are not probed (no ffprobe is found): for tests
    // of paths that do not exist, whose probe would only fail slowly.
    static void skipProbing()
    {
        AppPaths::setHelperFolder(makeTempDir(QStringLiteral("no-ffprobe")));
    }

    AppState* makeModel()
    {
        AppState::Services services;
        services.settings = &settings;
        services.console = &console;
        services.runLog = &runLog;
        services.dialogs = dialogs;
        services.volumes = volumes;
        return new AppState(services);
    }

    // Picks files as the open panel would hand them over.
    void add(const QStringList& paths) { model->addInputURLs(paths); }

    qsizetype count(AppState::Field field) const { return changes.count(field); }

    MainDispatcher dispatcher;
    ConsoleManager console{dispatcher};
    RunLog runLog{makeTempDir(QStringLiteral("logs"))};
    UserDefaults defaults{makeMemoryStore()};
    SettingsManager settings{defaults};
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    // The machine's own volumes, plus two external drives the desktop
    // mounted (the paths need not exist).
    std::shared_ptr<const DiskSpace::VolumeSource> volumes = DiskSpace::systemVolumes(
        std::make_shared<FakeMountedVolumes>(
            "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "2 1 8:17 / /media/u/Drive rw - ext4 /dev/sdb1 rw\n"
            "3 1 8:33 / /run/media/u/Drive rw - vfat /dev/sdc1 rw\n"));
    AppState* model = nullptr;
    QList<AppState::Field> changes;
    QStringList entered;
    QList<ApplicationIcon> icons; // every icon the model set
};

} // namespace veltrine::test
