#include "OutputParser.h"

#include "ProgressLines.h"

#include "ProgressTracker.h"
#include "ScriptProtocol.h"

#include <QRegularExpression>
#include <QStringMatcher>

namespace veltrine {

namespace {

// Unicode properties make \b, \d and \s Unicode-aware, so "frame" right after
// any letter is not a frame field.
constexpr auto patternOptions = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression& frameRegex()
{
    static const QRegularExpression re(QStringLiteral(R"(\bframe=\s*(\d+))"), patternOptions);
    return re;
}

const QRegularExpression& fpsRegex()
{
    static const QRegularExpression re(QStringLiteral(R"(fps=\s*(\d+\.?\d*))"), patternOptions);
    return re;
}

const QRegularExpression& speedRegex()
{
    static const QRegularExpression re(QStringLiteral(R"(speed=\s*(\d+\.?\d*)x)"), patternOptions);
    return re;
}

// The plain, case-sensitive substring tests, compiled once: a compiled
// matcher skips ahead by the keyword's length even for short keywords, which
// keeps big chunks cheap.
struct Keywords {
    QStringMatcher noSpace{QString::fromLatin1(protocol::keyword::noSpace)};
    QStringMatcher step{QString::fromLatin1(protocol::keyword::step)};
    QStringMatcher finish{QString::fromLatin1(protocol::keyword::finish)};
    QStringMatcher spatialStart{QString::fromLatin1(protocol::keyword::spatialStart)};
    QStringMatcher frameField{QString::fromLatin1(protocol::keyword::frame)};
};

const Keywords& keywords()
{
    static const Keywords k;
    return k;
}

} // namespace

const Clock& systemClock()
{
    static const Clock clock = [] { return Date::now(); };
    return clock;
}

void noteFullDisk(const QString& chunk, std::atomic<bool>& ranOutOfSpace)
{
    if (keywords().noSpace.indexIn(chunk) >= 0)
        ranOutOfSpace.store(true);
}

void parseOutputLine(const QString& chunk, ProgressTracker& progress,
                     std::atomic<bool>& ranOutOfSpace, const Clock& clock)
{
    const Keywords& k = keywords();
    noteFullDisk(chunk, ranOutOfSpace);

    // Lines are only split when a keyword is present: most chunks are ffmpeg
    // progress updates. All step lines go before all finishing lines.
    if (k.step.indexIn(chunk) >= 0) {
        for (QStringView line : protocol::lines(chunk)) {
            if (line.startsWith(QLatin1String(protocol::keyword::step)))
                progress.handleStepLine(line);
        }
    }
    if (k.finish.indexIn(chunk) >= 0) {
        for (QStringView line : protocol::lines(chunk)) {
            if (line.startsWith(QLatin1String(protocol::keyword::finish)))
                progress.handleFinishLine(line, clock());
        }
    }

    if (k.spatialStart.indexIn(chunk) >= 0) {
        progress.setSpatialConversionStartFrame(progress.currentFrame());
        progress.setSpatialConversionStartTime(clock());
        progress.setIsInSpatialConversion(true);
        return;
    }

    // The literal test spares the pattern search on chunks without a frame field.
    if (k.frameField.indexIn(chunk) < 0)
        return;
    const QRegularExpressionMatch frameMatch = frameRegex().match(chunk);
    if (!frameMatch.hasMatch())
        return;

    qint64 frames = protocol::integer(frameMatch.capturedView(1)).value_or(0);
    if (progress.isInSpatialConversion()) {
        // The encoding tool counts only the frames of its own phase.
        frames = protocol::saturatingAdd(frames, progress.spatialConversionStartFrame());
    }

    if (frames > progress.currentFrame()) {
        progress.setCurrentFrame(frames);
        const Date now = clock();
        auto plausible = [](double rate) { return rate > 0.1 && rate < 1000; };
        if (progress.isInSpatialConversion() && progress.spatialConversionStartTime().isSet()) {
            // Average rate of the encoding phase so far.
            const double elapsed = now - progress.spatialConversionStartTime();
            const double done = static_cast<double>(frames)
                                - static_cast<double>(progress.spatialConversionStartFrame());
            if (elapsed > 0 && done > 0 && plausible(done / elapsed))
                progress.setCurrentFps(done / elapsed);
        } else if (progress.previousFrameTime().isSet()) {
            // Rate since the previous advance.
            const double elapsed = now - progress.previousFrameTime();
            const double done = static_cast<double>(frames)
                                - static_cast<double>(progress.previousFrame());
            if (elapsed > 0 && plausible(done / elapsed))
                progress.setCurrentFps(done / elapsed);
        }
        progress.setPreviousFrame(frames);
        progress.setPreviousFrameTime(now);
    }

    // A reported rate replaces the computed one, also without an advance.
    const QRegularExpressionMatch fpsMatch = fpsRegex().match(chunk);
    if (fpsMatch.hasMatch()) {
        if (const std::optional<double> fps = protocol::decimal(fpsMatch.capturedView(1)))
            progress.setCurrentFps(*fps);
    }
    // With the movie's frame rate known, the speed is the conversion's rate
    // against it. The encoder's own speed counts only the media time it has
    // written, which trails the frames by its delay (dozens of frames): it
    // reads 0.000x, or none, for the first seconds and stays low for long.
    if (progress.movieFrameRate() > 0) {
        if (progress.currentFps() > 0)
            progress.setCurrentSpeed(progress.currentFps() / progress.movieFrameRate());
        return;
    }
    const QRegularExpressionMatch speedMatch = speedRegex().match(chunk);
    if (speedMatch.hasMatch()) {
        if (const std::optional<double> speed = protocol::decimal(speedMatch.capturedView(1)))
            progress.setCurrentSpeed(*speed);
    }
}

} // namespace veltrine
