#pragma once

// Comment headers: Vorbis comment packets, OpusTags, FLAC VORBIS_COMMENT blocks and Speex
// comment packets, read and built from a vendor string and "KEY=value" fields.

#include "ogg/OggPackets.h"

#include <optional>
#include <vector>

// Reads a comment body (vendor length, vendor, count, fields; little-endian lengths).
std::optional<OggComments> ParseCommentBody(const unsigned char* data, long size);

// The comment body alone, as FLAC and Speex carry it.
QByteArray CommentBody(const OggComments& comments);

// 0x03 "vorbis" + body + framing bit.
QByteArray BuildVorbisCommentPacket(const OggComments& comments);

// "OpusTags" + body.
QByteArray BuildOpusTagsPacket(const OggComments& comments);

// A VORBIS_COMMENT metadata block with its 4-byte block header.
QByteArray BuildFlacCommentBlock(const OggComments& comments, bool lastBlock);

// The stream's header packets with the comment header replaced by one holding `comments`.
// FLAC keeps STREAMINFO first and the new VORBIS_COMMENT second (the Ogg mapping wants it
// there), keeps PICTURE and APPLICATION blocks and drops what would be wrong after a join
// (SEEKTABLE, CUESHEET) or useless (PADDING); the last-block flag and the count of header
// packets are set to match. Empty when the headers cannot be read.
std::vector<QByteArray> HeadersWithComments(OggCodec codec, const std::vector<QByteArray>& headers,
                                            const OggComments& comments);

// The same for one codec each, as the table of codecs hands them out.
std::vector<QByteArray> VorbisHeadersWithComments(const std::vector<QByteArray>& headers,
                                                  const OggComments& comments);
std::vector<QByteArray> OpusHeadersWithComments(const std::vector<QByteArray>& headers,
                                                const OggComments& comments);
std::vector<QByteArray> SpeexHeadersWithComments(const std::vector<QByteArray>& headers,
                                                 const OggComments& comments);
std::vector<QByteArray> FlacHeadersWithComments(const std::vector<QByteArray>& headers,
                                                const OggComments& comments);
