// One extraction by the stand-in for makemkvcon: what is judged finished, and
// the growing MKV a conversion may start on.

#include "MakeMKVExtraction.h"
#include "ChildProcess.h"
#include "MakeMKVMessageLog.h"
#include "MakeMKVTool.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace veltrine;

namespace {

class MakeMKVExtractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv(MakeMKVTool::overrideVariable,
                (test::binaryDir() + QStringLiteral("/makemkvcon-standin")).toUtf8());
        qputenv("FAKE_MAKEMKVCON_STEP_MS", "0");
        // What the MKV starts with does not matter here.
        const QString start = test::makeTempDir(QStringLiteral("mkv"))
                              + QStringLiteral("/start.mkv");
        QFile file(start);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'm'));
        qputenv("FAKE_MAKEMKVCON_MKV", start.toUtf8());
        folder = test::makeTempDir(QStringLiteral("work"));
    }
    // The environment belongs to the whole process, so what is left set here would reach later
    // tests in the same binary.
    void TearDown() override
    {
        qunsetenv(MakeMKVTool::overrideVariable);
        qunsetenv("FAKE_MAKEMKVCON_STEP_MS");
        qunsetenv("FAKE_MAKEMKVCON_MKV");
        qunsetenv("FAKE_MAKEMKVCON_EXTRACTION");
    }

    // Runs the scenario to its end; the extraction with its output read.
    std::shared_ptr<MakeMKVExtraction> extract(const char* scenario,
                                               QList<MakeMKVMessage>* seen = nullptr)
    {
        qputenv("FAKE_MAKEMKVCON_EXTRACTION", scenario);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const auto options = MakeMKVTool::makeProcess(
            MakeMKVExtraction::arguments(MakeMKVSource::disc(0), 0, folder));
        // ASSERT macros cannot be used in a function that returns a value, so a failure is noted
        // here and the null result stops the caller at its own ASSERT_TRUE.
        EXPECT_TRUE(options.ok());
        if (!options)
            return nullptr;
        const std::shared_ptr<ChildProcess> process = ChildProcess::launch(*options);
        EXPECT_TRUE(process);
        auto extraction = std::make_shared<MakeMKVExtraction>(process, folder);
        // The callback keeps the bare pointer, so the caller's list must outlive the reading.
        extraction->startReading(
            [seen](const MakeMKVMessage& message) {
                if (seen)
                    seen->append(message);
            },
            {});
        process->waitUntilExit();
        return extraction;
    }

    QString folder;
};

} // namespace

TEST_F(MakeMKVExtractionTest, ArgumentsPerSource)
{
    EXPECT_EQ(MakeMKVExtraction::arguments(MakeMKVSource::disc(1), 3, "/o/.Veltrine-X"),
              (QStringList{"-r", "--progress=-same", "mkv", "disc:1", "3", "/o/.Veltrine-X"}));
    EXPECT_EQ(MakeMKVExtraction::arguments(MakeMKVSource::iso("/d/x.iso"), 0, "/w"),
              (QStringList{"-r", "--progress=-same", "--noscan", "mkv", "iso:/d/x.iso", "0", "/w"}));
    EXPECT_EQ(
        MakeMKVExtraction::arguments(MakeMKVSource::folder("/d/MOVIE"), 2, "/w"),
        (QStringList{"-r", "--progress=-same", "--noscan", "mkv", "file:/d/MOVIE", "2", "/w"}));
}

TEST_F(MakeMKVExtractionTest, FinishedOnlyWithoutAFailure)
{
    QList<MakeMKVMessage> seen;
    auto extraction = extract("short", &seen);
    ASSERT_TRUE(extraction);
    EXPECT_EQ(extraction->finishedMKV(), folder + "/Harbour_Lights_3D_t00.mkv");
    EXPECT_EQ(QFileInfo(folder + "/Harbour_Lights_3D_t00.mkv").size(), 30 * 1024 * 1024);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last().code, 5036);

    // CR LF and a message written in two parts: each message once.
    seen.clear();
    extraction = extract("split", &seen);
    ASSERT_TRUE(extraction);
    EXPECT_TRUE(extraction->finishedTitle());
    EXPECT_EQ(std::count_if(seen.cbegin(), seen.cend(),
                            [](const MakeMKVMessage& m) { return m.code == 1005; }),
              1);
    EXPECT_EQ(seen.first().text, "MakeMKV v1.17.7 linux(x64-release) started");

    // no-mkv exits 0 and even prints 5036, but leaves no file: a success message alone does not
    // finish a title.
    for (const char* scenario : {"fail-early", "no-mkv"}) {
        extraction = extract(scenario);
        ASSERT_TRUE(extraction);
        EXPECT_FALSE(extraction->finishedTitle()) << scenario;
    }
    extraction = extract("fail-early");
    EXPECT_EQ(extraction->significantMessages().size(), 1);
}

// A 5004 printed just before the exit is still in the pipe when the exit is
// seen; the output is read to its end before the title is judged.
TEST_F(MakeMKVExtractionTest, ALastFailureMessageAlwaysCounts)
{
    // Repeated because the race between the exit and the last output need not show in a single
    // run. This scenario leaves a 30 MiB MKV and exits 0, so the message is the only sign of
    // failure.
    for (int round = 0; round < 30; ++round) {
        const auto extraction = extract("last-5004");
        ASSERT_TRUE(extraction);
        EXPECT_FALSE(extraction->finishedTitle()) << "round " << round;
        EXPECT_TRUE(extraction->significantMessages().contains("0 titles saved, 1 failed"))
            << "round " << round;
    }
}

TEST_F(MakeMKVExtractionTest, GrowingMKVPastTheThreshold)
{
    // Opening for writing truncates, so a second call with the same name sets a new size. A failed
    // ASSERT leaves only the lambda, not the test.
    const auto sized = [this](const QString& name, qint64 size) {
        QFile file(folder + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size)); // sparse
    };
    // One byte short of 64 MiB (67,108,864): too small to count as growing, though firstMKV
    // already finds it.
    sized("title_t00.mkv", 67'108'863);
    EXPECT_FALSE(MakeMKVTool::findGrowingMKV(folder));
    EXPECT_EQ(MakeMKVTool::firstMKV(folder), folder + "/title_t00.mkv");
    sized("title_t00.mkv", 67'108'864);
    EXPECT_EQ(MakeMKVTool::findGrowingMKV(folder), folder + "/title_t00.mkv");

    // File-name order, extension in any case; other files do not count.
    sized("a.txt", 100'000'000);
    // Both MKVs are now past the threshold, so the name decides: "B.MKV" sorts before
    // "title_t00.mkv". The larger a.txt is passed over for its extension.
    sized("B.MKV", 70'000'000);
    EXPECT_EQ(MakeMKVTool::findGrowingMKV(folder), folder + "/B.MKV");
    EXPECT_EQ(MakeMKVTool::firstMKV(folder), folder + "/B.MKV");
    EXPECT_FALSE(MakeMKVTool::firstMKV(folder + "/missing"));
}
