#pragma once

// Read-only access to the files of a UDF disc image (a Blu-ray image) through
// libudfread, without mounting it: no root, no mount table entry, nothing
// written. Paths are absolute inside the image ("/BDMV/META/DL").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct udfread;

namespace veltrine {

class DiskImage {
public:
    struct Entry {
        std::string name; // as the image stores it (UTF-8)
        bool isRegularFile = false;
        std::int64_t size = -1; // regular files; -1 when unknown
    };

    // None when the file is not a UDF image that can be read.
    static std::unique_ptr<DiskImage> open(const std::string& imagePath);
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    // The volume identifier, e.g. "HARBOUR_LIGHTS_3D".
    std::string volumeId() const;

    // The entries of a folder ("." and ".." left out); none when it cannot be read.
    std::optional<std::vector<Entry>> list(const std::string& folder) const;

    // The size of a regular file; none for anything else.
    std::optional<std::int64_t> fileSize(const std::string& path) const;

    // The whole content of a regular file of at most `maxBytes`; none when it
    // is missing, not a regular file, larger, or cannot be read.
    std::optional<std::string> read(const std::string& path, std::int64_t maxBytes) const;

private:
    explicit DiskImage(udfread* handle) : m_handle(handle) {}
    udfread* m_handle;
};

} // namespace veltrine
