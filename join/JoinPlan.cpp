#include "join/JoinPlan.h"

#include "common/FileHelpers.h"

#include <algorithm>
#include <cmath>

QList<StreamFacts> ProbeAll(const QStringList& inputs, const std::atomic<bool>* cancel) {
    QList<StreamFacts> facts;
    facts.reserve(inputs.size());
    for (const QString& input : inputs) {
        if (cancel != nullptr && *cancel) {
            break;
        }
        facts.append(ProbeFile(input));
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
