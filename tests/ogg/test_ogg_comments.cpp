/*
 * Tests the two comment paths: Vorbis comment and OpusTags packets built from an OggComments value
 * must parse back to that same value, and HeadersWithComments must rewrite a FLAC header set. The
 * FLAC case keeps only the first header packet of a freshly encoded file, appends hand-built
 * metadata blocks made with FlacBlock, and then reads the result back with BlockType and IsLast,
 * checking block order, the last-block flags and the header count stored in the first packet.
 */
#include "OggAudio.h"
#include "ogg/OggComments.h"
#include "ogg/OggScan.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Lays out a FLAC metadata block: a type byte whose bit 7 is the last-block flag, a 24-bit
// big-endian length whose top byte is always written as zero, then the body. An 18-byte body gives
// 03 00 00 12, so bodies must stay below 65536 bytes.
QByteArray FlacBlock(int type, const QByteArray& body) {
    return QByteArray(1, char(type)) + char(0) + char(body.size() >> 8) + char(body.size() & 0xFF) +
           body;
}

// The low seven bits of the first byte hold the block type; the high bit, read by IsLast, marks
// the final block.
int BlockType(const QByteArray& block) {
    return block[0] & 0x7F;
}
bool IsLast(const QByteArray& block) {
    return (block[0] & 0x80) != 0;
}

} // namespace

class OggCommentsTest : public QObject {
    Q_OBJECT

private slots:
    void packetsRoundTrip() {
        const OggComments comments{"vendor ü", {"TITLE=x", "EMPTY=", "A=b=c"}};
        const QByteArray vorbis = BuildVorbisCommentPacket(comments);
        QVERIFY(vorbis.startsWith("\x03vorbis"));
        QCOMPARE(vorbis.back(), '\x01'); // framing bit
        const auto* v = reinterpret_cast<const unsigned char*>(vorbis.constData());
        // The Vorbis packet has the 7-byte "\x03vorbis" prefix in front and the framing byte
        // behind, so the body starts at offset 7 and is 8 bytes shorter than the packet.
        QCOMPARE(ParseCommentBody(v + 7, vorbis.size() - 8), comments);

        const QByteArray opus = BuildOpusTagsPacket(comments);
        QVERIFY(opus.startsWith("OpusTags"));
        const auto* o = reinterpret_cast<const unsigned char*>(opus.constData());
        // OpusTags has an 8-byte prefix and no framing byte, so the body is everything after it.
        QCOMPARE(ParseCommentBody(o + 8, opus.size() - 8), comments);
        QVERIFY(!ParseCommentBody(o + 8, opus.size() - 9).has_value()); // one byte short
    }

    // The new comment block comes second, pictures stay, seek tables and padding go, and the
    // last-block flag and the packet count match what is left.
    void flacHeaders() {
        QTemporaryDir dir;
        const QString file = dir.filePath("a.oga");
        QVERIFY(EncodeSine(file, OggCodec::Flac, 440, 1000).isEmpty());
        const OggLink link = ScanOggFile(file).links.at(0);
        // In a freshly encoded file the comment block (type 4) is the last header.
        QCOMPARE(BlockType(link.headers.back()), 4);
        // Only the first packet is kept, and the old comments are re-added with their 4-byte block
        // header stripped and rebuilt.
        std::vector<QByteArray> headers{link.headers[0]};
        headers.push_back(FlacBlock(3, QByteArray(18, '\0')));       // SEEKTABLE
        headers.push_back(FlacBlock(4, link.headers.back().mid(4))); // old comments
        headers.push_back(FlacBlock(6, QByteArray(40, '\x01')));     // PICTURE
        headers.push_back(FlacBlock(0x80 | 1, QByteArray(8, '\0'))); // PADDING, last

        const OggComments comments{"Quorvane", {"TITLE=Joined"}};
        const auto out = HeadersWithComments(OggCodec::Flac, headers, comments);
        QCOMPARE(out.size(), size_t(3));
        QCOMPARE(out[0].mid(9, 4), QByteArray("fLaC"));
        // Bytes 7 and 8 of the first packet hold the big-endian count of header packets after it:
        // here 2, the comment block and the picture.
        QCOMPARE(int(quint8(out[0][7])) << 8 | quint8(out[0][8]), 2);
        QVERIFY(!IsLast(out[0].mid(13)));
        QCOMPARE(BlockType(out[1]), 4);
        QVERIFY(!IsLast(out[1]));
        const auto* body = reinterpret_cast<const unsigned char*>(out[1].constData()) + 4;
        QCOMPARE(ParseCommentBody(body, out[1].size() - 4), comments);
        QCOMPARE(BlockType(out[2]), 6);
        QVERIFY(IsLast(out[2]));
        QCOMPARE(out[2].mid(4), QByteArray(40, '\x01'));

        // With no blocks after the first packet, the new comment block is the only one added and
        // carries the last-block flag.
        const auto alone = HeadersWithComments(OggCodec::Flac, {link.headers[0]}, comments);
        QCOMPARE(alone.size(), size_t(2));
        QVERIFY(IsLast(alone[1]));
    }
};

QTEST_GUILESS_MAIN(OggCommentsTest)
#include "test_ogg_comments.moc"
