#include "cli/JoinCommand.h"

#include "common/FaithfulNames.h"
#include "common/FileHelpers.h"
#include "join/Engine.h"
#include "join/JoinJob.h"
#include "join/JoinPlan.h"
#include "join/JoinTags.h"

#include "ogg/OggCodecs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

const QString kName = QStringLiteral("quorvane-join");

// -o -: the joined file goes to standard output.
const QString kStandardStream = QStringLiteral("-");

// How much goes to standard error besides errors and questions.
enum class Talk {
    Quiet,   // nothing
    Normal,  // the progress line, on a terminal
    Verbose, // that, and each input and check as it is done
};

struct Options {
    QString output;
    QStringList inputs;
    QString listFile;
    bool nulls = false; // the list's names end in NUL, as find -print0 makes them
    bool yes = false;
    bool plan = false;
    bool json = false;
    bool noClobber = false;
    Talk talk = Talk::Normal;
    bool help = false;
    bool version = false;
};

// Why the command line cannot be used, or empty.
QString Parse(const QStringList& arguments, Options& options) {
    bool optionsEnd = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        const auto value = [&](const QString& option, QString& into) -> QString {
            if (i + 1 >= arguments.size()) {
                return QStringLiteral("option '%1' requires an argument").arg(option);
            }
            into = arguments.at(++i);
            return QString();
        };
        if (optionsEnd || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            options.inputs.append(a);
        } else if (a == QLatin1String("--")) {
            optionsEnd = true;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            if (QString e = value(a, options.output); !e.isEmpty()) {
                return e;
            }
        } else if (a.startsWith(QLatin1String("--output="))) {
            options.output = a.mid(9);
        } else if (a.startsWith(QLatin1String("-o"))) {
            options.output = a.mid(2);
        } else if (a == QLatin1String("-@")) {
            if (QString e = value(a, options.listFile); !e.isEmpty()) {
                return e;
            }
        } else if (a == QLatin1String("-0") || a == QLatin1String("--null")) {
            options.nulls = true;
        } else if (a == QLatin1String("-y") || a == QLatin1String("--yes")) {
            options.yes = true;
        } else if (a == QLatin1String("-n") || a == QLatin1String("--no-clobber")) {
            options.noClobber = true;
        } else if (a == QLatin1String("-q") || a == QLatin1String("--quiet")) {
            options.talk = Talk::Quiet;
        } else if (a == QLatin1String("-v") || a == QLatin1String("--verbose")) {
            options.talk = Talk::Verbose;
        } else if (a == QLatin1String("--plan")) {
            options.plan = true;
        } else if (a == QLatin1String("--json")) {
            options.json = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            options.help = true;
        } else if (a == QLatin1String("--version")) {
            options.version = true;
        } else {
            return a.startsWith(QLatin1String("--"))
                       ? QStringLiteral("unrecognized option '%1'").arg(a)
                       : QStringLiteral("invalid option -- '%1'").arg(a.mid(1));
        }
    }
    return QString();
}

// Why a name cannot be used as it stands: its bytes are not UTF-8, and its text would name
// another file or none.
QString NotText(const QByteArray& name) {
    return QStringLiteral("%1: the name is not valid UTF-8; rename it").arg(EscapedName(name));
}

QString Clock(double seconds) {
    const auto whole = static_cast<qint64>(std::max(0.0, seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// A whole join's time: tenths of a second tell a short one apart from nothing.
QString TimeTaken(double seconds) {
    constexpr double kMinute = 60;
    return seconds < kMinute ? QStringLiteral("%1 s").arg(seconds, 0, 'f', 1) : Clock(seconds);
}

// Texts made for message boxes break lines with CR.
// The question asked on a terminal before re-encoding: which inputs differ, and into what.
QString ReencodeQuestion(const QStringList& inputs, const JoinPlanFacts& plan) {
    constexpr qsizetype kShown = 5;
    const QList<FormatDifference> differing = DifferingInputs(plan.inputs);
    QString text =
        QStringLiteral("%1: these inputs differ in format from the first (%2: %3):\n")
            .arg(kName, FileNamePart(inputs.constFirst()), plan.inputs.constFirst().Describe());
    for (qsizetype i = 0; i < differing.size() && i < kShown; ++i) {
        text += QStringLiteral("  %1: %2\n")
                    .arg(FileNamePart(inputs.at(differing.at(i).index)), differing.at(i).how);
    }
    if (differing.size() > kShown) {
        text += QStringLiteral("  ... and %1 more\n").arg(differing.size() - kShown);
    }
    return text +
           QStringLiteral("re-encode them all into one file (%1)?").arg(plan.target.Describe());
}

} // namespace

QString JoinCommandHelp() {
    return QStringLiteral(
        "Usage: quorvane-join [OPTION]... -o OUTPUT INPUT...\n"
        "  or:  quorvane-join [OPTION]... -o OUTPUT -@ LIST\n"
        "Join Ogg audio files (Vorbis, Opus, FLAC, Speex) into OUTPUT, in the order given.\n"
        "\n"
        "Files made with the same settings are joined as they are, without loss. Files that\n"
        "differ are re-encoded into one format, which needs consent: asked on a terminal,\n"
        "given by --yes. OUTPUT is replaced only by a join that was read back and checked.\n"
        "\n"
        "  -o, --output=FILE  write the joined audio to FILE; '-' writes it to standard\n"
        "                       output once it is joined and checked in a temporary\n"
        "                       folder (never to a terminal)\n"
        "  -@ LIST            read the inputs from LIST, one path per line ('-' reads\n"
        "                       standard input)\n"
        "  -0, --null         the names in LIST end with a NUL byte, not a line end\n"
        "                       (as find -print0 writes them)\n"
        "  -n, --no-clobber   leave an existing OUTPUT alone: read and write nothing\n"
        "  -y, --yes          re-encode without asking when the inputs differ\n"
        "      --plan         print what would be done (copy or re-encode, the target\n"
        "                       format, each input's format) and touch nothing\n"
        "      --json         with --plan: print the plan as one JSON document\n"
        "  -q, --quiet        no progress line and no informational lines; errors are\n"
        "                       still shown\n"
        "  -v, --verbose      name each input as it is read and joined, and each check,\n"
        "                       on standard error\n"
        "  -h, --help         display this help and exit\n"
        "      --version      output version information and exit\n"
        "\n"
        "Progress and messages go to standard error; standard output carries only the\n"
        "joined file (-o -), the plan, or these texts.\n"
        "\n"
        "Exit status:\n"
        "  0  the join is done\n"
        "  1  the join failed; an earlier OUTPUT is left as it was\n"
        "  2  the command line is wrong\n"
        "  3  refused: inputs that cannot be joined, an output that is one of the inputs,\n"
        "       a name that is not UTF-8, or a re-encode that was not allowed\n"
        "  4  OUTPUT exists and --no-clobber kept it\n"
        "  5  -o - with standard output on a terminal; nothing was read\n"
        "  128+N  stopped by signal N (130: Ctrl+C, 129: SIGHUP, 143: SIGTERM)\n"
        "\n"
        "Examples:\n"
        "  quorvane-join -o book.ogg chapter*.ogg\n"
        "  find . -name '*.ogg' -print0 | sort -z | quorvane-join -0 -@ - -o all.ogg\n"
        "  quorvane-join -q -o - a.ogg b.ogg | ssh host 'cat > joined.ogg'\n");
}

QString JoinCommandVersion() {
    return QStringLiteral("quorvane-join (Quorvane) %1\n").arg(QStringLiteral(QUORVANE_VERSION));
}

namespace {

// Names made absolute from the working folder, which must be text when one is relative.
class Names {
public:
    explicit Names(QByteArray workingFolder) : folder_(std::move(workingFolder)) {}

    // The absolute name, or why there is none (`problem`).
    QString Absolute(const QString& path, QString* problem) const {
        if (QFileInfo(path).isAbsolute()) {
            return path;
        }
        if (!IsFaithfulName(folder_)) {
            *problem = QStringLiteral("the working folder %1, or give absolute names")
                           .arg(NotText(folder_));
            return QString();
        }
        return QDir(QFile::decodeName(folder_)).absoluteFilePath(path);
    }

private:
    QByteArray folder_;
};

// Why the inputs cannot be had: a list that cannot be read is a usage error, a name that
// cannot be used is refused.
struct InputProblem {
    QString text; // empty when there is none
    int code = kExitUsage;
};

// The inputs of the command line and of -@, made absolute; empty lines (or names, with -0) left
// out. A line's CR LF end is taken off; a name ended by NUL is taken whole.
InputProblem CollectInputs(const Options& options, CommandIo& io, const Names& names,
                           QStringList* inputs) {
    const char end = options.nulls ? '\0' : '\n';
    QList<QByteArray> records;
    QString problem;
    if (options.listFile == QLatin1String("-")) {
        while (const std::optional<QByteArray> record = io.readRecord(end)) {
            records.append(*record);
        }
    } else if (!options.listFile.isEmpty()) {
        QFile list(names.Absolute(options.listFile, &problem));
        if (!problem.isEmpty()) {
            return {problem, kExitRefused};
        }
        if (!list.open(QIODevice::ReadOnly)) {
            return {QStringLiteral("%1: %2").arg(options.listFile, list.errorString())};
        }
        records = list.readAll().split(end);
    }
    QStringList given = options.inputs;
    for (QByteArray record : std::as_const(records)) {
        while (!options.nulls && record.endsWith('\r')) {
            record.chop(1);
        }
        if (!IsFaithfulName(record)) {
            const QString list = options.listFile == QLatin1String("-")
                                     ? QStringLiteral("standard input")
                                     : options.listFile;
            return {QStringLiteral("%1: %2").arg(list, NotText(record)), kExitRefused};
        }
        given.append(QFile::decodeName(record));
    }
    for (const QString& input : std::as_const(given)) {
        if (input.isEmpty()) {
            continue;
        }
        inputs->append(names.Absolute(input, &problem));
        if (!problem.isEmpty()) {
            return {problem, kExitRefused};
        }
    }
    return {};
}

// A refusal in one line, for the plan's "refusal" and the error output.
QString RefusalLine(const JoinOutcome& refused) {
    switch (refused.why) {
    case JoinOutcome::Why::OutputIsInput:
        return refused.subject + QStringLiteral(": is also an input; choose another output");
    case JoinOutcome::Why::OutputIsFolder:
        return refused.subject + QStringLiteral(": is a folder; give a file name");
    case JoinOutcome::Why::Inputs:
        return refused.refused.size() == 1
                   ? QStringLiteral("1 input cannot be joined")
                   : QStringLiteral("%1 inputs cannot be joined").arg(refused.refused.size());
    case JoinOutcome::Why::NoEngine:
        return QStringLiteral("re-encoding needs ffmpeg, which was not found");
    case JoinOutcome::Why::Declined:
        return QStringLiteral("re-encoding was declined");
    case JoinOutcome::Why::FolderBusy:
    case JoinOutcome::Why::None:
        break;
    }
    return refused.reason;
}

// Says why nothing was done; the exit code.
int ReportRefusal(const JoinOutcome& refused, bool asked, CommandIo& io) {
    if (refused.kind == JoinOutcome::Kind::Cancelled) {
        io.err(QStringLiteral("%1: stopped; nothing was written\n").arg(kName));
        return kExitFailed;
    }
    if (refused.kind == JoinOutcome::Kind::Failed) {
        io.err(QStringLiteral("%1: %2\n").arg(kName, refused.reason));
        return kExitFailed;
    }
    switch (refused.why) {
    case JoinOutcome::Why::Inputs:
        for (const RefusedInput& bad : refused.refused) {
            io.err(QStringLiteral("%1: %2: %3\n").arg(kName, bad.path, bad.reason));
        }
        break;
    case JoinOutcome::Why::Declined:
        io.err(asked ? QStringLiteral("%1: nothing done: re-encoding was declined\n").arg(kName)
                     : QStringLiteral("%1: the inputs differ in format; re-encoding them "
                                      "needs --yes\n")
                           .arg(kName));
        break;
    case JoinOutcome::Why::NoEngine:
        io.err(QStringLiteral("%1: the inputs differ in format, and re-encoding them needs "
                              "ffmpeg, which was not found; install it (on Debian: sudo apt-get "
                              "install ffmpeg)\n")
                   .arg(kName));
        break;
    case JoinOutcome::Why::OutputIsInput:
    case JoinOutcome::Why::OutputIsFolder:
    case JoinOutcome::Why::FolderBusy:
    case JoinOutcome::Why::None:
        io.err(QStringLiteral("%1: %2\n").arg(kName, RefusalLine(refused)));
        break;
    }
    return kExitRefused;
}

// --plan: what would be done, and to which files.
void PrintPlan(const JoinPlanFacts& plan, const QStringList& inputs, const QString& output,
               CommandIo& io) {
    io.out(plan.reencode ? QStringLiteral("re-encode into %1\n").arg(plan.target.Describe())
                         : QStringLiteral("copy: joined as they are, without loss (%1)\n")
                               .arg(plan.inputs.constFirst().Describe()));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        io.out(QStringLiteral("%1\t%2, %3 s\n")
                   .arg(inputs.at(i), plan.inputs.at(i).Describe())
                   .arg(plan.inputs.at(i).duration, 0, 'f', 3));
    }
    io.out(QStringLiteral("into %1\n").arg(output));
    if (inputs.size() > kMostChapters) {
        io.out(QStringLiteral("chapters: the first %1 inputs; players read no more than %1\n")
                   .arg(kMostChapters));
    }
}

// Why input `i` is copied or re-encoded.
QString WhyJoinedSo(const JoinPlanFacts& plan, qsizetype i) {
    const StreamFacts& first = plan.inputs.constFirst();
    const StreamFacts& input = plan.inputs.at(i);
    if (!plan.reencode) {
        return i == 0 ? QStringLiteral("the others were made with its codec setup")
                      : QStringLiteral("made with the codec setup of the first input");
    }
    if (input.joinKey.isEmpty()) {
        return QStringLiteral("its chained parts differ among themselves");
    }
    if (i == 0 || input.joinKey == first.joinKey) {
        return QStringLiteral("other inputs differ from it in format");
    }
    if (input.Describe() == first.Describe()) {
        return QStringLiteral("other encoder settings than the first input");
    }
    return QStringLiteral("%1, the first input is %2").arg(input.Describe(), first.Describe());
}

QJsonObject TargetJson(const TargetFormat& target) {
    QJsonObject json{{QStringLiteral("codec"), QLatin1String(CodecEntry(target.codec).lowerName)},
                     {QStringLiteral("sample_rate"), target.sampleRate},
                     {QStringLiteral("channels"), target.channels}};
    if (target.codec == OggCodec::Vorbis) {
        json.insert(QStringLiteral("vorbis_quality"), target.vorbisQuality);
    } else if (target.codec == OggCodec::Opus) {
        json.insert(QStringLiteral("bit_rate"), target.opusBitrate);
    }
    return json;
}

// --plan --json: the plan as one document. `plan` holds what was read of the inputs, all of
// them when the join could be decided; `refused` is why it cannot go ahead.
void PrintPlanJson(const JoinPlanFacts& plan, const QStringList& inputs, const QString& output,
                   const std::optional<JoinOutcome>& refused, CommandIo& io) {
    const bool decided =
        !inputs.isEmpty() && plan.inputs.size() == inputs.size() &&
        std::all_of(plan.inputs.begin(), plan.inputs.end(), [](const auto& f) { return f.ok; });
    QJsonObject json{{QStringLiteral("output"), output}};
    json.insert(QStringLiteral("mode"), !decided        ? QJsonValue()
                                        : plan.reencode ? QStringLiteral("reencode")
                                                        : QStringLiteral("copy"));
    json.insert(QStringLiteral("target"),
                decided && plan.reencode ? QJsonValue(TargetJson(plan.target)) : QJsonValue());
    QJsonArray entries;
    double seconds = 0;
    for (qsizetype i = 0; i < plan.inputs.size() && i < inputs.size(); ++i) {
        const StreamFacts& facts = plan.inputs.at(i);
        QJsonObject entry{{QStringLiteral("path"), inputs.at(i)}};
        if (facts.ok) {
            entry.insert(QStringLiteral("codec"), facts.CodecName());
            entry.insert(QStringLiteral("sample_rate"), facts.sampleRate);
            entry.insert(QStringLiteral("channels"), facts.channels);
            entry.insert(QStringLiteral("samples"), facts.samples);
            entry.insert(QStringLiteral("seconds"), facts.duration);
            seconds += facts.duration;
        } else {
            entry.insert(QStringLiteral("refused"), facts.problem);
        }
        if (decided) {
            entry.insert(QStringLiteral("action"),
                         plan.reencode ? QStringLiteral("reencode") : QStringLiteral("copy"));
            entry.insert(QStringLiteral("why"), WhyJoinedSo(plan, i));
        }
        entries.append(entry);
    }
    json.insert(QStringLiteral("inputs"), entries);
    if (decided) {
        json.insert(QStringLiteral("seconds"), seconds);
        json.insert(QStringLiteral("chapters"), std::min(inputs.size(), kMostChapters));
    }
    QJsonArray refusedInputs;
    for (const RefusedInput& bad : refused ? refused->refused : QList<RefusedInput>()) {
        refusedInputs.append(QJsonObject{{QStringLiteral("path"), bad.path},
                                         {QStringLiteral("reason"), bad.reason}});
    }
    json.insert(QStringLiteral("refused"), refusedInputs);
    json.insert(QStringLiteral("refusal"),
                refused ? QJsonValue(RefusalLine(*refused)) : QJsonValue());
    io.out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented)));
}

// Says how the join ended; the exit code. `keeps` says what a stop left as it was.
int ReportOutcome(const JoinOutcome& outcome, const QString& output, const QString& keeps,
                  CommandIo& io) {
    switch (outcome.kind) {
    case JoinOutcome::Kind::Done:
        return kExitDone;
    case JoinOutcome::Kind::Cancelled:
        io.err(QStringLiteral("%1: stopped; %2\n").arg(kName, keeps));
        return kExitFailed;
    case JoinOutcome::Kind::Refused:
        return ReportRefusal(outcome, false, io);
    case JoinOutcome::Kind::Failed:
        break;
    }
    io.err(QStringLiteral("%1: %2: %3\n").arg(kName, output, outcome.reason));
    for (const QString& line : outcome.engineLog) {
        io.err(QStringLiteral("%1: ffmpeg: %2\n").arg(kName, line));
    }
    return kExitFailed;
}

// Consent to re-encode: given by --yes (and for --plan), asked on a terminal, else refused.
void AnswerConsent(JoinJob& job, const Options& options, CommandIo& io, bool* asked) {
    QObject::connect(&job, &JoinJob::consentNeeded, [&job, &options, &io, asked] {
        if (options.plan || options.yes) {
            job.GiveConsent(true);
            return;
        }
        if (!io.inputIsTerminal) {
            job.GiveConsent(false);
            return;
        }
        *asked = true;
        io.err(ReencodeQuestion(job.Inputs(), job.Plan()) + QStringLiteral(" [y/N] "));
        const std::optional<QByteArray> answer = io.readRecord('\n');
        if (!answer) {
            io.err(QStringLiteral("\n")); // the question's line ends here
        }
        job.GiveConsent(answer && answer->trimmed().toLower().startsWith('y'));
    });
}

} // namespace

namespace {

// The arguments as text, when every one of them is valid UTF-8; else says which is not.
bool ArgumentsAsText(const QList<QByteArray>& arguments, CommandIo& io, QStringList* texts) {
    for (const QByteArray& argument : arguments) {
        if (!IsFaithfulName(argument)) {
            io.err(QStringLiteral("%1: %2\n").arg(kName, NotText(argument)));
            return false;
        }
        texts->append(QFile::decodeName(argument));
    }
    return true;
}

// The command has no window: the loop here is the program's event loop, run while the job
// works, until it sends `signal`.
template <typename Signal>
void RunUntil(JoinJob& job, Signal signal, const std::function<void()>& start) {
    QEventLoop loop;
    QObject::connect(&job, signal, &loop, &QEventLoop::quit);
    start();
    loop.exec();
}

bool Exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The input that standard output is, as the same file; empty when none is.
QString InputThatIsStandardOutput(const CommandIo& io, const QStringList& inputs) {
    if (!io.outputFile) {
        return QString();
    }
    for (const QString& input : inputs) {
        struct stat info {};
        if (::stat(QFile::encodeName(input).constData(), &info) == 0 &&
            static_cast<quint64>(info.st_dev) == io.outputFile->first &&
            static_cast<quint64>(info.st_ino) == io.outputFile->second) {
            return input;
        }
    }
    return QString();
}

// The folder that -o - joins in: private to the user (mkdtemp makes it 0700) and removed with
// all it holds however the command ends, a signal's stop included.
class PrivateFolder {
public:
    PrivateFolder() = default;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        if (!path_.isEmpty()) {
            QDir(path_).removeRecursively();
        }
    }

    // Makes it in `parent`; why it cannot be made, or empty.
    QString Make(const QByteArray& parent) {
        QByteArray pattern = parent + "/quorvane-join.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return QStringLiteral("a temporary folder cannot be made in %1: %2")
                .arg(EscapedName(parent), QString::fromLocal8Bit(std::strerror(errno)));
        }
        path_ = QFile::decodeName(pattern);
        return QString();
    }
    const QString& Path() const { return path_; }

private:
    QString path_;
};

// Standard error while a join runs: on a terminal the progress line (percent, elapsed, left),
// ended by one with 100% and the time taken; with --verbose, each input and check as it is
// done, on lines of their own above it; with --quiet, neither.
class Narrator {
public:
    Narrator(CommandIo& io, Talk talk)
        : io_(io), verbose_(talk == Talk::Verbose),
          progress_(io.errorIsTerminal && talk != Talk::Quiet) {
        clock_.start();
    }

    void Say(const QString& line) {
        if (verbose_) {
            Clear();
            io_.err(kName + QStringLiteral(": ") + line + QLatin1Char('\n'));
        }
    }

    void Progress(double fraction) {
        if (!progress_) {
            return;
        }
        const double done = std::clamp(fraction, 0.0, 1.0);
        const double elapsed = Elapsed();
        const QString left = done > 0.01 ? Clock(elapsed / done - elapsed) : QStringLiteral("?");
        Draw(QStringLiteral("%1%  %2 elapsed, %3 left")
                 .arg(std::lround(done * 100), 3)
                 .arg(Clock(elapsed), left));
    }

    // Ends the progress line: with 100% and the time taken when the join is whole.
    void End(bool whole) {
        if (progress_ && whole) {
            Draw(QStringLiteral("100%  done in %1").arg(TimeTaken(Elapsed())));
        }
        if (width_ > 0) {
            io_.err(QStringLiteral("\n"));
            width_ = 0;
        }
    }

private:
    double Elapsed() const { return static_cast<double>(clock_.elapsed()) / 1000.0; }
    // Over what the line showed before: spaces cover a longer earlier text.
    void Draw(const QString& text) {
        io_.err(QLatin1Char('\r') + text.leftJustified(width_) + QLatin1Char(' '));
        width_ = text.size() + 1;
    }
    void Clear() {
        if (width_ > 0) {
            io_.err(QLatin1Char('\r') + QString(width_, QLatin1Char(' ')) + QLatin1Char('\r'));
            width_ = 0;
        }
    }

    CommandIo& io_;
    bool verbose_;
    bool progress_;
    QElapsedTimer clock_;
    qsizetype width_ = 0; // of the progress line on the screen; 0 when none is
};

// Where each input ends as a fraction of the join's progress: by the bytes copied, or by the
// audio re-encoded.
std::vector<double> InputEnds(const JoinPlanFacts& plan) {
    std::vector<double> ends;
    double total = 0;
    for (const StreamFacts& f : plan.inputs) {
        double size = f.duration;
        if (!plan.reencode) {
            size = 0;
            for (const OggLink& link : f.scan.links) {
                size += static_cast<double>(link.end - link.begin);
            }
        }
        total += size;
        ends.push_back(total);
    }
    for (double& end : ends) {
        end /= std::max(total, 1e-9);
    }
    return ends;
}

// Runs the join, narrating it on standard error.
JoinOutcome RunNarrated(JoinJob& job, Narrator& narrator, const QStringList& inputs) {
    const JoinPlanFacts& plan = job.Plan();
    const std::vector<double> ends = InputEnds(plan);
    size_t joined = 0;
    const auto sayJoined = [&](double upTo) {
        for (; joined < ends.size() && ends.at(joined) <= upTo + 1e-9; ++joined) {
            narrator.Say(QStringLiteral("joined %1/%2 %3")
                             .arg(joined + 1)
                             .arg(ends.size())
                             .arg(inputs.at(static_cast<qsizetype>(joined))));
        }
    };
    QObject::connect(&job, &JoinJob::progress, [&](double fraction) {
        sayJoined(fraction);
        narrator.Progress(fraction);
    });
    QObject::connect(&job, &JoinJob::stageReached, [&](JoinJob::Stage stage) {
        switch (stage) {
        case JoinJob::Stage::Writing:
            narrator.Say(QStringLiteral("writing a new file beside %1").arg(job.Output()));
            break;
        case JoinJob::Stage::Checking:
            sayJoined(1.0);
            narrator.Say(QStringLiteral("checking the new file: every page's checksum, one "
                                        "stream, granules that never go back, the final "
                                        "granule, and the audio decoded around every junction "
                                        "between inputs (%1)")
                             .arg(std::max<qsizetype>(0, inputs.size() - 1)));
            break;
        case JoinJob::Stage::Replacing:
            narrator.Say(QStringLiteral("checked: the inputs are still the files that were "
                                        "read, and %1 is none of them")
                             .arg(job.Output()));
            break;
        }
    });
    RunUntil(job, &JoinJob::finished, [&job] { job.Start(); });
    return job.Outcome().value_or(JoinOutcome::Cancelled());
}

// What --verbose says once every input is read and the join is decided.
void SayPlan(const JoinPlanFacts& plan, const QStringList& inputs, Narrator& narrator) {
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const StreamFacts& facts = plan.inputs.at(i);
        narrator.Say(QStringLiteral("read %1/%2 %3: %4, %5 s; every page's checksum and the "
                                    "headers are sound")
                         .arg(i + 1)
                         .arg(inputs.size())
                         .arg(inputs.at(i), facts.Describe())
                         .arg(facts.duration, 0, 'f', 3));
    }
    narrator.Say(plan.reencode ? QStringLiteral("re-encoding into %1").arg(plan.target.Describe())
                               : QStringLiteral("copying: every input was made alike"));
}

// Sends the joined and checked file to standard output; the exit code.
int SendToStandardOutput(const QString& joined, CommandIo& io, Narrator& narrator) {
    QFile file(joined);
    if (!file.open(QIODevice::ReadOnly)) {
        io.err(QStringLiteral("%1: %2: %3\n").arg(kName, joined, file.errorString()));
        return kExitFailed;
    }
    const qint64 size = file.size();
    constexpr qint64 kChunk = qint64{1} << 20;
    for (qint64 sent = 0; sent < size;) {
        const QByteArray chunk = file.read(kChunk);
        if (chunk.isEmpty()) {
            io.err(QStringLiteral("%1: %2: %3\n").arg(kName, joined, file.errorString()));
            return kExitFailed;
        }
        if (const int error = io.writeOut(chunk); error != 0) {
            const QString why = error == EINTR ? QStringLiteral("stopped")
                                               : QString::fromLocal8Bit(std::strerror(error));
            io.err(QStringLiteral("%1: standard output: %2; the joined file (%3 bytes) did not "
                                  "all go out\n")
                       .arg(kName, why)
                       .arg(size));
            return kExitFailed;
        }
        sent += chunk.size();
    }
    narrator.Say(QStringLiteral("sent the %1 bytes of the checked file to standard output; "
                                "whether its reader took them all cannot be known here")
                     .arg(size));
    return kExitDone;
}

} // namespace

namespace {

// One run of the command, step by step: each step answers the exit status when the command
// ends there, and nothing when it goes on.
class Command {
public:
    explicit Command(CommandIo& io) : io_(io), names_(io.workingFolder) {}

    int Run(const QList<QByteArray>& arguments, ProcessRunner& runner) {
        if (const std::optional<int> ended = ReadOptions(arguments)) {
            return *ended;
        }
        if (const std::optional<int> ended = ReadInputs()) {
            return *ended;
        }
        if (const std::optional<int> ended = PlaceOutput()) {
            return *ended;
        }
        return Join(runner);
    }

private:
    int Usage(const QString& problem) {
        io_.err(
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(kName, problem));
        return kExitUsage;
    }
    int Signalled() const { return io_.interruption ? io_.interruption() : 0; }
    // A signal decides the exit status, whatever else happened.
    int Finish(int code) const { return Signalled() != 0 ? 128 + Signalled() : code; }
    // Refused before the join is tried; --plan --json says so in its document as well.
    int Refuse(const QString& text, int code) {
        io_.err(QStringLiteral("%1: %2\n").arg(kName, text));
        if (options_.json) {
            PrintPlanJson({}, inputs_, planned_, JoinOutcome::Refused(JoinOutcome::Why::None, text),
                          io_);
        }
        return Finish(code);
    }
    int Kept(const QString& output) {
        return Refuse(QStringLiteral("%1: exists; left as it is (--no-clobber)").arg(output),
                      kExitKept);
    }
    // --no-clobber holds to the last step: an output made by someone else meanwhile stops it.
    bool MadeMeanwhile() const { return options_.noClobber && !toStream_ && Exists(output_); }

    // The options, and what can be said of them alone.
    std::optional<int> ReadOptions(const QList<QByteArray>& arguments) {
        QStringList texts;
        if (!ArgumentsAsText(arguments, io_, &texts)) {
            return kExitRefused;
        }
        if (const QString problem = Parse(texts, options_); !problem.isEmpty()) {
            return Usage(problem);
        }
        if (options_.help) {
            io_.out(JoinCommandHelp());
            return kExitDone;
        }
        if (options_.version) {
            io_.out(JoinCommandVersion());
            return kExitDone;
        }
        if (options_.output.isEmpty()) {
            return Usage(QStringLiteral("no output file given (-o OUTPUT)"));
        }
        if (options_.json && !options_.plan) {
            return Usage(QStringLiteral("--json goes with --plan"));
        }
        if (options_.nulls && options_.listFile.isEmpty()) {
            return Usage(QStringLiteral("--null goes with -@ LIST"));
        }
        toStream_ = options_.output == kStandardStream;
        // Before anything is read: audio on a terminal is noise, and can leave it in a bad state.
        if (toStream_ && !options_.plan && io_.outputIsTerminal) {
            io_.err(QStringLiteral("%1: standard output is a terminal; the joined audio is not "
                                   "written to one (redirect it, or give -o FILE)\n")
                        .arg(kName));
            return kExitTerminal;
        }
        QString unused;
        // The output as --plan --json names it.
        planned_ = toStream_ ? kStandardStream : names_.Absolute(options_.output, &unused);
        return std::nullopt;
    }

    // The inputs, from the arguments or the list; an output kept by --no-clobber ends it first.
    std::optional<int> ReadInputs() {
        if (options_.noClobber && !toStream_) {
            QString problem; // said below, where the output is looked at in full
            if (const QString output = names_.Absolute(options_.output, &problem);
                problem.isEmpty() && Exists(output)) {
                return Kept(output);
            }
        }
        if (const InputProblem problem = CollectInputs(options_, io_, names_, &inputs_);
            !problem.text.isEmpty()) {
            if (problem.code == kExitUsage) {
                return Finish(Usage(problem.text));
            }
            return Refuse(problem.text, problem.code);
        }
        if (inputs_.size() < 2) {
            return Finish(Usage(QStringLiteral("at least two input files are needed")));
        }
        return std::nullopt;
    }

    // Where the job writes: the output, or a private folder whose file goes to standard output.
    std::optional<int> PlaceOutput() {
        if (!toStream_) {
            QString problem;
            output_ = names_.Absolute(options_.output, &problem);
            if (!problem.isEmpty()) {
                return Refuse(problem, kExitRefused);
            }
            if (OutputNamesAFolder(output_)) {
                return Usage(
                    QStringLiteral("%1: is a folder; give a file name").arg(options_.output));
            }
            if (!QFileInfo(QFileInfo(output_).path()).isDir()) {
                return Usage(QStringLiteral("%1: the folder does not exist").arg(options_.output));
            }
            shown_ = output_;
            return std::nullopt;
        }
        if (const QString input = InputThatIsStandardOutput(io_, inputs_); !input.isEmpty()) {
            return Refuse(
                QStringLiteral("standard output is %1, an input; choose another output").arg(input),
                kExitRefused);
        }
        if (!IsFaithfulName(io_.temporaryFolder)) {
            return Refuse(QStringLiteral("the temporary folder (TMPDIR) %1")
                              .arg(NotText(io_.temporaryFolder)),
                          kExitRefused);
        }
        if (const QString problem = folder_.Make(io_.temporaryFolder); !problem.isEmpty()) {
            io_.err(QStringLiteral("%1: %2\n").arg(kName, problem));
            return Finish(kExitFailed);
        }
        output_ = QDir(folder_.Path()).filePath(QStringLiteral("joined.ogg"));
        shown_ = QStringLiteral("standard output");
        return std::nullopt;
    }

    int ReportRefused(const JoinOutcome& refused) {
        if (refused.kind == JoinOutcome::Kind::Cancelled && Signalled() == 0 && MadeMeanwhile()) {
            return Kept(output_);
        }
        return Finish(ReportRefusal(refused, asked_, io_));
    }

    // Reads the inputs and decides; --plan ends here, with what would be done.
    int Join(ProcessRunner& runner) {
        JoinJob job(runner, {inputs_, output_, FindEngine()});
        job.StopWhen([this] { return Signalled() != 0 || MadeMeanwhile(); });
        AnswerConsent(job, options_, io_, &asked_);
        if (io_.watchInterrupt) {
            io_.watchInterrupt([&job] { job.Cancel(); });
        }
        // The folder is taken before the question, so no other join slips in while it is asked.
        if (!options_.plan) {
            if (const std::optional<JoinOutcome> refused = job.ClaimOutputFolder()) {
                return ReportRefused(*refused);
            }
        }
        RunUntil(job, &JoinJob::prepared, [&job] { job.Prepare(); });
        const std::optional<JoinOutcome> refused = job.Refusal();
        const bool stopped = refused && refused->kind == JoinOutcome::Kind::Cancelled;
        if (options_.plan && options_.json && !stopped) {
            PrintPlanJson(job.Plan(), inputs_, planned_, refused, io_);
        } else if (options_.plan && !refused) {
            PrintPlan(job.Plan(), inputs_, toStream_ ? shown_ : output_, io_);
        }
        if (refused) {
            return ReportRefused(*refused);
        }
        if (options_.plan) {
            return Finish(kExitDone);
        }
        return Write(job);
    }

    // Joins, narrating it, and hands the checked file on (to standard output, or in place).
    int Write(JoinJob& job) {
        Narrator narrator(io_, options_.talk);
        SayPlan(job.Plan(), inputs_, narrator);
        const JoinOutcome outcome = RunNarrated(job, narrator, inputs_);
        if (!outcome.IsDone()) {
            narrator.End(false);
            if (outcome.kind == JoinOutcome::Kind::Cancelled && Signalled() == 0 &&
                MadeMeanwhile()) {
                return Kept(output_);
            }
            return Finish(
                ReportOutcome(outcome, shown_,
                              toStream_ ? QStringLiteral("nothing was written to standard output")
                                        : QStringLiteral("%1 is left as it was").arg(output_),
                              io_));
        }
        int code = kExitDone;
        if (toStream_ && Signalled() != 0) {
            io_.err(
                QStringLiteral("%1: stopped; nothing was written to standard output\n").arg(kName));
            code = kExitFailed;
        } else if (toStream_) {
            code = SendToStandardOutput(output_, io_, narrator);
        } else if (Signalled() != 0) {
            // Too late to keep the earlier output: say that the join is whole.
            narrator.End(true);
            io_.err(QStringLiteral("%1: stopped after %2 was replaced; the join is complete\n")
                        .arg(kName, output_));
            return Finish(code);
        }
        if (!toStream_) {
            narrator.Say(QStringLiteral("%1 is the checked join").arg(output_));
        }
        narrator.End(code == kExitDone);
        return Finish(code);
    }

    CommandIo& io_;
    const Names names_;
    Options options_;
    bool toStream_ = false;
    QString planned_; // the output as --plan --json names it
    QStringList inputs_;
    QString output_; // where the job writes
    QString shown_;  // the output as messages name it
    PrivateFolder folder_;
    bool asked_ = false; // the re-encode question was asked on the terminal
};

} // namespace

int RunJoinCommand(const QList<QByteArray>& arguments, CommandIo& io, ProcessRunner& runner) {
    return Command(io).Run(arguments, runner);
}
