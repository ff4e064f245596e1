#pragma once

// An application model of its own for interface tests: in-memory settings,
// its own console and run log, and dialogs that answer from a script.

#include "AppDialogs.h"
#include "AppState.h"
#include "ConsoleManager.h"
#include "MainDispatcher.h"
#include "RunLog.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <deque>
#include <memory>

namespace veltrine::test {

class ScriptedDialogs final : public AppDialogs {
public:
    int runAlert(const AlertRequest& request) override
    {
        alerts << request;
        return -1;
    }
    std::optional<QStringList> runOpenPanel(const OpenPanelRequest& request) override
    {
        openPanels << request;
        return std::nullopt;
    }
    FolderPanelResult runFolderPanel(const FolderPanelRequest& request) override
    {
        folderPanels << request;
        return {};
    }
    QList<AlertRequest> alerts;
    QList<OpenPanelRequest> openPanels;
    QList<FolderPanelRequest> folderPanels;
};

// Owns a model and everything it works with; the model goes first.
class TestModel {
public:
    explicit TestModel(UserDefaults& defaults) : settings(defaults) {}
    ~TestModel() { delete model; }

    AppState& make()
    {
        if (!model) {
            AppState::Services services;
            services.settings = &settings;
            services.console = &console;
            services.runLog = &runLog;
            services.dialogs = dialogs;
            model = new AppState(services);
        }
        return *model;
    }

    MainDispatcher dispatcher;
    ConsoleManager console{dispatcher};
    RunLog runLog{makeTempDir(QStringLiteral("logs"))};
    SettingsManager settings;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    AppState* model = nullptr;
};

} // namespace veltrine::test
