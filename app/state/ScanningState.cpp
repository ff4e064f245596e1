// The Scanning state's work: a disc's 3D titles listed with MakeMKV on a
// thread of its own and turned into input entries.

#include "AppStates.h"

#include "Animations.h"
#include "AppState.h"
#include "InputFile.h"
#include "Localizer.h"
#include "MainDispatcher.h"
#include "SettingsManager.h"
#include "StatePalette.h"

#include <QPointer>
#include <QTimer>

#include <thread>

namespace veltrine {

namespace {

constexpr int autoStartDelayMs = 1000;

// The messages of a listing worth showing: errors and notes (5000 and up)
// and 1012.
bool isShownMessage(const MakeMKVMessage& message)
{
    return message.code > 4999 || message.code == 1012;
}

} // namespace

void ScanningState::didEnter(MachineState* /*previous*/)
{
    AppState* m = model();
    if (!m)
        return;
    const std::optional<DiscScanRequest> request = m->takePendingDiscScan();
    if (!request) {
        m->enter(StateId::idle);
        return;
    }
    m->setApplicationIcon(QStringLiteral("IconBlue"));
    {
        const Animate animate(Animation::stateChange);
        m->setDroppedFileName(request->name());
        m->setMessage(L("Reading the disc…"));
        m->setFrameColor(palette::blue());
        m->setStateColors(palette::readyStateColors());
        m->setStateSymbol(QStringLiteral("opticaldisc"));
        m->setAnimateDropWell(true);
    }
    m->log(QStringLiteral("Reading ") + request->name() + QStringLiteral(" with MakeMKV…\n"));
    ++m_scanNumber;
    if (m->m_scanHook)
        m->m_scanHook(*request); // tests answer for the scan
    else
        startScan(*request);
}

void ScanningState::startScan(const DiscScanRequest& request)
{
    AppState* m = model();
    DiscScan::Start start;
    start.request = request;
    start.number = m_scanNumber;
    // Read here: resolving the stored folder may renew its bookmark.
    start.storedOutputFolder = m->settings().defaultOutputFolder();
    start.hasModel = true;
    start.defaults = ConversionSettings::fromDefaults(m->settings());

    // Detached: a drive that hangs must never hold up the main thread, not
    // even at quit (the listing itself is ended then, see AppState). The
    // answer comes back in one queued call through the dispatcher, which
    // outlives every model; the model is looked up there, on the main thread.
    MainDispatcher& dispatcher = MainDispatcher::instance();
    std::thread([start = std::move(start), model = QPointer<AppState>(m), &dispatcher] {
        DiscScan::Result result = DiscScan::run(start);
        dispatcher.post([model, result = std::move(result)] {
            if (!model || !model->m_stateMachine)
                return;
            if (auto* state = dynamic_cast<ScanningState*>(
                    model->m_stateMachine->state(StateId::scanning)))
                state->finishScan(result);
        });
    }).detach();
}

bool ScanningState::isCurrentScan(quint64 number) const
{
    const AppState* m = model();
    return m && number == m_scanNumber && m->isIn(StateId::scanning);
}

void ScanningState::finishScan(const DiscScan::Result& result)
{
    AppState* m = model();
    if (!isCurrentScan(result.number))
        return; // left meanwhile, or a later scan runs: this answer is dropped
    if (result.error) {
        failScan(result.number, *result.error);
        return;
    }
    for (const MakeMKVMessage& message : result.messages)
        if (isShownMessage(message))
            m->log(message.text + u'\n');

    const QString name = result.request.name();
    if (result.entries.isEmpty()) {
        if (!result.titles.isEmpty())
            failScan(result.number,
                     L("No 3D titles on %1. MakeMKV lists %2 titles, none with an MVC view.")
                         .arg(name, QString::number(result.titles.size())));
        else
            failScan(result.number, L("MakeMKV found no titles on %1.").arg(name));
        return;
    }

    const qsizetype count = result.entries.size();
    m->log(QString::number(count)
           + (count == 1 ? QStringLiteral(" 3D title found.\n")
                         : QStringLiteral(" 3D titles found.\n")));
    for (const std::shared_ptr<InputFile>& entry : result.entries) {
        const QString title = entry->workingFile.title().value_or(entry->fileName);
        const QString cover = entry->disc && entry->disc->thumbnail
                                  ? QStringLiteral("cover art from the disc")
                                  : QStringLiteral("no cover art");
        m->log(QStringLiteral("  ") + title + QStringLiteral(", ")
               + entry->workingFile.durationText() + QStringLiteral(", ") + cover + u'\n');
    }
    {
        const Animate animate(Animation::standard);
        m->setAnimateDropWell(false);
    }

    // The largest title is most likely the movie; the first wins on a tie.
    int pick = 0;
    for (int i = 1; i < count; ++i)
        if (result.entries.at(i)->disc->title.bytes > result.entries.at(pick)->disc->title.bytes)
            pick = i;

    // Selects the first entry and loads it (Ready). Only a different pick is
    // selected again: a second refresh would move the selection back to the
    // first entry a moment later.
    m->setInputFiles(result.entries);
    if (pick != 0)
        m->setSelectedFile(pick);

    if (m->settings().uiTestingAutoStart())
        QTimer::singleShot(autoStartDelayMs, m, &AppState::start);
}

void ScanningState::failScan(quint64 number, const QString& message)
{
    if (number != m_scanNumber)
        return;
    if (AppState* m = model())
        m->failScan(message);
}

} // namespace veltrine
