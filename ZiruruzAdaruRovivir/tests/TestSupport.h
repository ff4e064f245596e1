#pragma once

// Helpers shared by lumivex's tests: temporary folders, running programs,
// synthetic eye streams made with ffmpeg, and comparing pictures.

#include "Patience.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumivex::test {

// A fresh, empty folder under the test run's temporary home.
std::string makeTempDir();

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool exists(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);

// The lumivex program under test (LUMIVEX_PROGRAM overrides the build's own).
std::string lumivexProgram();
// The shared fixtures folder beside the repository.
std::string fixturesDir();

struct RunResult {
    int exitCode = -1; // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs a program to its end, capturing its output; the environment is inherited.
RunResult run(const std::vector<std::string>& argv);

// A running program whose standard output is read line by line.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard output, or nothing at its end or after the timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout
                                        = veltrine::test::patience);
    void sendSignal(int signal);
    // Waits for the end; returns the result with the output not read yet.
    RunResult wait();

private:
    int m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_pending;
};

// I420 frames of a moving, noisy pattern (cheap to make, hard enough to
// compress that x265 uses real P and B slices); `eye` shifts the content.
std::vector<std::uint8_t> syntheticFrame(int width, int height, int frame, int eye);
std::vector<std::uint8_t> syntheticEye(int width, int height, int frames, int eye);

// I420 eye streams from ffmpeg's test sources; left and right differ.
void makeEye(const std::string& path, const std::string& source, int width, int height, int frames);
void makeEyes(const std::string& dir, int width, int height, int frames);

// PSNR over every sample of two raw I420 files of the same size.
double psnr(const std::string& a, const std::string& b, int width, int height);

} // namespace lumivex::test
