#include "cli/JoinCommand.h"

#include "common/FaithfulNames.h"
#include "join/Engine.h"
#include "join/JoinJob.h"
#include "join/JoinTags.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

const QString kName = QStringLiteral("quorvane-join");

struct Options {
    QString output;
    QStringList inputs;
    QString listFile;
    bool yes = false;
    bool plan = false;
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
        } else if (a == QLatin1String("-y") || a == QLatin1String("--yes")) {
            options.yes = true;
        } else if (a == QLatin1String("--plan")) {
            options.plan = true;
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

// Texts made for message boxes break lines with CR.
QString ForTerminal(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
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
        "  -o, --output=FILE  write the joined audio to FILE\n"
        "  -@ LIST            read the inputs from LIST, one path per line ('-' reads\n"
        "                       standard input)\n"
        "  -y, --yes          re-encode without asking when the inputs differ\n"
        "      --plan         print what would be done (copy or re-encode, the target\n"
        "                       format, each input's format) and touch nothing\n"
        "  -h, --help         display this help and exit\n"
        "      --version      output version information and exit\n"
        "\n"
        "Exit status:\n"
        "  0  the join is done\n"
        "  1  the join failed; an earlier OUTPUT is left as it was\n"
        "  2  the command line is wrong\n"
        "  3  refused: inputs that cannot be joined, an output that is one of the inputs,\n"
        "       a name that is not UTF-8, or a re-encode that was not allowed\n"
        "  128+N  stopped by signal N (130: Ctrl+C)\n"
        "\n"
        "Example:\n"
        "  quorvane-join -o book.ogg chapter*.ogg\n");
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
            *problem = QStringLiteral("the working folder %1 is not valid UTF-8; rename it or "
                                      "give absolute names")
                           .arg(EscapedName(folder_));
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

// The inputs of the command line and of -@, made absolute; empty lines left out.
InputProblem CollectInputs(const Options& options, CommandIo& io, const Names& names,
                           QStringList* inputs) {
    QList<QByteArray> lines;
    QString problem;
    if (options.listFile == QLatin1String("-")) {
        while (const std::optional<QByteArray> line = io.readLine()) {
            lines.append(*line);
        }
    } else if (!options.listFile.isEmpty()) {
        QFile list(names.Absolute(options.listFile, &problem));
        if (!problem.isEmpty()) {
            return {problem, kExitRefused};
        }
        if (!list.open(QIODevice::ReadOnly)) {
            return {QStringLiteral("%1: %2").arg(options.listFile, list.errorString())};
        }
        while (!list.atEnd()) {
            lines.append(list.readLine());
        }
    }
    QStringList given = options.inputs;
    for (QByteArray line : std::as_const(lines)) {
        while (line.endsWith('\n') || line.endsWith('\r')) {
            line.chop(1);
        }
        if (!IsFaithfulName(line)) {
            const QString list = options.listFile == QLatin1String("-")
                                     ? QStringLiteral("standard input")
                                     : options.listFile;
            return {QStringLiteral("%1: %2").arg(list, NotText(line)), kExitRefused};
        }
        given.append(QFile::decodeName(line));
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

// Says why nothing was done; the exit code.
int ReportRefusal(const JoinOutcome& refused, bool asked, CommandIo& io) {
    if (refused.kind == JoinOutcome::Kind::Cancelled) {
        io.err(QStringLiteral("%1: stopped; nothing was written\n").arg(kName));
        return kExitFailed;
    }
    if (refused.kind == JoinOutcome::Kind::Failed) {
        io.err(QStringLiteral("%1: %2\n").arg(kName, ForTerminal(refused.reason)));
        return kExitFailed;
    }
    if (!refused.outputIsInput.isEmpty()) {
        io.err(QStringLiteral("%1: %2: %3\n").arg(kName, refused.outputIsInput, refused.reason));
        return kExitRefused;
    }
    for (const RefusedInput& bad : refused.refused) {
        io.err(QStringLiteral("%1: %2: %3\n").arg(kName, bad.path, bad.reason));
    }
    if (refused.refused.isEmpty() && !refused.reason.isEmpty()) {
        io.err(kName + QStringLiteral(": ") + ForTerminal(refused.reason) + QLatin1Char('\n'));
    } else if (refused.refused.isEmpty()) {
        io.err(asked ? QStringLiteral("%1: nothing done: re-encoding was declined\n").arg(kName)
                     : QStringLiteral("%1: the inputs differ in format; re-encoding them "
                                      "needs --yes\n")
                           .arg(kName));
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

// Says how the join ended; the exit code.
int ReportOutcome(const JoinOutcome& outcome, const QString& output, CommandIo& io) {
    switch (outcome.kind) {
    case JoinOutcome::Kind::Done:
        return kExitDone;
    case JoinOutcome::Kind::Cancelled:
        io.err(QStringLiteral("%1: stopped; %2 is left as it was\n").arg(kName, output));
        return kExitFailed;
    case JoinOutcome::Kind::Refused:
        return ReportRefusal(outcome, false, io);
    case JoinOutcome::Kind::Failed:
        break;
    }
    io.err(QStringLiteral("%1: %2: %3\n").arg(kName, output, ForTerminal(outcome.reason)));
    for (const QString& line : outcome.engineLog.split(QLatin1Char('\r'), Qt::SkipEmptyParts)) {
        io.err(QStringLiteral("%1: ffmpeg: %2\n").arg(kName, line));
    }
    return kExitFailed;
}

// Consent to re-encode: given by --yes (and for --plan), asked on a terminal, else refused.
void AnswerConsent(JoinJob& job, const Options& options, CommandIo& io, bool* asked) {
    QObject::connect(&job, &JoinJob::consentNeeded,
                     [&job, &options, &io, asked](const QString& question) {
                         if (options.plan || options.yes) {
                             job.GiveConsent(true);
                             return;
                         }
                         if (!io.inputIsTerminal) {
                             job.GiveConsent(false);
                             return;
                         }
                         *asked = true;
                         io.err(ForTerminal(question) + QStringLiteral(" [y/N] "));
                         const std::optional<QByteArray> answer = io.readLine();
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

// Runs the join; on a terminal its progress line (percent, elapsed, left) goes to standard
// error meanwhile and is ended afterwards.
JoinOutcome RunWithProgress(JoinJob& job, CommandIo& io) {
    QElapsedTimer clock;
    clock.start();
    bool progressShown = false;
    if (io.errorIsTerminal) {
        QObject::connect(&job, &JoinJob::progress, [&](double fraction) {
            const double done = std::clamp(fraction, 0.0, 1.0);
            const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
            const QString left =
                done > 0.01 ? Clock(elapsed / done - elapsed) : QStringLiteral("?");
            io.err(QStringLiteral("\r%1%  %2 elapsed, %3 left ")
                       .arg(std::lround(done * 100), 3)
                       .arg(Clock(elapsed), left));
            progressShown = true;
        });
    }
    RunUntil(job, &JoinJob::finished, [&job] { job.Start(); });
    const JoinOutcome outcome = job.Outcome().value_or(JoinOutcome::Cancelled());
    if (progressShown) {
        io.err(QStringLiteral("\n"));
    }
    return outcome;
}

} // namespace

int RunJoinCommand(const QList<QByteArray>& arguments, CommandIo& io, ProcessRunner& runner) {
    const auto usage = [&](const QString& problem) {
        io.err(
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(kName, problem));
        return kExitUsage;
    };
    const auto signalled = [&io] { return io.interruption ? io.interruption() : 0; };
    // A signal decides the exit status, whatever else happened.
    const auto finish = [&](int code) { return signalled() != 0 ? 128 + signalled() : code; };
    QStringList texts;
    if (!ArgumentsAsText(arguments, io, &texts)) {
        return kExitRefused;
    }
    Options options;
    if (const QString problem = Parse(texts, options); !problem.isEmpty()) {
        return usage(problem);
    }
    if (options.help) {
        io.out(JoinCommandHelp());
        return kExitDone;
    }
    if (options.version) {
        io.out(JoinCommandVersion());
        return kExitDone;
    }
    if (options.output.isEmpty()) {
        return usage(QStringLiteral("no output file given (-o OUTPUT)"));
    }
    const Names names(io.workingFolder);
    QStringList inputs;
    if (const InputProblem problem = CollectInputs(options, io, names, &inputs);
        !problem.text.isEmpty()) {
        if (problem.code == kExitUsage) {
            return finish(usage(problem.text));
        }
        io.err(QStringLiteral("%1: %2\n").arg(kName, problem.text));
        return finish(problem.code);
    }
    if (inputs.size() < 2) {
        return finish(usage(QStringLiteral("at least two input files are needed")));
    }
    QString problem;
    const QString output = names.Absolute(options.output, &problem);
    if (!problem.isEmpty()) {
        io.err(QStringLiteral("%1: %2\n").arg(kName, problem));
        return kExitRefused;
    }
    if (OutputNamesAFolder(output)) {
        return usage(QStringLiteral("%1: is a folder; give a file name").arg(options.output));
    }
    if (!QFileInfo(QFileInfo(output).path()).isDir()) {
        return usage(QStringLiteral("%1: the folder does not exist").arg(options.output));
    }

    JoinJob job(runner, {inputs, output, FindEngine()});
    job.StopWhen([&signalled] { return signalled() != 0; });
    bool asked = false;
    AnswerConsent(job, options, io, &asked);
    if (io.watchInterrupt) {
        io.watchInterrupt([&job] { job.Cancel(); });
    }
    // The folder is taken before the question, so no other join slips in while it is asked.
    if (!options.plan) {
        if (const std::optional<JoinOutcome> refused = job.ClaimOutputFolder()) {
            return finish(ReportRefusal(*refused, asked, io));
        }
    }
    RunUntil(job, &JoinJob::prepared, [&job] { job.Prepare(); });
    if (const std::optional<JoinOutcome>& refused = job.Refusal()) {
        return finish(ReportRefusal(*refused, asked, io));
    }
    if (options.plan) {
        PrintPlan(job.Plan(), inputs, output, io);
        return finish(kExitDone);
    }

    const JoinOutcome outcome = RunWithProgress(job, io);
    if (outcome.IsDone() && signalled() != 0) {
        // Too late to keep the earlier output: say that the join is whole.
        io.err(QStringLiteral("%1: stopped after %2 was replaced; the join is complete\n")
                   .arg(kName, output));
    }
    return finish(ReportOutcome(outcome, output, io));
}
