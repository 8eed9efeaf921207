/*
 * Tells speakers apart without a trained model. Each span of audio is cut into short overlapping
 * frames, each frame becomes 12 cepstral numbers, and the span is summed up as a Voice holding
 * their running sums. label_speakers then starts with one group per span that has enough speech
 * and keeps merging the closest two, until the wanted count is reached or the closest pair is too
 * far apart. Accurate mode adds the frame-to-frame change of the cepstra and the pitch. Shorter
 * spans take no part in the merging and borrow a label afterwards.
 */
#include "programs/main/speakers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "programs/common/media.h"

namespace qv::speech {
namespace {

// The lengths below, the 8 kHz in voiced_pitch and the 7600 Hz band limit all count on 16000 here:
// 400 / 16000 is 25 ms.
constexpr int rate = programs::speech_sample_rate;
constexpr int frame_len = 400;  // 25 ms
constexpr int hop = 160;        // 10 ms
// Must be a power of two for fft and no less than frame_len; the 112 points beyond a frame are
// filled with zeros.
constexpr int fft_size = 512;
constexpr int n_bands = 26;
constexpr int n_ceps = 12;  // c1..c12; c0 is loudness, not voice
// That is 30 speech frames of 10 ms. As a frame is longer than the hop, a span needs 29 * 160 +
// 400 = 5040 samples, or 0.315 s, to reach it.
constexpr double min_speech_seconds = 0.3;

// Two groups whose distance is above this are different speakers. On
// synthetic voices the same voice measures 0.1-0.5 and a different one
// 0.65-1.0 without pitch, about 3 with it.
constexpr double fast_threshold = 0.55;
constexpr double accurate_threshold = 0.6;

// In-place radix-2 FFT of fft_size points (real and imaginary parts apart,
// twiddles computed once).
void fft(std::vector<double>& re, std::vector<double>& im) {
    static const auto twiddles = [] {
        std::vector<std::pair<double, double>> t(fft_size / 2);
        for (int k = 0; k < fft_size / 2; ++k)
            t[k] = {std::cos(-2 * std::numbers::pi * k / fft_size), std::sin(-2 * std::numbers::pi * k / fft_size)};
        return t;
    }();
    const size_t n = fft_size;
    // Puts the input into bit-reversed order, which the in-place passes below need. j counts with
    // its bits mirrored: i = 1, 2, 3 gives j = 256, 128, 384. The test i < j swaps each pair once
    // instead of swapping it back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        // All passes share one twiddle table: for len 8 the step is 64, so entries 0, 64, 128 and
        // 192 are used.
        const size_t step = n / len;
        for (size_t i = 0; i < n; i += len)
            for (size_t j = 0; j < len / 2; ++j) {
                const auto [wr, wi] = twiddles[j * step];
                const size_t a = i + j, b = a + len / 2;
                const double vr = re[b] * wr - im[b] * wi, vi = re[b] * wi + im[b] * wr;
                // The b half is written first because it needs the old value of a.
                re[b] = re[a] - vr;
                im[b] = im[a] - vi;
                re[a] += vr;
                im[a] += vi;
            }
    }
}

double hz_to_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

struct Filterbank {
    std::vector<std::vector<double>> bands;  // weights over fft_size/2+1 bins
    std::vector<std::pair<int, int>> reach;  // first and last bin with weight, per band
    std::vector<double> window;
    std::vector<std::vector<double>> dct;  // n_ceps x n_bands

    Filterbank() {
        const int bins = fft_size / 2 + 1;
        const double lo = hz_to_mel(60), hi = hz_to_mel(7600);
        std::vector<double> edges(n_bands + 2);
        // 28 points evenly spaced in mel, turned into fractional FFT bins: 60 Hz lies at 60 * 512
        // / 16000 = 1.92 and 7600 Hz at 243.2. Band b rises from point b to b + 1 and falls to b +
        // 2, so neighbouring bands overlap.
        for (int i = 0; i < n_bands + 2; ++i) edges[i] = mel_to_hz(lo + (hi - lo) * i / (n_bands + 1)) * fft_size / rate;
        bands.assign(n_bands, std::vector<double>(bins, 0.0));
        for (int b = 0; b < n_bands; ++b)
            for (int k = 0; k < bins; ++k) {
                const double l = edges[b], c = edges[b + 1], r = edges[b + 2];
                if (k > l && k <= c) bands[b][k] = (k - l) / (c - l);
                else if (k > c && k < r) bands[b][k] = (r - k) / (r - c);
            }
        for (int b = 0; b < n_bands; ++b) {
            // These start values describe an empty range, so a band without weights would make the
            // summing loop in frames_of run zero times.
            int first = bins, last = -1;
            for (int k = 0; k < bins; ++k)
                if (bands[b][k] > 0) first = std::min(first, k), last = k;
            reach.push_back({first, last});
        }
        window.resize(frame_len);
        for (int i = 0; i < frame_len; ++i) window[i] = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (frame_len - 1));
        dct.assign(n_ceps, std::vector<double>(n_bands));
        // c + 1 skips the constant row. The remaining rows each sum to zero over the bands, so
        // adding the same amount to all log energies, as a change of volume does, leaves the
        // cepstra unchanged.
        for (int c = 0; c < n_ceps; ++c)
            for (int b = 0; b < n_bands; ++b) dct[c][b] = std::cos(std::numbers::pi * (c + 1) * (b + 0.5) / n_bands);
    }
};

const Filterbank& filterbank() {
    // Built on first use and then shared; initialising a local static is thread-safe.
    static const Filterbank fb;
    return fb;
}

// Frame-level features of one stretch of audio.
struct Frames {
    std::vector<std::vector<double>> ceps;  // speech frames only
    std::vector<double> pitch;              // log2 Hz of voiced frames
};

// Pitch by normalised autocorrelation on a 8 kHz copy, 20 ms hop.
std::vector<double> voiced_pitch(const float* x, size_t n) {
    std::vector<double> half(n / 2);
    for (size_t i = 0; i < half.size(); ++i) {
        const double prev = 2 * i > 0 ? x[2 * i - 1] : x[0];
        // Smoothing before dropping every second sample weakens what lies above 4 kHz and would
        // fold back into the copy.
        half[i] = 0.25 * prev + 0.5 * x[2 * i] + 0.25 * x[2 * i + 1];
    }
    constexpr int win = 320, step = 160, min_lag = 20, max_lag = 133;  // 400 Hz .. 60 Hz at 8 kHz
    std::vector<double> out;
    double loudest = 0;
    std::vector<double> energies;
    // The bound leaves room for the window shifted by the longest lag. The second loop must use
    // the same bound and step, because it looks its energy up by frame number.
    for (size_t s = 0; s + win + max_lag < half.size(); s += step) {
        double e = 0;
        for (int i = 0; i < win; ++i) e += half[s + i] * half[s + i];
        energies.push_back(e);
        loudest = std::max(loudest, e);
    }
    size_t frame = 0;
    for (size_t s = 0; s + win + max_lag < half.size(); s += step, ++frame) {
        const double e0 = energies[frame];
        // Skips windows 30 dB or more below the loudest one, and near silence.
        if (e0 < loudest * 1e-3 || e0 <= 1e-9) continue;
        double best = 0;
        int best_lag = 0;
        for (int lag = min_lag; lag <= max_lag; ++lag) {
            double r = 0, el = 0;
            for (int i = 0; i < win; ++i) {
                r += half[s + i] * half[s + i + lag];
                el += half[s + i + lag] * half[s + i + lag];
            }
            // Dividing by both energies makes the value independent of loudness: close to 1 when
            // the shifted window repeats the first.
            const double norm = r / std::sqrt(e0 * el + 1e-12);
            if (norm > best) {
                best = norm;
                best_lag = lag;
            }
        }
        // Below 0.6 the window counts as unvoiced. In log2 an octave is 1 wherever it lies: lag 40
        // is 200 Hz or 7.64, lag 80 is 100 Hz or 6.64.
        if (best > 0.6) out.push_back(std::log2(8000.0 / best_lag));
    }
    return out;
}

Frames frames_of(const std::vector<float>& samples, Span span, bool with_pitch) {
    const auto& fb = filterbank();
    const size_t begin = size_t(std::clamp(span.start, 0.0, double(samples.size()) / rate) * rate);
    const size_t end = std::min(samples.size(), size_t(std::max(0.0, span.end) * rate));
    Frames out;
    // From here on at least one frame exists, which the percentile lookup into sorted relies on.
    if (end <= begin + frame_len) return out;

    std::vector<std::vector<double>> all;
    std::vector<double> loudness;
    std::vector<double> re(fft_size), im(fft_size);
    for (size_t s = begin; s + frame_len <= end; s += hop) {
        double energy = 0;
        for (int i = 0; i < fft_size; ++i) {
            double v = 0;
            if (i < frame_len) {
                // Pre-emphasis lifts the high frequencies. The sample before the frame may lie
                // outside the span; only the very first of the recording has none.
                const double prev = s + i > 0 ? samples[s + i - 1] : 0.0;
                v = (samples[s + i] - 0.97 * prev) * fb.window[i];
                energy += v * v;
            }
            re[i] = v;
            im[i] = 0;
        }
        fft(re, im);
        std::vector<double> logmel(n_bands);
        for (int b = 0; b < n_bands; ++b) {
            double sum = 0;
            for (int k = fb.reach[b].first; k <= fb.reach[b].second; ++k)
                sum += fb.bands[b][k] * (re[k] * re[k] + im[k] * im[k]);
            // The small addend keeps the logarithm finite when a band is silent.
            logmel[b] = std::log(sum + 1e-10);
        }
        std::vector<double> c(n_ceps);
        for (int j = 0; j < n_ceps; ++j)
            for (int b = 0; b < n_bands; ++b) c[j] += fb.dct[j][b] * logmel[b];
        all.push_back(std::move(c));
        loudness.push_back(10 * std::log10(energy + 1e-12));
    }
    // Speech frames: within 30 dB of the stretch's loud frames and not silent.
    auto sorted = loudness;
    std::sort(sorted.begin(), sorted.end());
    // The 95th percentile, so a single click does not set the level: of 100 frames it takes index
    // 94.
    const double loud = sorted[size_t(double(sorted.size() - 1) * 0.95)];
    for (size_t i = 0; i < all.size(); ++i)
        if (loudness[i] > loud - 30 && loudness[i] > -60) out.ceps.push_back(std::move(all[i]));
    if (with_pitch) out.pitch = voiced_pitch(samples.data() + begin, end - begin);
    return out;
}

// Running statistics of a group of frames; merging two groups adds them.
struct Voice {
    // Sums and counts are kept instead of means, so a merged group has the same statistics as if
    // its frames had been collected together.
    double frames = 0;
    std::vector<double> sum, sumsq;
    std::vector<double> pitch;
    double pitch_median = 0;  // kept up to date by settle()
    bool usable = false;

    void settle() {
        if (pitch.empty()) return;
        auto p = pitch;
        std::nth_element(p.begin(), p.begin() + std::ptrdiff_t(p.size() / 2), p.end());
        // For an even count this is the upper of the two middle values. p is a copy because
        // nth_element reorders it.
        pitch_median = p[p.size() / 2];
    }

    void add(const Voice& o) {
        frames += o.frames;
        if (sum.empty()) {
            sum = o.sum;
            sumsq = o.sumsq;
        } else {
            for (size_t k = 0; k < sum.size(); ++k) {
                sum[k] += o.sum[k];
                sumsq[k] += o.sumsq[k];
            }
        }
        // A median cannot be worked out from two medians, so the values themselves are kept.
        pitch.insert(pitch.end(), o.pitch.begin(), o.pitch.end());
        usable = usable || o.usable;
        settle();
    }
    double mean(size_t k) const { return sum[k] / frames; }
    // With 4 frames, sum 8 and sumsq 20 this is 5 - 4 = 1. The floor catches rounding below zero
    // and keeps distance from dividing by zero. Both functions need frames above 0.
    double var(size_t k) const { return std::max(1e-6, sumsq[k] / frames - mean(k) * mean(k)); }
};

Voice voice_of(const std::vector<float>& samples, Span span, DiarizationMode mode) {
    const bool accurate = mode == DiarizationMode::accurate;
    auto frames = frames_of(samples, span, accurate);
    Voice v;
    const size_t dims = accurate ? 2 * n_ceps : n_ceps;
    v.sum.assign(dims, 0.0);
    v.sumsq.assign(dims, 0.0);
    const auto& f = frames.ceps;
    for (size_t t = 0; t < f.size(); ++t) {
        for (int k = 0; k < n_ceps; ++k) {
            v.sum[k] += f[t][k];
            v.sumsq[k] += f[t][k] * f[t][k];
            if (accurate) {
                // At either end the frame stands in for its missing neighbour, so the first change
                // is (f[1] - f[0]) / 2.
                const auto& next = f[std::min(t + 1, f.size() - 1)];
                const auto& prev = f[t > 0 ? t - 1 : 0];
                const double d = (next[k] - prev[k]) / 2;
                v.sum[n_ceps + k] += d;
                v.sumsq[n_ceps + k] += d * d;
            }
        }
    }
    v.frames = double(f.size());
    v.usable = v.frames * hop / rate >= min_speech_seconds;
    v.pitch = std::move(frames.pitch);
    v.settle();
    return v;
}

// How far apart two voices' means are, in units of their frame spread,
// averaged over the cepstral dimensions; accurate mode adds the pitch
// difference in quarter octaves when both have enough voiced frames.
double distance(const Voice& a, const Voice& b, DiarizationMode mode) {
    double d = 0;
    const size_t dims = a.sum.size();
    for (size_t k = 0; k < dims; ++k) {
        const double diff = a.mean(k) - b.mean(k);
        // Means 1 apart with both variances at 4 add 0.25; if every dimension is like that, the
        // result is 0.5, just under fast_threshold.
        d += diff * diff / ((a.var(k) + b.var(k)) / 2);
    }
    d = std::sqrt(d / double(dims));
    if (mode == DiarizationMode::accurate && a.pitch.size() >= 10 && b.pitch.size() >= 10) {
        // Voices half an octave apart give p = 2, which adds 1 under the root: a cepstral distance
        // of 0.3 becomes about 1.04, well above accurate_threshold.
        const double p = std::abs(a.pitch_median - b.pitch_median) / 0.25;
        d = std::sqrt(d * d + 0.25 * p * p);
    }
    return d;
}

}  // namespace

double voice_distance(const std::vector<float>& samples, Span a, Span b, DiarizationMode mode) {
    // Takes the same path from span to distance as label_speakers, so the result can be held
    // against the thresholds.
    return distance(voice_of(samples, a, mode), voice_of(samples, b, mode), mode);
}

SpeakerLabels label_speakers(const std::vector<float>& samples, const std::vector<Span>& spans, DiarizationMode mode,
                             std::optional<unsigned> speakers) {
    SpeakerLabels out;
    if (spans.empty()) return out;

    std::vector<Voice> voices;
    voices.reserve(spans.size());
    for (const auto& span : spans) voices.push_back(voice_of(samples, span, mode));

    // Groups start as the usable segments; each holds its members.
    std::vector<Voice> groups;
    std::vector<std::vector<size_t>> members;
    for (size_t i = 0; i < voices.size(); ++i)
        if (voices[i].usable) {
            groups.push_back(voices[i]);
            members.push_back({i});
        }

    const double threshold = mode == DiarizationMode::accurate ? accurate_threshold : fast_threshold;
    // A given count is an upper limit: with fewer usable spans than that, no merging takes place.
    // Without one, merging may go down to a single group and the threshold decides where it stops.
    const size_t target = speakers ? std::max<size_t>(1, *speakers) : 1;
    // Distances between groups, kept as groups merge: only the merged
    // group's row changes, so a long recording stays quick.
    const size_t n = groups.size();
    std::vector<std::vector<double>> dist(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) dist[i][j] = dist[j][i] = distance(groups[i], groups[j], mode);
    // Merged groups stay in their slots and are only marked dead, so the indices into groups,
    // members and dist remain valid.
    std::vector<bool> alive(n, true);
    size_t remaining = n;
    while (remaining > target) {
        double best = std::numeric_limits<double>::infinity();
        size_t bi = 0, bj = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!alive[i]) continue;
            for (size_t j = i + 1; j < n; ++j)
                if (alive[j] && dist[i][j] < best) {
                    best = dist[i][j];
                    bi = i;
                    bj = j;
                }
        }
        // The threshold counts only when no number was given; otherwise the closest pair is merged
        // however far apart it is.
        if (!speakers && best > threshold) break;
        groups[bi].add(groups[bj]);
        members[bi].insert(members[bi].end(), members[bj].begin(), members[bj].end());
        // Emptied so that each span is listed in one group only when group_of is filled.
        members[bj].clear();
        alive[bj] = false;
        --remaining;
        for (size_t j = 0; j < n; ++j)
            if (alive[j] && j != bi) dist[bi][j] = dist[j][bi] = distance(groups[bi], groups[j], mode);
    }

    // Group of each segment; segments too short to judge take the nearest
    // judged segment's group (by time), or the first group.
    std::vector<int> group_of(spans.size(), -1);
    for (size_t g = 0; g < members.size(); ++g)
        for (size_t i : members[g]) group_of[i] = int(g);
    for (size_t i = 0; i < spans.size(); ++i) {
        if (group_of[i] >= 0) continue;
        std::optional<size_t> nearest;
        double best_gap = std::numeric_limits<double>::infinity();
        for (size_t j = 0; j < spans.size(); ++j) {
            if (!voices[j].usable) continue;
            // start + end is twice the midpoint, which ranks spans just as well: 0-2 s and 5-5.2 s
            // give 2 and 10.2. On a tie the earlier span wins.
            const double gap = std::abs((spans[j].start + spans[j].end) - (spans[i].start + spans[i].end));
            if (gap < best_gap) {
                best_gap = gap;
                nearest = j;
            }
        }
        // The nearest span is usable, so its group was set above. With no usable span all fall
        // into group 0, for which label_of_group always has a slot.
        group_of[i] = nearest ? group_of[*nearest] : 0;
    }

    // Labels in order of first appearance.
    std::vector<int> label_of_group(std::max<size_t>(members.size(), 1), 0);
    unsigned next = 0;
    out.labels.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        int& label = label_of_group[size_t(group_of[i])];
        // 0 marks a group not yet seen, so numbering starts at 1: groups 2, 0, 2 become SPEAKER_1,
        // SPEAKER_2, SPEAKER_1.
        if (label == 0) label = int(++next);
        out.labels[i] = "SPEAKER_" + std::to_string(label);
    }
    out.speakers = next;
    return out;
}

}  // namespace qv::speech
