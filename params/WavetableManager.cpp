/*
 * Renders band-limited wavetables on a background thread and hands them out by name or, without a
 * lock, by wave type. A request goes into a queue, the render thread takes it out, builds the
 * grid, stores it in the map and only then publishes a plain pointer for the audio thread. Stored
 * tables are not replaced, which keeps those pointers valid. queueLock guards the queue, tableLock
 * the map, and lifecycleLock the starting and stopping of the thread. The constructor prepares
 * names, formula offsets and queue space up front, so that audio-thread calls need not build them.
 */
#include "WavetableManager.h"
#include "core/StopAndWait.h"
#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <complex>
#include <mutex>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double pi = juce::MathConstants<double>::pi;

double wrapPhase (double theta)
{
    theta = std::fmod (theta, twoPi);
    return theta < 0.0 ? theta + twoPi : theta;
}

/** The plain (not band-limited) shape of a wave type at a phase in 0..2pi. */
double plainWave (int type, double theta)
{
    switch (type)
    {
        case 1:  return -(wrapPhase (theta + pi) / pi - 1.0);
        case 2:  return wrapPhase (theta + pi) / pi - 1.0;
        case 3:
        {
            const double u = wrapPhase (theta + pi * 0.5) / twoPi;
            return u < 0.5 ? 4.0 * u - 1.0 : 3.0 - 4.0 * u;
        }
        case 4:  return theta < pi ? 1.0 : -1.0;
        // Noise ignores the phase and draws a new value per sample, so two renders of it differ.
        case 5:  return juce::Random::getSystemRandom().nextDouble() * 2.0 - 1.0;
        default: return std::sin (theta);
    }
}

// Skew moves the reading point by up to one radian: with skew 0.5, k = 0 reads at 0.5 and k =
// length / 2 reads at pi - 0.5. WaveGenerator's formulas use the same warp and must change with
// it.
double warpedPhase (int k, int length, double skew)
{
    const double b = twoPi * k / length;
    return wrapPhase (skew != 0.0 ? b + skew * std::cos (b) : b);
}

/** Forward FFT, a gain per bin (0..frameLength / 2), inverse FFT. */
template <typename GainFn>
void filterFrame (juce::dsp::FFT& fft, std::vector<float>& work, const float* in, float* out, int length, GainFn&& gainForBin)
{
    // The buffer is twice the frame length, as the real-only transform needs, and still holds the
    // last frame's spectrum. Working on this copy also lets in and out be the same frame.
    std::fill (work.begin(), work.end(), 0.0f);
    std::copy (in, in + length, work.begin());
    fft.performRealOnlyForwardTransform (work.data(), true);

    for (int b = 0; b <= length / 2; ++b)
    {
        const float g = gainForBin (b);
        if (g != 1.0f)
        {
            // Bin b lies at 2b (real) and 2b + 1 (imaginary). Scaling both by one factor changes
            // the level of a harmonic but not its phase.
            work[(size_t) (2 * b)] *= g;
            work[(size_t) (2 * b + 1)] *= g;
        }
    }

    fft.performRealOnlyInverseTransform (work.data());
    std::copy (work.begin(), work.begin() + length, out);
}

// Plain O(n * n) transform, used because the 161 points are not a power of two. It costs 161 * 161
// = 25921 terms per call, which is acceptable for a result built once.
std::vector<std::complex<double>> dft (const std::vector<std::complex<double>>& x, bool inverse)
{
    const auto n = x.size();
    std::vector<std::complex<double>> y (n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        // Reducing k * i modulo n leaves the angle equivalent but small, which preserves precision
        // in polar.
        for (size_t i = 0; i < n; ++i)
            sum += x[i] * std::polar (1.0, sign * twoPi * (double) ((k * i) % n) / (double) n);
        y[k] = inverse ? sum / (double) n : sum;
    }
    return y;
}

/** The minimum-phase band-limited step residual at 8x oversampling, 161 points. */
std::vector<double> buildBaseResidual()
{
    const int zeroCrossings = 10, oversampling = 8;
    const int n = 2 * zeroCrossings * oversampling + 1;

    std::vector<std::complex<double>> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // t runs from -9 to 9 and is 0 at the middle point, i = 80, where the sinc quotient would
        // be 0 / 0. The Blackman window brings both ends to about 0.
        const double t = -0.9 * zeroCrossings + 1.8 * zeroCrossings * i / (n - 1);
        const double sinc = t == 0.0 ? 1.0 : std::sin (pi * t) / (pi * t);
        const double window = 0.42 - 0.5 * std::cos (twoPi * i / (n - 1)) + 0.08 * std::cos (2.0 * twoPi * i / (n - 1));
        x[(size_t) i] = sinc * window;
    }

    // Real cepstrum.
    auto spectrum = dft (x, false);
    // The floor keeps a zero magnitude from turning into minus infinity, which would spread
    // through the next transform.
    for (auto& v : spectrum)
        v = std::log (juce::jmax (std::abs (v), 1.0e-100));
    auto cepstrum = dft (spectrum, true);

    // Minimum-phase reconstruction.
    std::vector<std::complex<double>> folded ((size_t) n);
    const int half = n / 2;
    // Doubling the early cepstrum terms and leaving the late ones at 0 moves the impulse's energy
    // to its start while keeping its magnitude response close to the original.
    folded[0] = cepstrum[0].real();
    for (int i = 1; i < half; ++i)
        folded[(size_t) i] = 2.0 * cepstrum[(size_t) i].real();
    if (n % 2 == 0)
        folded[(size_t) half] = cepstrum[(size_t) half].real();

    auto minSpectrum = dft (folded, false);
    for (auto& v : minSpectrum)
        v = std::exp (v);
    auto impulse = dft (minSpectrum, true);

    std::vector<double> sum ((size_t) n);
    double running = 0.0;
    // The running sum turns the impulse into a step; dividing by its last value below makes that
    // step end at 1.
    for (int i = 0; i < n; ++i)
        sum[(size_t) i] = (running += impulse[(size_t) i].real());

    const double last = sum.back() != 0.0 ? sum.back() : 1.0;
    std::vector<double> residual ((size_t) n);
    const double u0 = sum[0] / last;
    // The first entry is exactly 1 and the last is u0, so the residual is what remains of the old
    // level after a jump.
    for (int i = 0; i < n; ++i)
        residual[(size_t) i] = 1.0 + u0 - sum[(size_t) i] / last;
    return residual;
}
} // namespace

//==============================================================================
WavetableGrid::WavetableGrid (int numFramesToUse, int frameLengthToUse)
    : frameLength (frameLengthToUse), numFrames (numFramesToUse)
{
    const auto total = (size_t) numLevels * (size_t) numFrames * (size_t) frameLength;
    // The trailing parentheses zero the samples.
    data = new float[total]();
}

WavetableGrid::~WavetableGrid() { delete[] data; }

//==============================================================================
WavetableManager::WavetableManager() : juce::Thread ("WavetableRenderThread")
{
    // A single sine frame repeated at each level. getTable returns it for names not stored yet, so
    // its callers get a usable grid instead of null.
    placeholder = std::make_shared<WavetableGrid> (1, 2048);
    for (int l = 0; l < WavetableGrid::numLevels; ++l)
    {
        auto* frame = placeholder->getFrame (l, 0);
        for (int s = 0; s < 2048; ++s)
            frame[s] = (float) std::sin (twoPi * s / 2048.0);
    }

    // Prebuilt so that requestTableFromAudioThread can copy a name without building a String.
    for (int t = 0; t < numWaveTypes; ++t)
        typeNames[t] = getTableName (t);

    std::vector<float> frame (2048);
    for (int t = 0; t < numWaveTypes; ++t)
    {
        if (t == 5) // noise has no fixed shape to match
            continue;

        // Takes the mean of the plain frame at 65 skews from -1 (h = 0) through 0 (h = 32) to 1 (h
        // = 64). The grid must match the one in renderTable, since the formulas look these values
        // up by its frame index.
        for (int h = 0; h < 65; ++h)
        {
            renderPlainFrame (t, h * 2.0 / 64.0 - 1.0, frame.data(), 2048);
            double sum = 0.0;
            for (float v : frame)
                sum += v;
            formulaOffsets[t][h] = (float) (sum / 2048.0);
        }
    }

    // Room for every wave type, so queueing never allocates on the audio thread.
    requests.reserve (64);
}

namespace
{
// Not a member: the manager may be destroyed before JUCE shuts down (a program ending without shutting
// JUCE down), and its shut-down stop then must not reach it. Trivially destructible, so always there.
std::mutex lifecycleLock;
}

/** Stops the render thread when JUCE shuts down, before the static destructors run: the manager itself is
    a static and would otherwise stop its thread only after JUCE's own statics are gone. */
struct WavetableManager::StopAtShutdown : private juce::DeletedAtShutdown
{
    explicit StopAtShutdown (WavetableManager& m) : manager (&m) {}

    ~StopAtShutdown() override
    {
        // Null once the manager has been destroyed; there is then no thread left to stop.
        if (auto* m = manager.load())
            m->stopRendering (this);
    }

    std::atomic<WavetableManager*> manager;
};

WavetableManager::~WavetableManager()
{
    {
        const std::lock_guard<std::mutex> sl (lifecycleLock);
        // JUCE's shutdown list owns the stop object, so it is only detached here, not deleted.
        if (shutdownStop != nullptr)
            shutdownStop->manager = nullptr;
        shutdownStop = nullptr;
    }

    StopAndWait::thread (*this);
}

// Runs on each getInstance call and does nothing while a stop object is registered, so the thread
// is started once per JUCE session.
void WavetableManager::keepRendering()
{
    const std::lock_guard<std::mutex> sl (lifecycleLock);

    if (shutdownStop != nullptr)
        return;

    // JUCE (re)started in this process: render until it shuts down.
    shutdownStop = new StopAtShutdown (*this);
    startThread (juce::Thread::Priority::background);
}

void WavetableManager::stopRendering (StopAtShutdown* stop)
{
    const std::lock_guard<std::mutex> sl (lifecycleLock);

    // A stop object that is no longer the registered one must not end a thread started after it.
    if (shutdownStop != stop)
        return;

    // Clearing this lets a later getInstance start the thread again. run() does not take
    // lifecycleLock, so the thread can finish while it is held here.
    shutdownStop = nullptr;
    StopAndWait::thread (*this);
}

std::shared_ptr<WavetableManager> WavetableManager::getInstance()
{
    static WavetableManager instance;
    instance.keepRendering();
    // The instance is static, so the deleter does nothing: dropping the last pointer must not
    // destroy it.
    return std::shared_ptr<WavetableManager> (&instance, [] (WavetableManager*) {});
}

void WavetableManager::requestTable (int waveType)
{
    WavetableRequest r;
    r.name = juce::isPositiveAndBelow (waveType, numWaveTypes) ? typeNames[waveType] : getTableName (waveType);
    r.render = true;
    r.waveType = waveType;
    addRequest (r);
}

// Skips names already stored or queued, taking the two locks one after the other and not nested. A
// table being rendered is in neither place, so it can be queued twice; run() checks the map again
// for that reason.
void WavetableManager::addRequest (const WavetableRequest& request)
{
    {
        const juce::ScopedReadLock sl (tableLock);
        if (tables.find (request.name) != tables.end())
            return;
    }

    {
        const juce::ScopedLock sl (queueLock);
        for (auto& r : requests)
            if (r.name == request.name)
                return;
        requests.push_back (request);
    }

    notify();
}

bool WavetableManager::requestTableFromAudioThread (int waveType) noexcept
{
    // True means there is nothing left for the caller to do, which includes an invalid type. False
    // means the request was not taken and may be tried again.
    if (! juce::isPositiveAndBelow (waveType, numWaveTypes) || getTableIfReady (waveType) != nullptr)
        return true;

    // Only tries the lock, so the audio thread does not wait for a thread that holds the queue.
    const juce::ScopedTryLock sl (queueLock);
    if (! sl.isLocked())
        return false;

    for (auto& r : requests)
        if (r.waveType == waveType)
            return true;

    // Pushing beyond the capacity would allocate, so the request is refused instead.
    if (requests.size() >= requests.capacity())
        return false;

    // Copies of prebuilt Strings only share their text; the render thread picks this up at its
    // next poll (no wake-up from here, since that would take the thread's own lock).
    requests.push_back ({ typeNames[waveType], true, waveType, {} });
    return true;
}

std::shared_ptr<WavetableGrid> WavetableManager::getTable (const juce::String& name) const
{
    const juce::ScopedReadLock sl (tableLock);
    auto it = tables.find (name);
    return it != tables.end() ? it->second : placeholder;
}

const WavetableGrid* WavetableManager::getTableIfReady (int waveType) const noexcept
{
    // Acquire pairs with the release store in run(): a reader that sees the pointer also sees the
    // finished samples.
    return juce::isPositiveAndBelow (waveType, numWaveTypes) ? readyByType[waveType].load (std::memory_order_acquire) : nullptr;
}

float WavetableManager::getFormulaOffset (int waveType, int frame) const noexcept
{
    return juce::isPositiveAndBelow (waveType, numWaveTypes) && juce::isPositiveAndBelow (frame, 65) ? formulaOffsets[waveType][frame] : 0.0f;
}

bool WavetableManager::isBusy() const
{
    // run() removes a request and sets rendering under this same lock, so no moment is seen in
    // which a taken request counts as neither queued nor rendering.
    const juce::ScopedLock sl (queueLock);
    return ! requests.empty() || rendering.load();
}

void WavetableManager::run()
{
    while (! threadShouldExit())
    {
        WavetableRequest request;
        bool found = false;
        {
            const juce::ScopedLock sl (queueLock);
            if (! requests.empty())
            {
                request = requests.front();
                requests.erase (requests.begin());
                found = true;
                rendering = true;
            }
        }

        if (! found)
        {
            // addRequest ends this wait early; a request from the audio thread may sit for up to
            // half a second.
            wait (500);
            continue;
        }

        bool exists;
        {
            const juce::ScopedReadLock sl (tableLock);
            // The table may have been stored since this request was queued.
            exists = tables.find (request.name) != tables.end();
        }

        std::unique_ptr<WavetableGrid> grid;
        if (! exists && request.render)
            grid = renderTable (request.waveType);

        if (grid != nullptr) // null when the render was cut short: nothing half-made is stored
        {
            std::shared_ptr<WavetableGrid> table (grid.release());
            bool stored = false;
            {
                const juce::ScopedWriteLock sl (tableLock);
                // Never replace a stored table: readers may hold plain pointers to it.
                stored = tables.emplace (request.name, table).second;
            }

            if (stored)
                ++numRendered;

            // Published after the map has taken ownership, and only under the type's own name, so
            // a differently named request cannot become the table for that type.
            if (stored && juce::isPositiveAndBelow (request.waveType, numWaveTypes) && request.name == typeNames[request.waveType])
                readyByType[request.waveType].store (table.get(), std::memory_order_release);

            rendering = false;
            if (stored)
                sendChangeMessage();
        }
        else
        {
            rendering = false;
        }
    }
}

std::unique_ptr<WavetableGrid> WavetableManager::renderTable (int waveType)
{
    constexpr int length = 2048, frames = 65;
    auto grid = std::make_unique<WavetableGrid> (frames, length);

    // Order 11 means 2 to the power 11 = 2048 points, which must equal length.
    juce::dsp::FFT fft (11);
    std::vector<float> work ((size_t) length * 2);

    for (int h = 0; h < frames; ++h)
    {
        // Checked per frame so that a stop request does not have to wait for the whole table.
        if (threadShouldExit())
            return {};

        auto* frame = grid->getFrame (0, h);
        renderPlainFrame (waveType, h * 2.0 / 64.0 - 1.0, frame, length);

        // Level 0 loses its mean (bin 0) and bin 1024, keeps bins 1 to 512 and fades the rest
        // along a half cosine: bin 768 gets 0.5.
        filterFrame (fft, work, frame, frame, length, [] (int b) {
            if (b == 0 || b == 1024) return 0.0f;
            if (b >= 512) return (float) (0.5 * (1.0 + std::cos (pi * (b - 512) / 512.0)));
            return 1.0f;
        });
    }

    for (int l = 1; l < WavetableGrid::numLevels; ++l)
    {
        // Each level halves the harmonics kept, followed by a fade of 4 to 64 bins. Level 5 has r
        // = 32 and w = 16: bin 32 is kept, bin 40 is halved and bin 48 is gone.
        const int r = 1024 >> l;
        const int w = juce::jmin (juce::jmax (r / 2, 4), 64);

        for (int h = 0; h < frames; ++h)
        {
            if (threadShouldExit())
                return {};

            // Each level is filtered from level 0, not from the level before it, so the fades of
            // several levels do not multiply.
            filterFrame (fft, work, grid->getFrame (0, h), grid->getFrame (l, h), length, [r, w] (int b) {
                if (b <= r) return (r < 1024 && b == 1024) ? 0.0f : 1.0f;
                if (b < r + w) return (float) (0.5 * (1.0 + std::cos (pi * (b - r) / w)));
                return 0.0f;
            });
        }
    }

    grid->ready = true;
    return grid;
}

void WavetableManager::renderPlainFrame (int waveType, double skew, float* frame, int length)
{
    constexpr int maxEvents = 16;
    struct Event { double position; double size; };

    Event steps[maxEvents], slopes[maxEvents];
    int numSteps = 0, numSlopes = 0;
    double previous = 0.0;

    for (int k = 0; k < length; ++k)
    {
        const double theta = warpedPhase (k, length, skew);
        frame[k] = (float) plainWave (waveType, theta);

        if (k > 0 && previous < pi && pi <= theta)
        {
            // Linear interpolation finds where the phase crossed pi between two samples: k = 100
            // with phases 3.0 and 3.4 gives about 99.35. The condition above ensures theta >
            // previous, so the divisor is not 0.
            const double x = k - 1 + (pi - previous) / (theta - previous);
            if (waveType == 4 && numSteps < maxEvents)  steps[numSteps++] = { x, -2.0 };
            if (waveType == 3 && numSlopes < maxEvents) slopes[numSlopes++] = { x, -1.0 / 256.0 };
        }
        previous = theta;
    }

    const auto addAt = [frame, length] (int index, double v) {
        // A correction next to the frame's edge can point outside it; such an index is dropped.
        if (index >= 0 && index < length)
            frame[index] += (float) v;
    };

    for (int e = numSteps; --e >= 0;)
    {
        const int i = (int) std::floor (steps[e].position);
        const double d = steps[e].position - i;
        addAt (i, steps[e].size * 0.5 * d * d);
        addAt (i + 1, -steps[e].size * 0.5 * (1.0 - d) * (1.0 - d));
    }

    for (int e = numSlopes; --e >= 0;)
    {
        const int i = (int) std::floor (slopes[e].position);
        const double d = slopes[e].position - i, m = slopes[e].size, e1 = d + 1.0;
        addAt (i - 1, m * (d - 1.0) * (d - 1.0) * (d - 1.0) / 6.0);
        addAt (i, m * (d * d / 2.0 - d * d * d / 3.0 + d / 2.0 + 1.0 / 6.0));
        addAt (i + 1, m * (e1 * e1 * e1 / 6.0 - e1 * e1 + e1 + 1.0 / 3.0));
    }
}

// Built on the first call, which pays for the transforms, and kept from then on, so the returned
// reference stays valid. C++ makes this static initialisation thread-safe.
const std::vector<WavetableManager::StepTable>& WavetableManager::getStepTables()
{
    static const std::vector<StepTable> tablesByRatio = [] {
        const auto base = buildBaseResidual();
        const int n = (int) base.size();
        std::vector<StepTable> result;

        for (float ratio : stepRatios)
        {
            // The length is 161 / (2 * ratio), rounded down and at least 1: a ratio of 1 gives 80
            // entries, and a larger ratio gives a shorter residual.
            const int len = juce::jmax (1, (int) ((double) n / ((double) ratio * 0.5 * 4.0)));
            StepTable t;
            t.residual.resize ((size_t) len);

            for (int j = 0; j < len; ++j)
            {
                const double pos = (double) j * n / len;
                const int i0 = juce::jmin ((int) pos, n - 1);
                // At the end of the base both indices meet on its last entry, so the interpolation
                // does not read past it.
                const int i1 = juce::jmin (i0 + 1, n - 1);
                const double frac = pos - i0;
                t.residual[(size_t) j] = (float) (base[(size_t) i0] + (base[(size_t) i1] - base[(size_t) i0]) * frac);
            }

            // The base ends at u0 instead of 0, so the last tenth is faded out. With 80 entries
            // the factor falls from 1 at entry 72 to 1 / 8 at entry 79.
            const int j0 = (int) (0.9 * len);
            for (int j = j0; j < len; ++j)
                t.residual[(size_t) j] *= 1.0f - (float) (j - j0) / (float) (len - j0);

            result.push_back (std::move (t));
        }
        return result;
    }();
    return tablesByRatio;
}
