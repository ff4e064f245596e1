/*
 * Reads a UDF image through libudfread. open() yields an object that owns the library handle;
 * list(), fileSize() and read() each open what they need from it and close it before they return.
 * Library failures come back as values: null, std::nullopt, an empty string or a size of -1.
 */
#include "DiskImage.h"

#include <udfread/udfread.h>

namespace veltrine {

namespace {

struct FileCloser {
    void operator()(UDFFILE* file) const { udfread_file_close(file); }
};
using FileHandle = std::unique_ptr<UDFFILE, FileCloser>;

struct DirCloser {
    void operator()(UDFDIR* dir) const { udfread_closedir(dir); }
};

} // namespace

std::unique_ptr<DiskImage> DiskImage::open(const std::string& imagePath)
{
    udfread* handle = udfread_init();
    if (!handle)
        return nullptr;
    // The handle exists even though the open failed, and no DiskImage owns it yet, so it is
    // released here.
    if (udfread_open(handle, imagePath.c_str()) < 0) {
        udfread_close(handle);
        return nullptr;
    }
    return std::unique_ptr<DiskImage>(new DiskImage(handle));
}

DiskImage::~DiskImage() { udfread_close(m_handle); }

std::string DiskImage::volumeId() const
{
    const char* id = udfread_get_volume_id(m_handle);
    return id ? std::string(id) : std::string();
}

std::optional<std::vector<DiskImage::Entry>> DiskImage::list(const std::string& folder) const
{
    std::unique_ptr<UDFDIR, DirCloser> dir(udfread_opendir(m_handle, folder.c_str()));
    if (!dir)
        return std::nullopt;
    std::vector<Entry> entries;
    udfread_dirent entry;
    while (udfread_readdir(dir.get(), &entry)) {
        if (!entry.d_name)
            continue;
        const std::string name = entry.d_name;
        if (name.empty() || name == "." || name == "..")
            continue;
        Entry out;
        out.name = name;
        out.isRegularFile = entry.d_type == UDF_DT_REG;
        if (out.isRegularFile) {
            // The size comes from the opened file, not from the folder entry. If the file cannot
            // be opened, the entry is still listed, with size -1.
            const FileHandle file(udfread_file_openat(dir.get(), entry.d_name));
            out.size = file ? udfread_file_size(file.get()) : -1;
        }
        entries.push_back(std::move(out));
    }
    return entries;
}

std::optional<std::int64_t> DiskImage::fileSize(const std::string& path) const
{
    const FileHandle file(udfread_file_open(m_handle, path.c_str()));
    if (!file)
        return std::nullopt;
    const std::int64_t size = udfread_file_size(file.get());
    if (size < 0)
        return std::nullopt;
    return size;
}

std::optional<std::string> DiskImage::read(const std::string& path, std::int64_t maxBytes) const
{
    const FileHandle file(udfread_file_open(m_handle, path.c_str()));
    if (!file)
        return std::nullopt;
    const std::int64_t size = udfread_file_size(file.get());
    // Checked before the buffer is allocated, so maxBytes also bounds the memory used. A file of
    // exactly maxBytes is accepted.
    if (size < 0 || size > maxBytes)
        return std::nullopt;
    std::string content(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = udfread_file_read(file.get(), content.data() + done,
                                              content.size() - done);
        // A call may return fewer bytes than asked for, so the loop goes on from `done`. An early
        // end or an error drops the partial content. An empty file skips the loop and gives an
        // empty string.
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return content;
}

} // namespace veltrine
