#include "join/JoinPlan.h"

#include "common/FileHelpers.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// One copy of each distinct byte string: files from one encoder setting carry the same
// identification and setup headers (kilobytes each), and thousands of inputs would otherwise
// hold thousands of copies.
class SharedBytes {
public:
    void Share(QByteArray& bytes) {
        if (bytes.isEmpty()) {
            return;
        }
        if (const auto at = pool_.constFind(bytes); at != pool_.cend()) {
            bytes = *at; // the pool's copy, shared
        } else {
            pool_.insert(bytes);
        }
    }

private:
    QSet<QByteArray> pool_;
};

} // namespace

QList<StreamFacts> ProbeAll(const QStringList& inputs, const std::atomic<bool>* cancel) {
    QList<StreamFacts> facts;
    facts.reserve(inputs.size());
    SharedBytes shared;
    for (const QString& input : inputs) {
        if (cancel != nullptr && *cancel) {
            break;
        }
        StreamFacts f = ProbeFile(input);
        shared.Share(f.joinKey);
        for (OggLink& link : f.scan.links) {
            shared.Share(link.joinKey);
            for (QByteArray& header : link.headers) {
                shared.Share(header);
            }
        }
        facts.append(std::move(f));
    }
    return facts;
}

bool AllJoinAsTheyAre(const QList<StreamFacts>& facts) {
    // An empty key stands for a chained file whose links differ among themselves.
    return std::all_of(facts.begin(), facts.end(), [&facts](const StreamFacts& f) {
        return !f.joinKey.isEmpty() && f.joinKey == facts.constFirst().joinKey;
    });
}

QList<FormatDifference> DifferingInputs(const QList<StreamFacts>& facts) {
    QList<FormatDifference> differing;
    const StreamFacts& first = facts.constFirst();
    for (qsizetype i = 1; i < facts.size(); ++i) {
        const StreamFacts& f = facts.at(i);
        if (!f.joinKey.isEmpty() && f.joinKey == first.joinKey) {
            continue;
        }
        differing.append({i, f.Describe() == first.Describe()
                                 ? f.Describe() + QStringLiteral(", other encoder settings")
                                 : f.Describe()});
    }
    return differing;
}
