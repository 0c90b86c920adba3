/*
 * Builds the comment block of a joined file. It keeps the first non-empty set of input comments
 * without their chapter fields, then appends a numbered chapter start and name for each input.
 * Chapter times are formatted from sample positions.
 */
#include "join/JoinTags.h"

#include "common/FileHelpers.h"

#include <algorithm>
#include <cmath>

namespace {

// The prefix is matched without regard to case, and a digit must follow it, so CHAPTER001NAME=x
// matches while a field such as CHAPTERS=x is kept.
bool IsChapterField(const QByteArray& field) {
    // CHAPTERxxx=... and CHAPTERxxxNAME=... (and any other CHAPTERxxx... field)
    return field.size() > 7 && field.left(7).toUpper() == "CHAPTER" &&
           std::isdigit(static_cast<unsigned char>(field.at(7)));
}

QString TitleOf(const OggComments* comments) {
    if (comments == nullptr) {
        return QString();
    }
    for (const QByteArray& field : comments->fields) {
        // The first TITLE field with a non-blank value wins; blank ones are skipped.
        if (field.size() > 6 && field.left(6).toUpper() == "TITLE=") {
            QString title = QString::fromUtf8(field.mid(6)).trimmed();
            if (!title.isEmpty()) {
                return title;
            }
        }
    }
    return QString();
}

} // namespace

QString ChapterTime(qint64 samples, int rate, int hourDigits) {
    // std::max guards against a zero rate. Example: 175752000 samples at 48000 give 3661500 ms,
    // shown as 01:01:01.500.
    const auto ms = static_cast<qint64>(
        std::llround(static_cast<double>(samples) * 1000.0 / std::max(1, rate)));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, hourDigits, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

int HourDigitsFor(qint64 samples, int rate) {
    // A chapter may land up to a block later than estimated: leave an hour of room.
    const qint64 hours = samples / std::max(1, rate) / 3600 + 1;
    // Example: 99.5 hours of audio give 99 + 1 = 100 hours, so three digits; never fewer than two.
    return std::max(2, static_cast<int>(QString::number(hours).size()));
}

OggComments JoinedComments(const QList<ChapterInput>& inputs, int rate, const QByteArray& vendor,
                           int hourDigits) {
    OggComments joined;
    joined.vendor = vendor;
    for (const ChapterInput& input : inputs) {
        if (input.comments != nullptr && !input.comments->fields.isEmpty()) {
            for (const QByteArray& field : input.comments->fields) {
                if (!IsChapterField(field)) {
                    joined.fields.append(field);
                }
            }
            // Only the first input that has any fields supplies them; the rest add only their
            // chapters.
            break;
        }
    }
    const qsizetype chapters = std::min(inputs.size(), kMostChapters);
    for (qsizetype i = 0; i < chapters; ++i) {
        const ChapterInput& input = inputs.at(i);
        // Chapter numbers are always three digits, from CHAPTER001 to CHAPTER999, which the cap
        // above keeps true.
        const QString number = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        QString name = TitleOf(input.comments);
        if (name.isEmpty()) {
            name = FileNamePart(input.path);
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            // A dot at position 0 is a hidden file's leading dot, so such a name stays whole.
            if (dot > 0) {
                name.truncate(dot);
            }
        }
        joined.fields.append(QStringLiteral("CHAPTER%1=%2")
                                 .arg(number, ChapterTime(input.start, rate, hourDigits))
                                 .toUtf8());
        joined.fields.append(QStringLiteral("CHAPTER%1NAME=%2").arg(number, name).toUtf8());
    }
    return joined;
}
