#include "join/JoinJob.h"

#include "common/FileHelpers.h"
#include "decode/JunctionCheck.h"
#include "decode/PcmSequence.h"
#include "join/Engine.h"
#include "join/JoinPlan.h"
#include "join/JoinTags.h"
#include "join/Leftovers.h"
#include "ogg/OggCodecs.h"
#include "ogg/OggRepage.h"
#include "ogg/OggSplice.h"
#include "ogg/OggVerify.h"
#include "platform/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kTickMs = 100;
constexpr qint64 kFramesPerChunk = 4096;
constexpr size_t kChunksQueued = 16;           // decoded audio waiting for the encoder
constexpr qint64 kEncoderInputBytes = 1 << 20; // written to the encoder, not yet taken

// A reason as a sentence of its own: ending with a full stop.
QString Sentence(QString text) {
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.'))) {
        text += QLatin1Char('.');
    }
    return text;
}

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file a descriptor is open on, for readers that want a name: never another file that took
// its name meanwhile.
QString ReadPath(int fd) {
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// The new file that becomes the output when all went well: a name of its own beside the output,
// made with O_EXCL (nothing already there, a planted link included, is ever followed) and written
// only through this descriptor.
struct PartialOutput {
    QString path;
    int fd = -1;

    PartialOutput() = default;
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;
    ~PartialOutput() { Discard(); }

    // Makes the file; why not, or empty.
    QString Reserve(const QString& folder, const QString& output) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString name =
                QStringLiteral(".joined-%1.ogg.part")
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            const QString candidate = QDir(folder).filePath(name);
            fd = ::open(QFile::encodeName(candidate).constData(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) {
                path = candidate;
                // Held while this run lives: a file nobody holds is a leftover to sweep.
                ::flock(fd, LOCK_EX);
                TakeOverPermissions(output);
                return QString();
            }
            if (errno != EEXIST) {
                return QStringLiteral("A new file cannot be made in %1: %2")
                    .arg(folder, SystemError(errno));
            }
        }
        return QStringLiteral("A new file cannot be made in %1.").arg(folder);
    }

    // The result replaces the earlier output as an editor saves a file: with its permission
    // bits, and, for root, its owner and group. Done before a byte is written, so the new
    // content is never more open than the old. A new output keeps what the umask gave it.
    void TakeOverPermissions(const QString& output) const {
        struct stat earlier {};
        if (::stat(QFile::encodeName(output).constData(), &earlier) != 0 ||
            !S_ISREG(earlier.st_mode)) {
            return;
        }
        if (::geteuid() == 0) {
            [[maybe_unused]] const int owned = ::fchown(fd, earlier.st_uid, earlier.st_gid);
        }
        ::fchmod(fd, earlier.st_mode & 0777);
    }

    // Makes the file durable; why not, or empty.
    QString Sync() const {
        if (::fsync(fd) != 0) {
            return QStringLiteral("The joined file cannot be saved: %1").arg(SystemError(errno));
        }
        return QString();
    }

    // Puts the file in place of `output`, if its name still refers to the file written.
    QString Commit(const QString& output) {
        struct stat written {};
        struct stat named {};
        if (::fstat(fd, &written) != 0) {
            return QStringLiteral("The joined file cannot be saved: %1").arg(SystemError(errno));
        }
        const QByteArray name = QFile::encodeName(path);
        if (::lstat(name.constData(), &named) != 0 || named.st_dev != written.st_dev ||
            named.st_ino != written.st_ino) {
            return QStringLiteral("The joined file was moved or replaced by another program "
                                  "while it was being written.");
        }
        if (std::rename(name.constData(), QFile::encodeName(output).constData()) != 0) {
            return QStringLiteral("%1 could not be replaced: %2").arg(output, SystemError(errno));
        }
        path.clear();
        return QString();
    }

    void Discard() {
        if (!path.isEmpty()) {
            ::unlink(QFile::encodeName(path).constData());
            path.clear();
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

// The chapter inputs of a join: each input at the start of its first link.
QList<ChapterInput> Chapters(const QStringList& paths, const QList<StreamFacts>& facts,
                             const std::vector<qint64>& linkStarts,
                             const std::vector<int>& firstLink) {
    QList<ChapterInput> chapters;
    for (qsizetype i = 0; i < facts.size(); ++i) {
        const auto link = static_cast<size_t>(firstLink.at(static_cast<size_t>(i)));
        chapters.append({paths.at(i), &facts.at(i).scan.links.front().comments,
                         link < linkStarts.size() ? linkStarts.at(link) : 0});
    }
    return chapters;
}

// Where each input's links begin in the list of all links.
std::vector<int> FirstLinks(const QList<StreamFacts>& facts) {
    std::vector<int> first;
    int count = 0;
    for (const StreamFacts& f : facts) {
        first.push_back(count);
        count += static_cast<int>(f.scan.links.size());
    }
    return first;
}

// The junctions of a result: where every input but the first begins.
std::vector<qint64> Junctions(const std::vector<qint64>& starts) {
    return starts.size() > 1 ? std::vector<qint64>(starts.begin() + 1, starts.end())
                             : std::vector<qint64>();
}

// The output's file when it is one of `inputs` (the same name, or the same file through a hard
// or symbolic link), else empty.
QString InputThatIs(const QString& output, const QStringList& inputs) {
    struct stat out {};
    if (::stat(QFile::encodeName(output).constData(), &out) != 0) {
        return QString(); // no file there: nothing of the inputs can be replaced
    }
    for (const QString& input : inputs) {
        struct stat in {};
        if (::stat(QFile::encodeName(input).constData(), &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino) {
            return input;
        }
    }
    return QString();
}

// True when the file at `output` is now one of the files read (by device and inode).
bool OutputIsOneOf(const QString& output, const QList<StreamFacts>& inputs) {
    struct stat out {};
    if (::stat(QFile::encodeName(output).constData(), &out) != 0) {
        return false;
    }
    return std::any_of(inputs.begin(), inputs.end(), [&out](const StreamFacts& f) {
        return f.scan.identity.device == static_cast<quint64>(out.st_dev) &&
               f.scan.identity.inode == static_cast<quint64>(out.st_ino);
    });
}

// What a join wrote: its length, and where each input (its first link) begins.
JoinedFile Joined(qint64 samples, int rate, const std::vector<qint64>& linkStarts,
                  const std::vector<int>& firstLink) {
    JoinedFile joined;
    joined.samples = samples;
    joined.rate = rate;
    for (const int link : firstLink) {
        joined.starts.push_back(linkStarts.at(static_cast<size_t>(link)));
    }
    return joined;
}

// Where each of `links` begins in a measured sequence.
std::vector<qint64> LinkStarts(const PcmSequence& sequence, int links) {
    std::vector<qint64> starts;
    starts.reserve(static_cast<size_t>(links));
    for (int i = 0; i < links; ++i) {
        starts.push_back(sequence.StartFrame(i));
    }
    return starts;
}

// Every link of every input as a source to decode, with the identity each file had when read.
QList<DecodeSource> SourcesOf(const QList<StreamFacts>& inputs,
                              std::vector<FileIdentity>* identities) {
    QList<DecodeSource> sources;
    for (const StreamFacts& f : inputs) {
        for (const OggLink& link : f.scan.links) {
            sources.append(DecodeSourceOf(f.scan.path, link));
            identities->push_back(f.scan.identity);
        }
    }
    return sources;
}

// Refuses a descriptor whose file is not the one read at first.
PcmSequence::IdentityCheck SameFilesAs(std::vector<FileIdentity> identities) {
    return [identities = std::move(identities)](int index, int descriptor) {
        const std::optional<FileIdentity> now = IdentityOf(descriptor);
        return now && *now == identities.at(static_cast<size_t>(index))
                   ? QString()
                   : QStringLiteral("it changed after it was checked");
    };
}

// Decoded audio on its way to the encoder: the decoder works on a thread of its own and hands
// chunks over; this thread writes them to the encoder's input as fast as it takes them, so both
// cores have work.
class EncoderFeed {
public:
    EncoderFeed(PcmSequence& sequence, int channels, std::atomic<qint64>& delivered)
        : sequence_(sequence), channels_(channels), delivered_(delivered),
          producer_([this] { Produce(); }) {}
    ~EncoderFeed() { Stop(); }
    EncoderFeed(const EncoderFeed&) = delete;
    EncoderFeed& operator=(const EncoderFeed&) = delete;

    // The encoder has started: feed it from now on.
    void Attach(RunningProcess* encoder) {
        encoder_ = encoder;
        encoder->OnInputTaken([this] { Feed(); });
        Feed();
    }

    // The encoder has ended: stops decoding; what went wrong decoding, if anything.
    QString Stop() {
        encoder_ = nullptr;
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
            space_.notify_all();
        }
        if (producer_.joinable()) {
            producer_.join();
        }
        return decodeError_;
    }

private:
    void Produce() {
        std::vector<float> buffer(static_cast<size_t>(kFramesPerChunk * channels_));
        while (true) {
            const qint64 got = sequence_.Read(buffer.data(), kFramesPerChunk);
            std::unique_lock lock(mutex_);
            if (got < 0) {
                decodeError_ = sequence_.Error();
            }
            if (got <= 0 || stop_) {
                produced_ = true;
                break;
            }
            space_.wait(lock, [this] { return chunks_.size() < kChunksQueued || stop_; });
            chunks_.emplace_back(reinterpret_cast<const char*>(buffer.data()),
                                 static_cast<qsizetype>(got * channels_ * sizeof(float)));
            delivered_ = sequence_.FramesRead();
            lock.unlock();
            Wake();
        }
        Wake();
    }

    void Wake() {
        QMetaObject::invokeMethod(
            &context_, [this] { Feed(); }, Qt::QueuedConnection);
    }

    void Feed() {
        if (encoder_ == nullptr) {
            return;
        }
        const std::lock_guard lock(mutex_);
        while (!chunks_.empty() && encoder_->PendingInput() < kEncoderInputBytes) {
            encoder_->WriteInput(chunks_.front());
            chunks_.pop_front();
            space_.notify_one();
        }
        if (chunks_.empty() && produced_ && !inputClosed_) {
            inputClosed_ = true;
            encoder_->CloseInput();
        }
    }

    PcmSequence& sequence_;
    int channels_;
    std::atomic<qint64>& delivered_;
    QObject context_;                   // where Feed() runs: this thread
    RunningProcess* encoder_ = nullptr; // while it runs
    std::mutex mutex_;
    std::condition_variable space_;
    std::deque<QByteArray> chunks_;
    bool produced_ = false;
    bool stop_ = false;
    bool inputClosed_ = false;
    QString decodeError_;
    std::thread producer_; // last: it starts once everything above is there
};

// The result would replace one of the inputs.
JoinOutcome OutputIsInput(const QString& output) {
    return JoinOutcome::Refused(
        JoinOutcome::Why::OutputIsInput,
        QStringLiteral("%1 is also an input; choose another output.").arg(output), output);
}

} // namespace

bool OutputNamesAFolder(const QString& output) {
    if (output.endsWith(QLatin1Char('/'))) {
        return true;
    }
    struct stat info {};
    return ::stat(QFile::encodeName(output).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What one Start() holds while it runs. The encoder goes first when this goes (its callbacks
// reach the feed and the repager), and the partial output last.
struct JoinJob::Work {
    PartialOutput partial;
    std::vector<int> firstLink;
    // A copy: what the splice reads and how far it has come.
    std::vector<OggSpliceInput> spliceInputs;
    std::atomic<qint64> done{0};
    std::atomic<qint64> all{1};
    OggSpliceResult spliced;
    // A re-encode: the decoded sequence and where its encoded pages go.
    std::unique_ptr<PcmSequence> sequence;
    std::vector<qint64> starts;
    std::atomic<qint64> delivered{0};
    qint64 totalFrames = 1;
    bool measured = false;
    std::unique_ptr<OggRepager> repager;
    bool repageFailed = false;
    std::unique_ptr<EncoderFeed> feed;
    std::unique_ptr<CommandRun> encoder;
    // The read-back: what it found.
    QString problem;

    ~Work() {
        if (feed) {
            feed->Stop();
        }
        encoder.reset();
    }
};

JoinJob::JoinJob(ProcessRunner& runner, JoinRequest request, QObject* parent)
    : QObject(parent), runner_(runner), request_(std::move(request)), ticker_(new QTimer(this)) {
    // Relative to where the program runs, never to anything else.
    request_.output = QDir::current().absoluteFilePath(request_.output);
    for (QString& input : request_.inputs) {
        input = QDir::current().absoluteFilePath(input);
    }
    ticker_->setInterval(kTickMs);
    // While the job works: how far it has come, and whether a stop that does not come through
    // the event loop (a signal's flag) has been asked for.
    connect(ticker_, &QTimer::timeout, this, [this] {
        if (Stopping()) {
            return;
        }
        if (fraction_) {
            emit progress(std::clamp(fraction_(), 0.0, 1.0));
        }
    });
}

JoinJob::~JoinJob() {
    cancel_ = true;
    if (work_ && work_->encoder) {
        work_->encoder->Stop();
    }
    JoinWorker();
    work_.reset();
}

void JoinJob::LeaveOut(const QList<RefusedInput>& refused) {
    for (const RefusedInput& input : refused) {
        request_.inputs.removeAll(input.path);
    }
    prepared_ = false;
}

void JoinJob::Cancel() {
    cancel_ = true;
    if (work_ && work_->encoder) {
        work_->encoder->Stop();
    }
    JoinWorker();
    if (mode_ == Mode::Joining) {
        Finish(JoinOutcome::Cancelled());
    }
}

bool JoinJob::Stopping() {
    if (!cancel_ && stopRequested_ && stopRequested_()) {
        Cancel();
    }
    return cancel_;
}

void JoinJob::Report(std::function<double()> fraction) {
    fraction_ = std::move(fraction);
}

void JoinJob::Aside(std::function<void()> work, std::function<void()> then) {
    JoinWorker();
    worker_ = std::thread([this, work = std::move(work), then = std::move(then)]() mutable {
        work();
        QMetaObject::invokeMethod(
            this,
            [this, then = std::move(then)] {
                JoinWorker();
                if (mode_ != Mode::Idle) {
                    then(); // else the job was stopped meanwhile and has ended
                }
            },
            Qt::QueuedConnection);
    });
}

void JoinJob::JoinWorker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void JoinJob::Finish(const JoinOutcome& outcome) {
    if (mode_ != Mode::Joining) {
        return;
    }
    mode_ = Mode::Idle;
    ticker_->stop();
    Report({});
    JoinWorker();
    work_.reset(); // a partial output that did not become the output is removed here
    outcome_ = outcome;
    emit finished(outcome);
}

std::optional<JoinOutcome> JoinJob::ClaimOutputFolder() {
    if (lock_.Held()) {
        return std::nullopt;
    }
    const QString folder = QFileInfo(request_.output).path();
    bool busy = false;
    if (lock_.TryLock(folder, &busy)) {
        return std::nullopt;
    }
    return busy ? JoinOutcome::Refused(
                      JoinOutcome::Why::FolderBusy,
                      QStringLiteral("Another join is writing into %1 just now. Please try "
                                     "again when it has finished.")
                          .arg(folder),
                      folder)
                : JoinOutcome::Failed(lock_.Problem());
}

void JoinJob::ReleaseOutputFolder() {
    if (mode_ != Mode::Joining) {
        lock_.Release();
    }
}

void JoinJob::Probe(std::function<void()> then) {
    plan_ = JoinPlanFacts{};
    prepared_ = false;
    refusal_.reset();
    if (OutputNamesAFolder(request_.output)) {
        refusal_ = JoinOutcome::Refused(
            JoinOutcome::Why::OutputIsFolder,
            QStringLiteral("%1 is a folder; the joined file needs a file name of its own.")
                .arg(request_.output),
            request_.output);
        then();
        return;
    }
    // Checked before anything is read, and again just before the output is replaced.
    if (const QString input = InputThatIs(request_.output, request_.inputs); !input.isEmpty()) {
        refusal_ = OutputIsInput(request_.output);
        then();
        return;
    }
    const QStringList inputs = request_.inputs;
    auto facts = std::make_shared<QList<StreamFacts>>();
    Aside([inputs, facts, this] { *facts = ProbeAll(inputs, &cancel_); },
          [this, facts, then = std::move(then)] {
              plan_.inputs = std::move(*facts);
              refusal_ = Judge();
              prepared_ = !refusal_;
              then();
          });
}

std::optional<JoinOutcome> JoinJob::Judge() {
    if (Stopping()) {
        return JoinOutcome::Cancelled();
    }
    QList<RefusedInput> bad;
    for (qsizetype i = 0; i < plan_.inputs.size(); ++i) {
        if (!plan_.inputs.at(i).ok) {
            bad.append({request_.inputs.at(i), plan_.inputs.at(i).problem});
        }
    }
    if (!bad.isEmpty()) {
        return JoinOutcome::Refused(JoinOutcome::Why::Inputs,
                                    QStringLiteral("Some files cannot be joined."), QString(), bad);
    }
    plan_.reencode = !AllJoinAsTheyAre(plan_.inputs);
    if (plan_.reencode) {
        plan_.target = ChooseTargetFormat(plan_.inputs);
    }
    if (plan_.reencode && request_.engine.isEmpty()) {
        return JoinOutcome::Refused(
            JoinOutcome::Why::NoEngine,
            QStringLiteral("ffmpeg is needed to re-encode these files and was not found."));
    }
    if (plan_.reencode) {
        consent_ = false;
        emit consentNeeded();
        if (Stopping()) {
            return JoinOutcome::Cancelled(); // stopped while asked
        }
        if (!consent_) {
            return JoinOutcome::Refused(JoinOutcome::Why::Declined,
                                        QStringLiteral("Re-encoding was declined."));
        }
    }
    return std::nullopt;
}

void JoinJob::Later(std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void JoinJob::Prepare() {
    if (mode_ != Mode::Idle) {
        return;
    }
    mode_ = Mode::Preparing;
    Later([this] {
        Probe([this] {
            mode_ = Mode::Idle;
            emit prepared();
        });
    });
}

void JoinJob::Start() {
    if (mode_ != Mode::Idle) {
        return;
    }
    mode_ = Mode::Joining;
    outcome_.reset();
    result_ = JoinedFile{};
    ticker_->start();
    Later([this] {
        if (mode_ != Mode::Joining) {
            return; // cancelled before it began
        }
        if (prepared_) {
            Begin();
            return;
        }
        Probe([this] {
            if (refusal_) {
                Finish(*refusal_);
            } else {
                Begin();
            }
        });
    });
}

void JoinJob::Begin() {
    if (Stopping()) {
        Finish(JoinOutcome::Cancelled());
        return;
    }
    if (std::optional<JoinOutcome> refused = ClaimOutputFolder()) {
        Finish(*refused);
        return;
    }
    const QString folder = QFileInfo(request_.output).path();
    SweepLeftovers(folder);
    work_ = std::make_unique<Work>();
    if (const QString problem = work_->partial.Reserve(folder, request_.output);
        !problem.isEmpty()) {
        Finish(JoinOutcome::Failed(problem));
        return;
    }
    work_->firstLink = FirstLinks(plan_.inputs);
    emit stageReached(Stage::Writing);
    if (plan_.reencode) {
        StartReencode();
    } else {
        StartSplice();
    }
}

void JoinJob::CheckThenReplace(qint64 finalGranule, OggCodec codec, int rate,
                               std::vector<qint64> starts, JoinedFile joined) {
    // The writing is complete; the read-back that follows says nothing more of its own.
    Report({});
    emit progress(1.0);
    emit stageReached(Stage::Checking);
    if (Stopping()) {
        return;
    }
    Work& work = *work_;
    Aside(
        [&work, this, finalGranule, codec, rate, starts = std::move(starts)] {
            // The pages and the junctions are read side by side; a fault in the pages is the
            // one told, as the junctions' decoding may only follow from it.
            QString decoded;
            std::thread junctions([&] {
                decoded = CheckJunctions(work.partial.fd, codec, Junctions(starts), rate, &cancel_);
            });
            const OggCheck pages = VerifyOggFile(ReadPath(work.partial.fd), finalGranule, &cancel_);
            junctions.join();
            const QString fault = pages.ok ? decoded : pages.reason;
            if (!fault.isEmpty()) {
                work.problem =
                    QStringLiteral("The joined file did not come out right: %1.").arg(fault);
            }
        },
        [this, joined = std::move(joined)] {
            if (Stopping()) {
                return;
            }
            if (!work_->problem.isEmpty()) {
                Finish(JoinOutcome::Failed(work_->problem));
                return;
            }
            result_ = joined;
            Replace();
        });
}

void JoinJob::Replace() {
    emit stageReached(Stage::Replacing);
    if (const QString problem = work_->partial.Sync(); !problem.isEmpty()) {
        Finish(JoinOutcome::Failed(problem));
        return;
    }
    // The last moment a stop keeps the earlier output, and the last look at what the output
    // names now: a link to an input made while the join ran is not replaced either.
    if (Stopping()) {
        return;
    }
    if (OutputIsOneOf(request_.output, plan_.inputs)) {
        Finish(OutputIsInput(request_.output));
        return;
    }
    if (const QString problem = work_->partial.Commit(request_.output); !problem.isEmpty()) {
        Finish(JoinOutcome::Failed(problem));
        return;
    }
    Finish(JoinOutcome::Done());
}

void JoinJob::StartSplice() {
    Work& work = *work_;
    for (const StreamFacts& f : std::as_const(plan_.inputs)) {
        for (const OggLink& link : f.scan.links) {
            work.spliceInputs.push_back({f.scan.path, f.scan.identity, link});
        }
    }
    const OggLink& first = work.spliceInputs.front().link;

    // The chapters are written first with estimated times and put right once every input is
    // in place; the times have a fixed width, so the header keeps its size.
    std::vector<qint64> estimated;
    qint64 total = 0;
    for (const OggSpliceInput& input : work.spliceInputs) {
        estimated.push_back(total);
        total += input.link.length;
    }
    const int hourDigits = HourDigitsFor(total, first.sampleRate);
    const auto comments = [this, rate = first.sampleRate, vendor = first.comments.vendor,
                           hourDigits](const std::vector<qint64>& starts) {
        return JoinedComments(Chapters(request_.inputs, plan_.inputs, starts, work_->firstLink),
                              rate, vendor, hourDigits);
    };
    Report([&work] { return static_cast<double>(work.done) / static_cast<double>(work.all); });
    Aside(
        [&work, this, comments, estimated = comments(estimated)] {
            work.spliced = SpliceOgg(
                work.spliceInputs, work.partial.fd, estimated,
                [&work](qint64 bytes, qint64 of) {
                    work.done = bytes;
                    work.all = std::max<qint64>(1, of);
                },
                &cancel_, comments);
        },
        [this] { SpliceWritten(); });
}

void JoinJob::SpliceWritten() {
    Work& work = *work_;
    if (Stopping() || work.spliced.cancelled) {
        Finish(JoinOutcome::Cancelled());
        return;
    }
    if (!work.spliced.ok) {
        Finish(JoinOutcome::Failed(Sentence(work.spliced.reason)));
        return;
    }
    const OggLink& first = work.spliceInputs.front().link;
    CheckThenReplace(work.spliced.finalGranule, first.codec, first.sampleRate,
                     work.spliced.inputStarts,
                     Joined(work.spliced.totalSamples, first.sampleRate, work.spliced.inputStarts,
                            work.firstLink));
}

void JoinJob::StartReencode() {
    Work& work = *work_;
    const TargetFormat& target = plan_.target;
    std::vector<FileIdentity> identities;
    const QList<DecodeSource> sources = SourcesOf(plan_.inputs, &identities);
    work.sequence = std::make_unique<PcmSequence>(sources, target.sampleRate, target.channels);
    work.sequence->SetIdentityCheck(SameFilesAs(std::move(identities)));
    Report([&work] {
        return static_cast<double>(work.delivered) / static_cast<double>(work.totalFrames);
    });
    Aside([&work] { work.measured = work.sequence->Measure(); },
          [this, links = static_cast<int>(sources.size())] { Measured(links); });
}

void JoinJob::Measured(int links) {
    Work& work = *work_;
    if (Stopping()) {
        Finish(JoinOutcome::Cancelled());
        return;
    }
    if (!work.measured) {
        Finish(JoinOutcome::Failed(Sentence(work.sequence->Error())));
        return;
    }
    const TargetFormat& target = plan_.target;
    PcmSequence& sequence = *work.sequence;
    work.totalFrames = std::max<qint64>(1, sequence.TotalFrames());
    work.starts = LinkStarts(sequence, links);
    work.repager = std::make_unique<OggRepager>(
        work.partial.fd,
        JoinedComments(Chapters(request_.inputs, plan_.inputs, work.starts, work.firstLink),
                       target.sampleRate, QByteArray(),
                       HourDigitsFor(sequence.TotalFrames(), target.sampleRate)));
    work.feed = std::make_unique<EncoderFeed>(sequence, target.channels, work.delivered);
    work.encoder = std::make_unique<CommandRun>(runner_);
    connect(work.encoder.get(), &CommandRun::finished, this, &JoinJob::EncoderEnded);
    RunOptions options;
    options.withInput = true;
    options.onStarted = [&work](RunningProcess& process) {
        process.OnOutputData([&work, &process](const QByteArray& bytes) {
            if (!work.repageFailed && !work.repager->Feed(bytes.constData(), bytes.size())) {
                work.repageFailed = true;
                process.Kill();
            }
        });
        work.feed->Attach(&process);
    };
    work.encoder->Start(request_.engine, target.EncoderArguments(), options);
}

void JoinJob::EncoderEnded(const RunResult& run) {
    Work& work = *work_;
    const QString decodeError = work.feed->Stop();
    if (Stopping()) {
        Finish(JoinOutcome::Cancelled());
        return;
    }
    if (!decodeError.isEmpty()) {
        Finish(JoinOutcome::Failed(Sentence(decodeError)));
        return;
    }
    OggRepager& repager = *work.repager;
    const auto repageProblem = [&repager] {
        return repager.WriteFailed() ? Sentence(repager.error())
                                     : QStringLiteral("The encoded audio could not be written: %1.")
                                           .arg(repager.error());
    };
    if (work.repageFailed) {
        // The engine was stopped here, because its output could not be taken: that is the
        // reason, not the engine's end.
        Finish(JoinOutcome::Failed(repageProblem()));
        return;
    }
    const qint64 frames = work.sequence->TotalFrames();
    const JoinOutcome outcome = JudgeEngineRun(
        run, false, [&] { return repager.Finish(frames) ? QString() : repageProblem(); });
    if (!outcome.IsDone()) {
        Finish(outcome);
        return;
    }
    const OggCodec codec = repager.codec().value_or(OggCodec::Vorbis);
    const int rate = PlaybackRate(codec, plan_.target.sampleRate);
    CheckThenReplace(repager.finalGranule(), codec, rate, work.starts,
                     Joined(frames, plan_.target.sampleRate, work.starts, work.firstLink));
}
