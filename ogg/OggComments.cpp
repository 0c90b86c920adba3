/*
 * Reads and writes comment bodies: a little-endian 32-bit vendor length, the vendor, a field
 * count, then each field with its own 32-bit length. Each codec wraps the body in its own way:
 * Vorbis as 0x03 "vorbis" plus a trailing 0x01, Opus after "OpusTags", FLAC as a metadata block,
 * and Speex bare. HeadersWithComments reaches the per-codec functions here through the codec
 * table. They copy the header packets and replace packet 1, or, for FLAC, rebuild the metadata
 * blocks. An empty vector means the headers could not be read.
 */
#include "ogg/OggComments.h"

#include "common/ByteOrder.h"
#include "ogg/OggCodecs.h"

namespace {

// Low byte first: 0x01020304 appends 04 03 02 01.
void AppendLe32(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

// FLAC metadata block types, as the low seven bits of a block's first byte hold them.
constexpr int kApplicationBlock = 2;
constexpr int kCommentBlock = 4;
constexpr int kPictureBlock = 6;

// The first byte carries the last-block flag in bit 7 and the type below it, followed by a 24-bit
// big-endian body length. For example, a non-last comment block with a 300-byte body starts 04 00
// 01 2C.
QByteArray FlacBlock(int type, bool last, const QByteArray& body) {
    QByteArray block;
    block.append(char((last ? 0x80 : 0) | type));
    block.append(char((body.size() >> 16) & 0xFF));
    block.append(char((body.size() >> 8) & 0xFF));
    block.append(char(body.size() & 0xFF));
    return block + body;
}

// The first packet holds 0x7F "FLAC" (bytes 0-4), the version (5-6), a big-endian count of the
// header packets that follow (7-8), "fLaC" (9-12), STREAMINFO's block header at 13 and its 34-byte
// body. That is 51 bytes at least, so bytes 7, 8 and 13 exist below.
std::vector<QByteArray> FlacWithComments(const std::vector<QByteArray>& headers,
                                         const OggComments& comments) {
    // 0x7F "FLAC" major minor count(2) "fLaC" + STREAMINFO block
    const QByteArray& first = headers.front();
    if (first.size() < 13 + 4 + 34) {
        return {};
    }
    std::vector<QByteArray> kept;
    // Each later packet is one metadata block. A packet too short for a block header empties the
    // whole result.
    for (size_t i = 1; i < headers.size(); ++i) {
        const QByteArray& block = headers[i];
        if (block.size() < 4) {
            return {};
        }
        const int type = block[0] & 0x7F;
        if (type == kApplicationBlock || type == kPictureBlock) {
            kept.push_back(block);
        }
    }
    std::vector<QByteArray> out;
    QByteArray head = first;
    // The new comment block plus the kept blocks. With two pictures kept this is 3, written as 00
    // 03.
    const int following = int(kept.size()) + 1;
    head[7] = char((following >> 8) & 0xFF);
    head[8] = char(following & 0xFF);
    head[13] = char(head[13] & 0x7F); // STREAMINFO is no longer the last block
    out.push_back(head);
    out.push_back(BuildFlacCommentBlock(comments, kept.empty()));
    for (size_t i = 0; i < kept.size(); ++i) {
        QByteArray block = kept[i];
        // Clears the flag on every kept block except the final one, which gets it.
        block[0] = char((block[0] & 0x7F) | (i + 1 == kept.size() ? 0x80 : 0));
        out.push_back(block);
    }
    return out;
}

} // namespace

// Each length is checked against the bytes left before p moves, so p never passes end; any
// shortfall yields empty. Bytes after the last field, such as Vorbis's framing byte, are ignored.
std::optional<OggComments> ParseCommentBody(const unsigned char* data, long size) {
    const unsigned char* p = data;
    const unsigned char* end = data + size;
    auto take = [&](quint32* value) {
        if (end - p < 4) {
            return false;
        }
        *value = Le32(p);
        p += 4;
        return true;
    };
    OggComments comments;
    quint32 length = 0;
    if (!take(&length) || quint64(end - p) < length) {
        return std::nullopt;
    }
    comments.vendor = QByteArray(reinterpret_cast<const char*>(p), qsizetype(length));
    p += length;
    quint32 count = 0;
    if (!take(&count)) {
        return std::nullopt;
    }
    for (quint32 i = 0; i < count; ++i) {
        if (!take(&length) || quint64(end - p) < length) {
            return std::nullopt;
        }
        comments.fields.append(QByteArray(reinterpret_cast<const char*>(p), qsizetype(length)));
        p += length;
    }
    return comments;
}

// Writes the layout that ParseCommentBody reads.
QByteArray CommentBody(const OggComments& comments) {
    QByteArray body;
    AppendLe32(body, quint32(comments.vendor.size()));
    body.append(comments.vendor);
    AppendLe32(body, quint32(comments.fields.size()));
    for (const QByteArray& field : comments.fields) {
        AppendLe32(body, quint32(field.size()));
        body.append(field);
    }
    return body;
}

QByteArray BuildVorbisCommentPacket(const OggComments& comments) {
    return QByteArray("\x03vorbis", 7) + CommentBody(comments) + QByteArray(1, '\x01');
}

QByteArray BuildOpusTagsPacket(const OggComments& comments) {
    return QByteArray("OpusTags") + CommentBody(comments);
}

QByteArray BuildFlacCommentBlock(const OggComments& comments, bool lastBlock) {
    return FlacBlock(kCommentBlock, lastBlock, CommentBody(comments));
}

namespace {

// The headers with packet 1 of `count` (or more, when `atLeast`) made by `build`.
std::vector<QByteArray> WithCommentPacket(const std::vector<QByteArray>& headers, size_t count,
                                          bool atLeast, const QByteArray& packet) {
    // Vorbis needs exactly 3 packets and Opus exactly 2. Speex needs 2 or more. Only index 1
    // changes; the rest are copied as they are.
    if (headers.size() < count || (!atLeast && headers.size() != count)) {
        return {};
    }
    std::vector<QByteArray> out = headers;
    out[1] = packet;
    return out;
}

} // namespace

std::vector<QByteArray> VorbisHeadersWithComments(const std::vector<QByteArray>& headers,
                                                  const OggComments& comments) {
    return WithCommentPacket(headers, 3, false, BuildVorbisCommentPacket(comments));
}

std::vector<QByteArray> OpusHeadersWithComments(const std::vector<QByteArray>& headers,
                                                const OggComments& comments) {
    return WithCommentPacket(headers, 2, false, BuildOpusTagsPacket(comments));
}

std::vector<QByteArray> SpeexHeadersWithComments(const std::vector<QByteArray>& headers,
                                                 const OggComments& comments) {
    // Extra headers after the comments are the encoder's own and stay.
    return WithCommentPacket(headers, 2, true, CommentBody(comments));
}

std::vector<QByteArray> FlacHeadersWithComments(const std::vector<QByteArray>& headers,
                                                const OggComments& comments) {
    // FlacWithComments reads headers.front(), so an empty list must stop here.
    return headers.empty() ? std::vector<QByteArray>() : FlacWithComments(headers, comments);
}

std::vector<QByteArray> HeadersWithComments(OggCodec codec, const std::vector<QByteArray>& headers,
                                            const OggComments& comments) {
    if (headers.empty()) {
        return {};
    }
    return CodecEntry(codec).headersWithComments(headers, comments);
}
