/*
 * Sorts an input by suffix, writing application and stereo track, in that order, so a file with
 * several problems reports the first. The writing application comes from the decoded probe or,
 * failing that, from the text held by the WorkingFile.
 */
#include "FileValidator.h"

namespace veltrine {

namespace {

// The writing application the input records, if any.
std::optional<QString> encoderText(const WorkingFile& file)
{
    if (file.disc())
        return QStringLiteral("libmakemkv");
    if (const auto probe = file.decodedProbe()) {
        if (probe->format && probe->format->tags)
            return probe->format->tags->encoder;
        return std::nullopt;
    }
    // A text listing or an error text.
    return file.textValue(QStringLiteral("encoder"));
}

} // namespace

InputFileStatus FileValidator::validate(const WorkingFile& workingFile, const QString& path)
{
    // The case counts: "film.MKV" is an invalid file type.
    if (!path.endsWith(QLatin1String(".mkv"), Qt::CaseSensitive))
        return InputFileStatus::invalidFileType;
    const auto encoder = encoderText(workingFile);
    if (!encoder || !encoder->contains(QLatin1String("libmakemkv"), Qt::CaseSensitive))
        return InputFileStatus::invalidOrigin;
    return workingFile.hasAVCMVCTrack() ? InputFileStatus::ok : InputFileStatus::invalidAVCMVC;
}

} // namespace veltrine
