/*
 * Converts between a list of paths and the bytes of one request. encode refuses whatever read
 * would reject, and read is handed everything received so far, starting over from the header each
 * time, so no parsing state is kept between calls.
 */
#include "OpenRequest.h"

#include <QFile>

namespace veltrine {

namespace {

constexpr char header[] = "VELTRINE-OPEN/1\n";
// Leaves out the literal's closing NUL: 16 bytes go out, not 17.
constexpr qsizetype headerSize = sizeof header - 1;

} // namespace

std::optional<QByteArray> OpenRequest::encode(const QStringList& paths)
{
    QByteArray request(header, headerSize);
    for (const QString& path : paths) {
        const QByteArray bytes = QFile::encodeName(path);
        if (!bytes.startsWith('/') || bytes.contains('\0') || bytes.size() > maxPathBytes)
            return std::nullopt;
        request += bytes;
        request += '\0';
    }
    request += '\n';
    if (request.size() > maxRequestBytes)
        return std::nullopt;
    return request;
}

OpenRequest OpenRequest::read(const QByteArray& bytes)
{
    OpenRequest request;
    const auto malformed = [] { return OpenRequest{State::malformed, {}}; };
    if (bytes.size() > maxRequestBytes)
        return malformed();
    // An empty buffer is a start of the header too, hence incomplete.
    if (bytes.size() < headerSize)
        return QByteArrayView(header, headerSize).startsWith(bytes) ? request : malformed();
    if (!bytes.startsWith(QByteArrayView(header, headerSize)))
        return malformed();
    qsizetype at = headerSize;
    while (at < bytes.size()) {
        // A newline ends the request only where a path would begin; one inside a path is skipped
        // by the search for NUL.
        if (bytes[at] == '\n') {
            if (at + 1 != bytes.size())
                return malformed();
            request.state = State::complete;
            return request;
        }
        if (bytes[at] != '/')
            return malformed();
        const qsizetype end = bytes.indexOf('\0', at);
        // Without its NUL a path may still grow, unless it already exceeds 4096 bytes.
        if (end < 0)
            return bytes.size() - at > maxPathBytes ? malformed() : OpenRequest{};
        if (end - at > maxPathBytes)
            return malformed();
        request.paths << QFile::decodeName(bytes.mid(at, end - at));
        at = end + 1;
    }
    return OpenRequest{};
}

} // namespace veltrine
