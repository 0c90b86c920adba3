#include "join/JoinJob.h"

#include "common/Failure.h"
#include "common/FileHelpers.h"
#include "common/ProgressDisplay.h"
#include "decode/JunctionCheck.h"
#include "decode/PcmSequence.h"
#include "join/Engine.h"
#include "join/JoinPlan.h"
#include "join/JoinTags.h"
#include "join/Leftovers.h"
#include "ogg/OggRepage.h"
#include "ogg/OggSplice.h"
#include "ogg/OggVerify.h"
#include "platform/ProcessRunner.h"

#include <QDir>
#include <QEventLoop>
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

    void Reserve(const QString& folder, const QString& output) {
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
                return;
            }
            if (errno != EEXIST) {
                throw Failure(QStringLiteral("A new file cannot be made in %1: %2")
                                  .arg(folder, SystemError(errno)));
            }
        }
        throw Failure(QStringLiteral("A new file cannot be made in %1.").arg(folder));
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

// The bar as the job's work sees it: what it sets goes out as the job's progress.
class ProgressRelay : public ProgressDisplay {
public:
    ProgressRelay(JoinJob& job, QString caption, double value)
        : job_(job), caption_(std::move(caption)), value_(value) {}
    QString Caption() const override { return caption_; }
    void SetCaption(const QString& caption) override {
        caption_ = caption;
        emit job_.progress(value_ / 100.0, caption_);
    }
    double Value() const override { return value_; }
    void SetValue(double value) override {
        value_ = value;
        emit job_.progress(value_ / 100.0, caption_);
    }

private:
    JoinJob& job_;
    QString caption_;
    double value_;
};

// Keeps the event loop going until `finished` says so: the window stays responsive, the caption
// counts "Please wait.. k" after about five seconds, and the value follows `fraction`.
class Waiting {
public:
    Waiting(ProgressDisplay& bar, std::function<double()> fraction)
        : bar_(bar), caption_(&bar, bar.Caption()), fraction_(std::move(fraction)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            caption_.Tick();
            bar_.SetValue(std::clamp(fraction_(), 0.0, 1.0) * 100.0);
        });
        timer_.start(kTickMs);
    }
    ~Waiting() { caption_.Restore(); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    QEventLoop& Loop() { return loop_; }
    // Wakes the wait from any thread.
    void Wake() {
        QMetaObject::invokeMethod(
            &loop_, [this] { loop_.quit(); }, Qt::QueuedConnection);
    }
    // Runs the loop until `finished()`; false when the application is quitting.
    bool Until(const std::function<bool()>& finished) {
        while (!finished()) {
            if (loop_.exec() != 0) {
                return false;
            }
        }
        return true;
    }

private:
    ProgressDisplay& bar_;
    WaitCaption caption_;
    std::function<double()> fraction_;
    QEventLoop loop_;
    QTimer timer_;
};

// Runs `work` on a thread of its own while the event loop goes on here.
void RunAside(const std::function<void()>& work, Waiting& wait, std::atomic<bool>& cancel) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
        wait.Wake();
    });
    if (!wait.Until([&] { return done.load(); })) {
        cancel = true;
        wait.Until([&] { return done.load(); });
    }
    thread.join();
}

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

} // namespace

bool OutputNamesAFolder(const QString& output) {
    if (output.endsWith(QLatin1Char('/'))) {
        return true;
    }
    struct stat info {};
    return ::stat(QFile::encodeName(output).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

JoinJob::JoinJob(ProcessRunner& runner, JoinRequest request, QObject* parent)
    : QObject(parent), runner_(runner), request_(std::move(request)) {
    // Relative to where the program runs, never to anything else.
    request_.output = QDir::current().absoluteFilePath(request_.output);
    for (QString& input : request_.inputs) {
        input = QDir::current().absoluteFilePath(input);
    }
}

void JoinJob::LeaveOut(const QList<RefusedInput>& refused) {
    for (const RefusedInput& input : refused) {
        request_.inputs.removeAll(input.path);
    }
    prepared_ = false;
}

JoinJob::~JoinJob() = default;

void JoinJob::Cancel() {
    cancel_ = true;
    control_.Abort();
}

bool JoinJob::Stopping() {
    if (!cancel_ && stopRequested_ && stopRequested_()) {
        Cancel();
    }
    return cancel_;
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
                      QStringLiteral("Another join is writing into %1 just now. Please try "
                                     "again when it has finished.")
                          .arg(folder))
                : JoinOutcome::Failed(lock_.Problem());
}

std::optional<JoinOutcome> JoinJob::Prepare() {
    plan_ = JoinPlanFacts{};
    prepared_ = false;
    if (OutputNamesAFolder(request_.output)) {
        return JoinOutcome::Refused(
            QStringLiteral("%1 is a folder; the joined file needs a file name of its own.")
                .arg(request_.output));
    }
    // Checked before anything is read, and again just before the output is replaced.
    if (const QString input = InputThatIs(request_.output, request_.inputs); !input.isEmpty()) {
        return JoinOutcome::OutputIsInput(request_.output);
    }
    plan_.inputs = ProbeAll(request_.inputs);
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
        return JoinOutcome::Refused(QStringLiteral("Some files cannot be joined."), bad);
    }
    plan_.reencode = !AllJoinAsTheyAre(plan_.inputs);
    if (plan_.reencode) {
        plan_.target = ChooseTargetFormat(plan_.inputs);
    }
    if (plan_.reencode && request_.engine.isEmpty()) {
        return JoinOutcome::Refused(kNoEngineMessage);
    }
    if (plan_.reencode) {
        consent_ = false;
        emit consentNeeded(ReencodeQuestion(request_.inputs, plan_.inputs, plan_.target));
        if (Stopping()) {
            return JoinOutcome::Cancelled(); // stopped while asked
        }
        if (!consent_) {
            return JoinOutcome::Refused(QString()); // declined: nothing more to say
        }
    }
    prepared_ = true;
    return std::nullopt;
}

JoinOutcome JoinJob::Run(const QString& baseCaption, double baseValue) {
    if (!prepared_) {
        if (std::optional<JoinOutcome> refused = Prepare()) {
            return *refused;
        }
    }
    if (Stopping()) {
        return JoinOutcome::Cancelled();
    }
    result_ = JoinedFile{};
    if (std::optional<JoinOutcome> refused = ClaimOutputFolder()) {
        return *refused;
    }
    const QString folder = QFileInfo(request_.output).path();
    SweepLeftovers(folder);
    PartialOutput partial;
    try {
        partial.Reserve(folder, request_.output);
    } catch (const Failure& failure) {
        return JoinOutcome::Failed(failure.description());
    }
    emit stageReached(Stage::Writing);
    ProgressRelay bar(*this, baseCaption, baseValue);
    JoinOutcome outcome = plan_.reencode ? Reencode(partial.fd, bar) : Splice(partial.fd, bar);
    if (Stopping()) {
        return JoinOutcome::Cancelled();
    }
    if (!outcome.IsDone()) {
        return outcome;
    }
    emit stageReached(Stage::Replacing);
    if (const QString problem = partial.Sync(); !problem.isEmpty()) {
        return JoinOutcome::Failed(problem);
    }
    // The last moment a stop keeps the earlier output, and the last look at what the output
    // names now: a link to an input made while the join ran is not replaced either.
    if (Stopping()) {
        return JoinOutcome::Cancelled();
    }
    if (OutputIsOneOf(request_.output, plan_.inputs)) {
        return JoinOutcome::OutputIsInput(request_.output);
    }
    if (const QString problem = partial.Commit(request_.output); !problem.isEmpty()) {
        return JoinOutcome::Failed(problem);
    }
    return outcome;
}

QString JoinJob::CheckWritten(int fd, ProgressDisplay& bar, qint64 finalGranule, OggCodec codec,
                              int rate, const std::vector<qint64>& starts) {
    emit stageReached(Stage::Checking);
    if (Stopping()) {
        return QString(); // the caller sees the stop
    }
    // On a thread of its own, so that a stop (a signal, a click) is seen while it reads.
    const double value = bar.Value() / 100.0;
    Waiting wait(bar, [value] { return value; });
    QString problem;
    RunAside(
        [&] {
            const QString written = ReadPath(fd);
            const OggCheck pages = VerifyOggFile(written, finalGranule, &cancel_);
            if (!pages.ok) {
                problem =
                    QStringLiteral("The joined file did not come out right: %1.").arg(pages.reason);
                return;
            }
            const QString decoded =
                CheckJunctions(written, codec, Junctions(starts), rate, &cancel_);
            if (!decoded.isEmpty()) {
                problem =
                    QStringLiteral("The joined file did not come out right: %1.").arg(decoded);
            }
        },
        wait, cancel_);
    return Stopping() ? QString() : problem;
}

JoinOutcome JoinJob::Splice(int fd, ProgressDisplay& bar) {
    std::vector<OggSpliceInput> inputs;
    for (const StreamFacts& f : std::as_const(plan_.inputs)) {
        for (const OggLink& link : f.scan.links) {
            inputs.push_back({f.scan.path, f.scan.identity, link});
        }
    }
    const std::vector<int> firstLink = FirstLinks(plan_.inputs);
    const OggLink& first = inputs.front().link;

    // The chapters are written first with estimated times and put right once every input is
    // in place; the times have a fixed width, so the header keeps its size.
    std::vector<qint64> estimated;
    qint64 total = 0;
    for (const OggSpliceInput& input : inputs) {
        estimated.push_back(total);
        total += input.link.length;
    }
    const int hourDigits = HourDigitsFor(total, first.sampleRate);
    const QByteArray vendor = first.comments.vendor;
    const auto comments = [&](const std::vector<qint64>& starts) {
        return JoinedComments(Chapters(request_.inputs, plan_.inputs, starts, firstLink),
                              first.sampleRate, vendor, hourDigits);
    };

    std::atomic<qint64> done{0};
    std::atomic<qint64> all{1};
    OggSpliceResult spliced;
    {
        Waiting wait(bar, [&] { return static_cast<double>(done) / static_cast<double>(all); });
        RunAside(
            [&] {
                spliced = SpliceOgg(
                    inputs, fd, comments(estimated),
                    [&](qint64 bytes, qint64 of) {
                        done = bytes;
                        all = std::max<qint64>(1, of);
                    },
                    &cancel_, comments);
            },
            wait, cancel_);
    }
    if (Stopping() || spliced.cancelled) {
        return JoinOutcome::Cancelled();
    }
    if (!spliced.ok) {
        return JoinOutcome::Failed(Sentence(spliced.reason));
    }
    const QString problem = CheckWritten(fd, bar, spliced.finalGranule, first.codec,
                                         first.sampleRate, spliced.inputStarts);
    if (Stopping()) {
        return JoinOutcome::Cancelled();
    }
    if (!problem.isEmpty()) {
        return JoinOutcome::Failed(problem);
    }
    result_ = Joined(spliced.totalSamples, first.sampleRate, spliced.inputStarts, firstLink);
    return JoinOutcome::Done();
}

JoinOutcome JoinJob::Reencode(int fd, ProgressDisplay& bar) {
    const TargetFormat& target = plan_.target;
    std::vector<FileIdentity> identities;
    const QList<DecodeSource> sources = SourcesOf(plan_.inputs, &identities);
    const std::vector<int> firstLink = FirstLinks(plan_.inputs);
    PcmSequence sequence(sources, target.sampleRate, target.channels);
    sequence.SetIdentityCheck(SameFilesAs(std::move(identities)));

    std::atomic<qint64> delivered{0};
    qint64 totalFrames = 1;
    const auto fraction = [&] {
        return static_cast<double>(delivered) / static_cast<double>(totalFrames);
    };
    bool measured = false;
    {
        Waiting wait(bar, fraction);
        RunAside([&] { measured = sequence.Measure(); }, wait, cancel_);
    }
    if (cancel_) {
        return JoinOutcome::Cancelled();
    }
    if (!measured) {
        return JoinOutcome::Failed(Sentence(sequence.Error()));
    }
    totalFrames = std::max<qint64>(1, sequence.TotalFrames());
    const std::vector<qint64> starts = LinkStarts(sequence, int(sources.size()));
    OggRepager repager(fd,
                       JoinedComments(Chapters(request_.inputs, plan_.inputs, starts, firstLink),
                                      target.sampleRate, QByteArray(),
                                      HourDigitsFor(sequence.TotalFrames(), target.sampleRate)));
    bool repageFailed = false;
    EncoderFeed feed(sequence, target.channels, delivered);
    RunOptions options;
    options.withInput = true;
    options.progress = fraction;
    options.onStarted = [&](RunningProcess& process) {
        process.OnOutputData([&](const QByteArray& bytes) {
            if (!repageFailed && !repager.Feed(bytes.constData(), bytes.size())) {
                repageFailed = true;
                process.Kill();
            }
        });
        feed.Attach(&process);
    };
    const RunResult run = RunAndWait(runner_, request_.engine, target.EncoderArguments(), &bar,
                                     bar.Caption(), static_cast<int>(bar.Value()),
                                     static_cast<int>(plan_.inputs.size()), &control_, options);
    const QString decodeError = feed.Stop();
    if (cancel_) {
        return JoinOutcome::Cancelled();
    }
    if (!decodeError.isEmpty()) {
        return JoinOutcome::Failed(Sentence(decodeError));
    }
    const auto repageProblem = [&repager] {
        return repager.WriteFailed() ? Sentence(repager.error())
                                     : QStringLiteral("The encoded audio could not be written: %1.")
                                           .arg(repager.error());
    };
    if (repageFailed) {
        // The engine was stopped here, because its output could not be taken: that is the
        // reason, not the engine's end.
        return JoinOutcome::Failed(repageProblem());
    }
    JoinOutcome outcome = JudgeEngineRun(run, false, [&] {
        if (!repager.Finish(sequence.TotalFrames())) {
            return repageProblem();
        }
        const OggCodec codec = repager.codec().value_or(OggCodec::Vorbis);
        const int rate = codec == OggCodec::Opus ? 48000 : target.sampleRate;
        return CheckWritten(fd, bar, repager.finalGranule(), codec, rate, starts);
    });
    if (Stopping()) {
        return JoinOutcome::Cancelled();
    }
    if (outcome.IsDone()) {
        result_ = Joined(sequence.TotalFrames(), target.sampleRate, starts, firstLink);
    }
    return outcome;
}
