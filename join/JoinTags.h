#pragma once

#include <QList>
#include <QString>

#include "ogg/OggPackets.h"

// "HH:MM:SS.mmm" for `samples` at `rate`, rounded to the millisecond; the hours take at least
// `hourDigits` digits.
QString ChapterTime(qint64 samples, int rate, int hourDigits = 2);

// The most chapters a joined file carries. Players read chapter numbers of exactly three digits
// (ffmpeg's Ogg reader takes CHAPTER001 to CHAPTER999 and nothing else), so a file with more
// inputs gets chapters for its first 999 only, rather than four-digit ones that nobody reads.
constexpr qsizetype kMostChapters = 999;

// One input of a join as its chapter sees it.
struct ChapterInput {
    QString path;
    const OggComments* comments = nullptr; // of the input's first link
    qint64 start = 0;                      // where it begins in the result, in samples
};

// The comments of a joined file: the first input's comments whole, the cover picture included
// (or, when it has none, those of the first input that has some), less any chapter fields of
// their own, then one chapter per input, for the first kMostChapters inputs:
// CHAPTER001=00:00:00.000 and CHAPTER001NAME= the input's title, or else its file name without
// the extension. `vendor` names the encoder.
OggComments JoinedComments(const QList<ChapterInput>& inputs, int rate, const QByteArray& vendor,
                           int hourDigits = 2);

// How many hour digits chapter times need for a result of `samples` at `rate`, with room for a
// little more than that.
int HourDigitsFor(qint64 samples, int rate);
