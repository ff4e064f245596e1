#pragma once

// The main window's panels over a model of their own, with the probe fixture
// files and English texts.

#include "Animations.h"
#include "ColorScheme.h"
#include "ContentView.h"
#include "Localizer.h"
#include "TestModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QVBoxLayout>

#include <functional>

namespace veltrine::test {

inline QString copyProbeFixture(const char* name, const QString& folder, const QString& as = {})
{
    const QString target = folder + u'/' + (as.isEmpty() ? QLatin1String(name) : as);
    QFile::copy(QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR "/") + QLatin1String(name), target);
    return target;
}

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

// Lets the views draw the model's last changes (they refresh once per burst).
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Chooses the menu entry with `text` as the user does.
inline void choose(QComboBox* menu, const QString& text)
{
    const int index = menu->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    menu->setCurrentIndex(index);
    emit menu->activated(index);
    settle();
}

inline QStringList menuTexts(const QComboBox* menu)
{
    QStringList texts;
    for (int i = 0; i < menu->count(); ++i)
        texts << menu->itemText(i);
    return texts;
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Animations::setEnabled(false);
        language::setSystemLanguages({"en-US"});
        language::resetRunningLanguage();
        folder = makeTempDir(QStringLiteral("inputs"));
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        delete window;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        language::resetSystemLanguages();
        Animations::setEnabled(true);
    }

    AppState& app() { return model.make(); }

    // The main window's content in a window of the scheme, shown and active.
    ContentView* showMain(ColorScheme scheme = ColorScheme::dark, QSize size = QSize(1100, 800))
    {
        window = new QWidget;
        applyColorScheme(window, scheme);
        auto* content = new ContentView(app(), window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window);
        settle();
        return content;
    }

    // Adds copies of fixture files as the open panel would; the first is
    // selected (Ready for an accepted file).
    void add(const QList<std::pair<const char*, QString>>& files)
    {
        QStringList paths;
        for (const auto& [name, as] : files)
            paths << copyProbeFixture(name, folder, as);
        app().addInputURLs(paths);
        // The model publishes the selection empty, then selects again 100 ms
        // later; a test that selected before then would be overruled.
        EXPECT_TRUE(waitForReselection(app()));
        settle();
    }
    void addOk(const QString& as = QStringLiteral("Movie.mkv")) { add({{"ok.mkv", as}}); }

    // Selects an entry as a click does and lets the pending re-selection pass.
    void select(int position)
    {
        app().setSelectedFile(position);
        settle();
    }

    UserDefaults defaults{makeMemoryStore()};
    TestModel model{defaults};
    QWidget* window = nullptr;
    QString folder;
};

} // namespace veltrine::test
