#pragma once

// Runs a plan: starts each pass's processes with their pipes, relays the two
// eye streams between the decoder and the encoder (brightening them when
// asked), turns the children's progress into protocol lines, and handles the
// stop signals.

#include "Console.h"
#include "Plan.h"
#include "Text.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace ostrivane {

// Installs the handlers of SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT and
// SIGCHLD (they only note the signal in a pipe) and ignores SIGPIPE for this
// process; children get every one back at its default.
bool installSignalHandlers();

// A terminating signal received before the run started, or 0.
int pendingTerminateSignal();

class Runner {
public:
    // `stallSeconds`: how long a pass may go without any advance (frames,
    // progress) while its input is there before it counts as hung;
    // `stopStallSeconds`: the same after a keep-partial stop.
    Runner(const Plan& plan, const Tools& tools, Console& console,
           double stallSeconds = kDefaultStallSeconds,
           double stopStallSeconds = kDefaultStopStallSeconds);

    static constexpr double kDefaultStallSeconds = 300.0;
    // After a keep-partial stop the encoders flush their look-ahead with
    // progress to show for it; a run that advances no more for this long is
    // ended.
    static constexpr double kDefaultStopStallSeconds = 8.0;
    ~Runner();

    // Runs every step. Returns the exit status; after a terminating signal it
    // returns -signal.
    int run();

private:
    struct PassState;
    struct PassWiring;
    struct PassReader;
    struct PassSink;
    struct PassEye;
    struct EarlyPass;
    struct AheadPass;
    enum class Outcome { Done, Failed, Terminated };

    Outcome runStep(const Step& step);
    Outcome runPass(const Step& step, const Pass& pass);

    // A pass's set-up: the depth table, FIFOs, pipes and programs.
    bool openDepthTable(PassState& st);
    bool wirePass(PassState& st);
    bool makeEyeFifos(PassState& st);
    bool makePipes(PassState& st, PassWiring& wiring);
    bool startProcesses(PassState& st, PassWiring& wiring);
    // The pass's poll loop and what it does on each turn.
    bool relayUntilDone(PassState& st);
    void collectPollSet(PassState& st);
    void collectEyeSlots(PassState& st, bool pumping);
    void readChildOutput(PassState& st, PassReader& reader);
    void readEye(PassState& st, PassEye& eye, short revents);
    void writeEye(PassState& st, PassEye& eye, PassSink& sink);
    ssize_t readEyeBytes(PassState& st, PassEye& eye);
    ssize_t writeEyeBytes(PassState& st, PassEye& eye, PassSink& sink);
    void completeFrame(PassState& st, PassEye& eye);
    void relayThroughMemory(PassState& st, PassEye& eye);
    void endOfView(PassState& st, PassEye& eye);
    void settleRelay(PassState& st);
    void followStop(PassState& st);
    void watchProgress(PassState& st);
    bool passOver(PassState& st);
    // Children ending, and the end of the pass.
    void reap(PassState& st);
    void noteReason(PassState& st, const std::string& role, const std::string& line);
    void drainOutput(PassState& st, const std::string& role);
    std::string failureOf(PassState& st, const std::string& role);
    bool demuxerDeliveredNothing(PassState& st);
    void consumerStopped(PassState& st, const std::string& role, long long frames);
    void endAtOnce(PassState& st);
    Outcome judgePass(PassState& st);
    void writeDepthEntries(PassState& st);
    bool boostFor(long long index, float& value) const;
    // A later pass started beside a frame step (Pass::early), then waited
    // for and reported in its own step; dropped, to be run anew, when it
    // failed, stalled or a stop now limits it.
    void startEarly(const Step& next);
    bool adoptEarly(const Step& step, const Pass& pass, Outcome& outcome);
    void dropEarly();
    // The frame pass of the step after a scan that it does not depend on,
    // started when the scan starts: its eyes flow (on a thread of their own)
    // while the scan reads the input; its step then takes it over.
    void startAhead(const Step& next);
    bool adoptAhead(const Pass& pass, Outcome& outcome);
    void dropAhead();
    void pumpEyes(PassState& st, int wake);
    Outcome runMerge(const Pass& pass);
    Outcome runRename(const Pass& pass);
    bool handleSignals(PassState* state);
    void reportProgressBlock(const Step& step, const ProgressBlock& block, long long expectedBytes);
    void reportFrame(long long frame, std::optional<double> fps, std::optional<double> speed,
                     bool force);
    void heartbeat(const Step& step, bool advancing);
    bool checkFrameCount(PassState& state);
    std::optional<double> probeDuration(const std::string& path);
    std::optional<double> probeAudioEnd(const std::string& path);
    Outcome cutKeptAudio(const Step& step, const AudioCut& cut);
    std::optional<FrameExpectation> probeExpectedFrames(const std::string& path);
    int audioStreams(const std::string& path);
    void discard(const std::string& path);
    void removeIntermediates(bool productsToo);
    bool publishOutputs();
    int endBySignal();
    void fail(const std::string& reason);
    void depthTableNotes();

    const Plan& plan_;
    const Tools& tools_;
    Console& console_;
    std::vector<float> boost_;
    bool boostComplete_ = false;
    bool stopRequested_ = false;
    int terminateSignal_ = 0;
    std::optional<double> limit_;
    long long lastFrame_ = 0;
    long long seenFrame_ = 0;
    double lastFrameWrite_ = 0;
    std::optional<long long> lastMicros_;
    std::string failure_;
    const Step* currentStep_ = nullptr;
    double stallSeconds_;
    double stopStallSeconds_;
    std::optional<FrameExpectation> expected_;
    long long depthEntries_ = 0; // lines of the depth table after its anchor
    int depthPlanes_ = 0;        // the most planes an entry had
    std::unique_ptr<EarlyPass> early_;
    std::unique_ptr<AheadPass> ahead_;
    std::set<std::string> named_; // files said to be impossible to remove
};

} // namespace ostrivane
