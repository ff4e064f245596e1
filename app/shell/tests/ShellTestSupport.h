#pragma once

#include "Localizer.h"
#include "ProcessLauncher.h"
#include "UrlOpener.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

namespace veltrine::test {

// Fresh in-memory defaults and the shipped translations for every test; the
// system language is English.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto defaults = std::make_unique<UserDefaults>(makeMemoryStore());
        m_defaults = defaults.get();
        UserDefaults::setStandard(std::move(defaults));
        language::setSystemLanguages({"en-US"});
        language::resetRunningLanguage();
        UrlOpener::setHandler([this](const QUrl& url) {
            m_openedUrls << url;
            return true;
        });
    }
    void TearDown() override
    {
        UrlOpener::resetHandler();
        ProcessLauncher::resetHandler();
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        QApplication::processEvents();
        language::resetSystemLanguages();
    }

    UserDefaults* m_defaults = nullptr;
    QList<QUrl> m_openedUrls;
};

} // namespace veltrine::test
