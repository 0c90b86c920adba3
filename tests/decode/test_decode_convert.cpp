/*
 * Tests the converter that turns interleaved float PCM from one sample rate and channel count into
 * another. Each test builds a `PcmConverter` from the two formats and the total input frame count.
 * It feeds the converter through `Push` in uneven chunks, then calls `Finish`, and measures what
 * comes out. The checks cover each output channel's level of a 1 kHz tone, exact output length
 * against the static `OutputFrames`, timing of a tone burst, and refusal of a zero rate or channel
 * count. `Tone`, `Convert` and `Amplitude` make the input, drive the converter and read levels
 * back.
 */
#include "decode/PcmConvert.h"

#include <QTest>

#include <cmath>
#include <numbers>

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A 1 kHz tone, in phase in every channel, at the given amplitude per channel.
std::vector<float> Tone(int rate, qint64 frames, const QList<double>& amplitudes) {
    const auto channels = int(amplitudes.size());
    // Interleaved layout: sample of frame i, channel c sits at i * channels + c.
    std::vector<float> pcm(size_t(frames) * size_t(channels));
    for (qint64 i = 0; i < frames; ++i) {
        // One cycle spans rate / 1000 frames, so 44.1 frames at 44100 Hz.
        const double value = std::sin(kTwoPi * 1000.0 * double(i) / rate);
        for (int c = 0; c < channels; ++c) {
            pcm[size_t(i * channels + c)] = float(amplitudes[c] * value);
        }
    }
    return pcm;
}

// Runs the converter in uneven steps, as a decoder's reads would feed it.
std::vector<float> Convert(PcmConverter& converter, const std::vector<float>& in, int channels) {
    std::vector<float> out;
    // Assumes in.size() is a whole number of frames.
    const qint64 frames = qint64(in.size()) / channels;
    // Cycling chunk sizes make pushes straddle any internal block boundary. The last chunk is
    // clipped to the frames left.
    const qint64 steps[] = {1, 4095, 17, 1024};
    qint64 at = 0;
    for (int turn = 0; at < frames; ++turn) {
        const qint64 step = std::min(steps[turn % 4], frames - at);
        // A failed `Push` or `Finish` yields an empty vector, which the callers' length checks
        // then reject.
        if (!converter.Push(in.data() + at * channels, step, &out)) {
            return {};
        }
        at += step;
    }
    // `Finish` flushes the output still held back, without which the exact-length checks would
    // fail.
    if (!converter.Finish(&out)) {
        return {};
    }
    return out;
}

// The amplitude of the tone in one channel, from its RMS away from the ends.
double Amplitude(const std::vector<float>& pcm, int channels, int channel) {
    const qint64 frames = qint64(pcm.size()) / channels;
    double sum = 0;
    qint64 count = 0;
    // Skips the first and last tenth, so edge effects at start and end don't count; for 44100
    // frames, frames 4410 to 39689 are summed.
    for (qint64 i = frames / 10; i < frames - frames / 10; ++i) {
        const double v = pcm[size_t(i * channels + channel)];
        sum += v * v;
        ++count;
    }
    // A sine of amplitude A has RMS A/√2, so sqrt(2 · mean square) gives A back. The max keeps a
    // tiny input from dividing by zero.
    return std::sqrt(2.0 * sum / double(std::max<qint64>(count, 1)));
}

} // namespace

class ConvertTest : public QObject {
    Q_OBJECT

private slots:
    // What reaches each output channel of a tone put into the given input channels.
    void mixesChannels_data() {
        QTest::addColumn<int>("outChannels");
        QTest::addColumn<QList<double>>("in");       // amplitude per input channel
        QTest::addColumn<QList<double>>("expected"); // amplitude per output channel
        // ≈ 2.414. Rows divide by it so one side fed full scale in front, centre and surround sums
        // to exactly 1; the centre alone gives 0.7071 / 2.414 ≈ 0.293.
        constexpr double kAll = 1 + 2 * M_SQRT1_2;   // front, centre and surround of one side
        QTest::newRow("mono into stereo keeps its level")
            << 2 << QList<double>{0.6} << QList<double>{0.6, 0.6};
        QTest::newRow("mono into 5.1: both front channels")
            << 6 << QList<double>{0.6} << QList<double>{0.6, 0.6, 0, 0, 0, 0};
        // (0.8 + 0.0) / 2 = 0.4.
        QTest::newRow("stereo into mono: the average")
            << 1 << QList<double>{0.8, 0.0} << QList<double>{0.4};
        QTest::newRow("stereo into 5.1: front left and right")
            << 6 << QList<double>{0.8, 0.4} << QList<double>{0.8, 0.4, 0, 0, 0, 0};
        QTest::newRow("5.1 into stereo: centre in both sides")
            << 2 << QList<double>{0, 0, 1, 0, 0, 0}
            << QList<double>{M_SQRT1_2 / kAll, M_SQRT1_2 / kAll};
        QTest::newRow("5.1 into stereo: front left stays left")
            << 2 << QList<double>{1, 0, 0, 0, 0, 0} << QList<double>{1 / kAll, 0};
        QTest::newRow("5.1 into stereo: full scale everywhere does not clip")
            << 2 << QList<double>{1, 1, 1, 1, 1, 1} << QList<double>{1, 1};
        QTest::newRow("5.1 into mono: full scale does not clip")
            << 1 << QList<double>{1, 1, 1, 1, 1, 1} << QList<double>{1};
        QTest::newRow("7.1 into stereo: full scale does not clip")
            << 2 << QList<double>{1, 1, 1, 1, 1, 1, 1, 1} << QList<double>{1, 1};
    }
    void mixesChannels() {
        QFETCH(int, outChannels);
        QFETCH(QList<double>, in);
        QFETCH(QList<double>, expected);
        const auto inChannels = int(in.size());
        // One second at an unchanged rate, so only the channel mix is under test.
        const qint64 frames = 44100;
        PcmConverter converter(44100, inChannels, 44100, outChannels, frames);
        QVERIFY2(converter.Ok(), qPrintable(converter.Error()));
        const std::vector<float> out = Convert(converter, Tone(44100, frames, in), inChannels);
        // Same rate in and out, so the length is the input frame count times the output channels.
        QCOMPARE(qint64(out.size()), frames * outChannels);
        for (int c = 0; c < outChannels; ++c) {
            const double amplitude = Amplitude(out, outChannels, c);
            // Absolute tolerance on the measured amplitude, per output channel.
            QVERIFY2(std::fabs(amplitude - expected[c]) < 0.005,
                     qPrintable(QStringLiteral("channel %1: %2, expected %3")
                                    .arg(c)
                                    .arg(amplitude)
                                    .arg(expected[c])));
        }
        // Peak over every sample of every channel. The 1e-6 allows float rounding above full
        // scale.
        const float peak = std::fabs(*std::max_element(
            out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
        QVERIFY2(peak <= 1.0f + 1e-6f, qPrintable(QString::number(double(peak))));
    }

    // A mono tone resampled on the way into stereo still keeps its level.
    void resampledMonoKeepsItsLevel() {
        // One second at 22050 Hz must become exactly one second, 48000 frames, at 48000 Hz.
        PcmConverter converter(22050, 1, 48000, 2, 22050);
        const std::vector<float> out = Convert(converter, Tone(22050, 22050, {0.5}), 1);
        QCOMPARE(qint64(out.size()), 48000 * 2);
        QVERIFY(std::fabs(Amplitude(out, 2, 0) - 0.5) < 0.002);
        QVERIFY(std::fabs(Amplitude(out, 2, 1) - 0.5) < 0.002);
    }

    void givesExactLength_data() {
        QTest::addColumn<int>("inRate");
        QTest::addColumn<int>("outRate");
        QTest::addColumn<qint64>("frames");
        // Worked cases: 1000 · 44100 / 48000 = 918.75 → 919; 1004 gives 922.4 → 922; 6 · 8000 /
        // 96000 = 0.5 → 1; 5 gives 0.42 → 0.
        QTest::addColumn<qint64>("expected"); // frames * outRate / inRate, halves rounded up
        QTest::newRow("22.05 to 44.1 kHz") << 22050 << 44100 << 12345LL << 24690LL;
        QTest::newRow("44.1 to 48 kHz, 0.15 s") << 44100 << 48000 << 6615LL << 7200LL;
        QTest::newRow("44.1 to 48 kHz, 1 frame") << 44100 << 48000 << 1LL << 1LL;
        QTest::newRow("48 to 44.1 kHz rounds up") << 48000 << 44100 << 1000LL << 919LL;
        QTest::newRow("48 to 44.1 kHz rounds down") << 48000 << 44100 << 1004LL << 922LL;
        QTest::newRow("96 to 8 kHz, half rounds up") << 96000 << 8000 << 6LL << 1LL;
        QTest::newRow("96 to 8 kHz, under half") << 96000 << 8000 << 5LL << 0LL;
        QTest::newRow("8 to 96 kHz") << 8000 << 96000 << 4001LL << 48012LL;
        QTest::newRow("same rate") << 44100 << 44100 << 777LL << 777LL;
        QTest::newRow("nothing") << 44100 << 48000 << 0LL << 0LL;
    }
    void givesExactLength() {
        QFETCH(int, inRate);
        QFETCH(int, outRate);
        QFETCH(qint64, frames);
        QFETCH(qint64, expected);
        // The static formula and the constructed converter's figure must agree with the table.
        QCOMPARE(PcmConverter::OutputFrames(frames, inRate, outRate), expected);
        // Two input channels, so outChannels 1 downmixes and 2 passes straight through.
        for (int outChannels : {1, 2}) { // with and without a mix on the way
            PcmConverter converter(inRate, 2, outRate, outChannels, frames);
            QVERIFY2(converter.Ok(), qPrintable(converter.Error()));
            QCOMPARE(converter.OutputFrames(), expected);
            const std::vector<float> out = Convert(converter, Tone(inRate, frames, {0.5, 0.5}), 2);
            QCOMPARE(qint64(out.size()), expected * outChannels);
        }
    }

    // A smooth tone burst comes out where it went in: the best match with the burst computed
    // at the new rate is at lag 0, and it is close everywhere, start included.
    void startsAligned_data() {
        QTest::addColumn<int>("inRate");
        QTest::addColumn<int>("outRate");
        QTest::newRow("22.05 to 44.1 kHz") << 22050 << 44100;
        QTest::newRow("44.1 to 48 kHz") << 44100 << 48000;
        QTest::newRow("48 to 44.1 kHz") << 48000 << 44100;
        QTest::newRow("48 to 8 kHz") << 48000 << 8000;
        QTest::newRow("8 to 96 kHz") << 8000 << 96000;
    }
    void startsAligned() {
        QFETCH(int, inRate);
        QFETCH(int, outRate);
        // 1 kHz under a Gaussian centred 20 ms in, loud from the first frame.
        auto burst = [](double t) {
            // At t = 0 the envelope is exp(-(0.02/0.015)²) ≈ 0.17, so the first frames carry
            // signal and a misaligned start would show.
            const double envelope = std::exp(-std::pow((t - 0.02) / 0.015, 2));
            return 0.8 * envelope * std::sin(kTwoPi * 1000.0 * t + 0.3);
        };
        // A tenth of a second: 2205 frames at 22050 Hz in, outRate / 10 frames out.
        const qint64 frames = inRate / 10;
        std::vector<float> in(size_t(frames) * 2);
        for (qint64 i = 0; i < frames; ++i) {
            in[size_t(2 * i)] = in[size_t(2 * i + 1)] = float(burst(double(i) / inRate));
        }
        PcmConverter converter(inRate, 2, outRate, 2, frames);
        const std::vector<float> out = Convert(converter, in, 2);
        const qint64 outFrames = qint64(out.size()) / 2;
        QCOMPARE(outFrames, qint64(outRate / 10));
        // 99 lies outside the ±20 lags searched, so an untouched value fails the comparison.
        int bestLag = 99;
        double best = -1;
        // Cross-correlates the left output channel with the burst sampled directly at the output
        // rate; the peak lag measures any delay the resampler adds.
        for (int lag = -20; lag <= 20; ++lag) {
            double sum = 0;
            for (qint64 i = 0; i < outFrames; ++i) {
                if (i + lag >= 0 && i + lag < outFrames) {
                    sum += double(out[size_t(2 * (i + lag))]) * burst(double(i) / outRate);
                }
            }
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        QCOMPARE(bestLag, 0);
        double worst = 0;
        for (qint64 i = 0; i < outFrames; ++i) {
            // Largest absolute error over every output frame, the first ones included.
            worst = std::max(worst, std::fabs(out[size_t(2 * i)] - burst(double(i) / outRate)));
        }
        QVERIFY2(worst < 0.01, qPrintable(QString::number(worst)));
    }

    void refusesImpossibleFormats() {
        // A zero input rate must fail at construction. `Finish` on that converter must then fail
        // too, rather than produce output.
        PcmConverter noRate(0, 2, 44100, 2, 100);
        QVERIFY(!noRate.Ok());
        QVERIFY(noRate.Error().contains("0 Hz"));
        std::vector<float> out;
        QVERIFY(!noRate.Finish(&out));
        PcmConverter noChannels(44100, 0, 44100, 2, 100);
        QVERIFY(!noChannels.Ok());
    }
};

QTEST_GUILESS_MAIN(ConvertTest)
#include "test_decode_convert.moc"
