// Comment bodies: ParseCommentBody, and the bodies and packets built from what it read, which
// must read back the same in each codec's wrapping.

#include "FuzzTarget.h"
#include "ogg/OggComments.h"

namespace {

void CheckReadsBack(const QByteArray& built, long skip, const OggComments& comments) {
    const auto* data = reinterpret_cast<const unsigned char*>(built.constData());
    const auto again = ParseCommentBody(data + skip, built.size() - skip);
    if (!again || *again != comments) {
        FuzzBroken("built comments do not read back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto comments = ParseCommentBody(data, long(size));
    FuzzInputRead() = comments.has_value();
    if (!comments) {
        return 0;
    }
    CheckReadsBack(CommentBody(*comments), 0, *comments);
    CheckReadsBack(BuildVorbisCommentPacket(*comments), 7, *comments);
    CheckReadsBack(BuildOpusTagsPacket(*comments), 8, *comments);
    CheckReadsBack(BuildFlacCommentBlock(*comments, true), 4, *comments);
    return 0;
}
