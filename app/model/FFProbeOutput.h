#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace veltrine {

// ffprobe's JSON report ("-print_format json -show_format -show_streams")
// decoded into plain records. Field names follow the JSON keys. Decoding is
// all or nothing: a required field that is missing, null or of the wrong type,
// or an optional field of the wrong type, fails the whole report.
struct FFProbeOutput {
    struct Format {
        struct Tags {
            std::optional<QString> encoder;
            std::optional<QString> title;
            std::optional<QString> DURATION;
            friend bool operator==(const Tags&, const Tags&) = default;
        };

        std::optional<QString> format_name;
        std::optional<QString> duration; // seconds, a decimal number held in text
        std::optional<QString> bit_rate;
        std::optional<Tags> tags;
        friend bool operator==(const Format&, const Format&) = default;
    };

    struct Stream {
        struct StreamTags {
            std::optional<QString> language;
            std::optional<QString> title;
            std::optional<QString> stereo_mode;
            std::optional<QString> NUMBER_OF_FRAMES_eng; // JSON key "NUMBER_OF_FRAMES-eng"
            friend bool operator==(const StreamTags&, const StreamTags&) = default;
        };
        struct Disposition {
            std::optional<qint64> forced;
            friend bool operator==(const Disposition&, const Disposition&) = default;
        };
        struct SideData {
            std::optional<QString> side_data_type;
            std::optional<QString> displaymatrix;
            std::optional<qint64> stereo_mode;
            friend bool operator==(const SideData&, const SideData&) = default;
        };

        qint64 index = 0;
        QString codec_type;
        QString codec_name;
        std::optional<QString> codec_long_name;
        std::optional<qint64> width;
        std::optional<qint64> height;
        std::optional<QString> r_frame_rate;
        std::optional<QString> avg_frame_rate;
        std::optional<QString> pix_fmt;
        std::optional<QString> sample_rate;
        std::optional<qint64> channels;
        std::optional<QString> channel_layout;
        std::optional<QString> bit_rate;
        std::optional<QString> bits_per_raw_sample;
        std::optional<StreamTags> tags;
        std::optional<Disposition> disposition;
        std::optional<QList<SideData>> side_data_list;
        friend bool operator==(const Stream&, const Stream&) = default;
    };

    std::optional<Format> format;
    QList<Stream> streams;

    // The report from the UTF-8 bytes of its JSON text, or nothing when any
    // rule above is broken. No reason is given.
    static std::optional<FFProbeOutput> decode(const QByteArray& utf8);

    friend bool operator==(const FFProbeOutput&, const FFProbeOutput&) = default;
};

} // namespace veltrine
