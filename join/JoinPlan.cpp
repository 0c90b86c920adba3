#include "join/JoinPlan.h"

#include "common/FileHelpers.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One copy of each distinct byte string: files from one encoder setting carry the same
// identification and setup headers (kilobytes each), and thousands of inputs would otherwise
// hold thousands of copies.
class SharedBytes {
public:
    // The headers and keys of `facts` become the pool's copies where it has them.
    void ShareAll(StreamFacts& facts) {
        const std::lock_guard lock(mutex_);
        Share(facts.joinKey);
        for (OggLink& link : facts.scan.links) {
            Share(link.joinKey);
            for (QByteArray& header : link.headers) {
                Share(header);
            }
        }
    }

private:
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

    std::mutex mutex_;
    QSet<QByteArray> pool_;
};

} // namespace

QList<StreamFacts> ProbeAll(const QStringList& inputs, const std::atomic<bool>* cancel) {
    // Reading is mostly checksums and headers, the same work for every file: the inputs are
    // read by as many threads as there are cores (at most four), each taking the next file.
    const qsizetype count = inputs.size();
    std::vector<StreamFacts> read(static_cast<size_t>(count));
    std::atomic<qsizetype> next{0};
    SharedBytes shared;
    const auto work = [&] {
        for (qsizetype i = next++; i < count && !(cancel != nullptr && *cancel); i = next++) {
            StreamFacts& f = read[static_cast<size_t>(i)];
            f = ProbeFile(inputs.at(i));
            shared.ShareAll(f);
        }
    };
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
    const auto helpers = static_cast<qsizetype>(std::min<qsizetype>(cores, count)) - 1;
    std::vector<std::thread> threads;
    for (qsizetype t = 0; t < helpers; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }

    QList<StreamFacts> facts;
    if (cancel != nullptr && *cancel) {
        return facts;
    }
    facts.reserve(count);
    for (StreamFacts& f : read) {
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
