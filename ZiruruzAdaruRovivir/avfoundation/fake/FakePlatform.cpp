/*
 * Answers the writer interface from settings in one FakePlatform and records what it is asked
 * there. The writer, input and adaptor it makes keep no state of their own, just a reference to
 * that platform, so the platform must outlive them. The number of accepted appends serves as the
 * current frame number, which ties readiness checks to the append that follows them.
 */
#include "FakePlatform.h"

namespace lumivex::av::fake {

namespace {
std::string timeText(CMTime t)
{
    return std::to_string(t.value) + "/" + std::to_string(t.timescale);
}
} // namespace

class FakeWriter : public AVAssetWriter {
public:
    explicit FakeWriter(FakePlatform& p) : m_p(p) {}
    bool canAddInput(const std::shared_ptr<AVAssetWriterInput>&) const override
    {
        // Leaves no entry in calls, so a test's expected call list must not include this question.
        return m_p.acceptInput;
    }
    void addInput(const std::shared_ptr<AVAssetWriterInput>&) override
    {
        m_p.calls.push_back("addInput");
    }
    bool startWriting() override
    {
        m_p.calls.push_back("startWriting");
        return true;
    }
    void startSessionAtSourceTime(CMTime time) override
    {
        m_p.calls.push_back("startSession " + timeText(time));
    }
    void endSessionAtSourceTime(CMTime time) override
    {
        m_p.calls.push_back("endSession " + timeText(time));
    }
    void finishWritingWithCompletionHandler(std::function<void()> handler) override
    {
        m_p.calls.push_back("finishWriting");
        // The scripted error is put in place before the handler runs, so a handler that reads
        // error() already sees it. Without one, an earlier writerError stays.
        if (m_p.errorAtFinishing)
            m_p.writerError = m_p.errorAtFinishing;
        // Runs on the calling thread before this method returns, so the caller must not hold a
        // lock that the handler takes.
        handler();
    }
    std::optional<Error> error() const override { return m_p.writerError; }

private:
    FakePlatform& m_p;
};

class FakeInput : public AVAssetWriterInput {
public:
    explicit FakeInput(FakePlatform& p) : m_p(p) {}
    void setExpectsMediaDataInRealTime(bool expects) override
    {
        m_p.expectsMediaDataInRealTime = expects;
    }
    bool isReadyForMoreMediaData() const override
    {
        ++m_p.readinessChecks;
        // The count is raised before the call, so the first check of a frame passes 1. A script
        // such as check >= 3 makes the caller ask three times.
        return m_p.ready(static_cast<std::int64_t>(m_p.appends.size()), ++m_p.m_checksThisFrame);
    }
    void markAsFinished() override { m_p.calls.push_back("markAsFinished"); }

private:
    FakePlatform& m_p;
};

class FakeAdaptor : public AVAssetWriterInputTaggedPixelBufferGroupAdaptor {
public:
    explicit FakeAdaptor(FakePlatform& p) : m_p(p) {}
    bool appendTaggedBuffers(const std::vector<CMTaggedBuffer>& buffers, CMTime time) override
    {
        const auto frame = static_cast<std::int64_t>(m_p.appends.size());
        // Reset before the answer is known, so checks start again from 1 even after a refused
        // append. A refused group is not recorded, and the next try has the same frame number.
        m_p.m_checksThisFrame = 0;
        if (!m_p.acceptAppend(frame))
            return false;
        m_p.appends.push_back({buffers, time});
        return true;
    }

private:
    FakePlatform& m_p;
};

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

std::unique_ptr<AVAssetWriter> FakePlatform::makeAssetWriter(const std::string& outputPath, FileType)
{
    // Recorded before the refusal below, so a test can see the path even when no writer is made.
    writerPath = outputPath;
    if (!createWriter)
        return nullptr;
    return std::make_unique<FakeWriter>(*this);
}

std::shared_ptr<AVAssetWriterInput> FakePlatform::makeAssetWriterInput(MediaType,
                                                                       const VideoOutputSettings& s)
{
    settings = s;
    return std::make_shared<FakeInput>(*this);
}

std::unique_ptr<AVAssetWriterInputTaggedPixelBufferGroupAdaptor>
FakePlatform::makeTaggedPixelBufferGroupAdaptor(const std::shared_ptr<AVAssetWriterInput>&,
                                                const PixelBufferAttributes& attributes)
{
    adaptorAttributes = attributes;
    return std::make_unique<FakeAdaptor>(*this);
}

CVReturn FakePlatform::createPixelBuffer(std::int64_t width, std::int64_t height, OSType format,
                                         const PixelBufferAttributes& attributes,
                                         CVPixelBufferRef& out)
{
    pixelBufferAttributes.push_back(attributes);
    // Refused requests use up a number too: if number 1 fails, the next request is number 2.
    const CVReturn status = pixelBufferStatus(m_pixelBuffers++);
    if (status != kCVReturnSuccess) {
        out.reset();
        return status;
    }
    return Platform::createPixelBuffer(width, height, format, attributes, out);
}

} // namespace lumivex::av::fake
