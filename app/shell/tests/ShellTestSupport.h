/*
 * Gives a shell test in-memory preferences, a recorder for opened links and a model built on
 * demand, and puts the replaced handlers back afterwards. Preferences set through m_defaults reach
 * both the code that reads the standard defaults and the test's model.
 */
#pragma once

#include "Animations.h"
#include "Localizer.h"
#include "ProcessLauncher.h"
#include "TestModel.h"
#include "UrlOpener.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <memory>

namespace veltrine::test {

// Fresh in-memory defaults and the shipped translations for every test; the
// system language is English.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto defaults = std::make_unique<UserDefaults>(makeMemoryStore());
        // Taken before the move below empties the unique_ptr.
        m_defaults = defaults.get();
        UserDefaults::setStandard(std::move(defaults));
        language::setSystemLanguages({"en-US"});
        language::resetRunningLanguage();
        // The handler captures this fixture, so TearDown() has to reset it before the fixture
        // dies.
        UrlOpener::setHandler([this](const QUrl& url) {
            m_openedUrls << url;
            return true;
        });
        Animations::setEnabled(false);
    }
    void TearDown() override
    {
        UrlOpener::resetHandler();
        ProcessLauncher::resetHandler();
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        // Outside a running event loop processEvents() leaves deferred deletes queued. They are
        // sent by hand, while the model still exists for the windows being destroyed.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        m_model.reset();
        language::resetSystemLanguages();
        Animations::setEnabled(true);
    }

    // The application's model for VeltrineApp: one of the test's own.
    std::function<AppState*()> modelFactory()
    {
        return [this] {
            if (!m_model)
                m_model = std::make_unique<TestModel>(*m_defaults);
            return &m_model->make();
        };
    }
    TestModel& model()
    {
        // Called for its side effect: m_model then exists even if no VeltrineApp has asked for it.
        modelFactory()();
        return *m_model;
    }

    std::unique_ptr<TestModel> m_model;

    UserDefaults* m_defaults = nullptr;
    QList<QUrl> m_openedUrls;
};

} // namespace veltrine::test
