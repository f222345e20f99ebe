/*
 * Keeps a level over the last `window` samples by reducing them to 64-sample chunk totals and
 * adding those up once per block. process() hands a block to append(), which copies it into the
 * ring, folds it into `current` and closes full chunks through finishChunk(); publish() then joins
 * `current`, the closed chunks inside the window and the raw samples of a partly covered oldest
 * chunk. The position in `written` decides which slot a sample occupies, so writeSlot and
 * writeOffset have to agree with it. reserve() and setWindow() replace or clear this state without
 * a lock, so neither may run alongside process().
 */
#include "LevelMeter.h"
#include <cmath>
#include <cstring>
#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

LevelMeter::LevelMeter (int windowLength, int reservedWindow)
{
    reserve (juce::jmax (windowLength, reservedWindow));
    setWindow (windowLength);
}

void LevelMeter::reserve (int newMaxWindow)
{
    newMaxWindow = juce::jmax (1, newMaxWindow);
    if (newMaxWindow <= maxWindow)
        return;

    maxWindow = newMaxWindow;
    const int numChunks = (maxWindow + chunkLength - 1) / chunkLength + 1;
    // Zeroed by calloc: a large ring comes as untouched zero pages, and only the part a window uses
    // is ever touched (the largest windows are reserved up front at a strip's construction).
    samples.calloc ((size_t) (numChunks * chunkLength));
    chunks.assign ((size_t) numChunks, Stretch());

    // With `window` at 0, setWindow() cannot take its early return and works out the ring for the
    // new storage. calloc has dropped the old samples, so the measurement restarts.
    const int w = window;
    window = 0;
    setWindow (w > 0 ? w : 1);
}

void LevelMeter::setWindow (int newWindow) noexcept
{
    newWindow = juce::jmin (newWindow, maxWindow);
    if (newWindow == window || newWindow <= 0)
        return;

    window = newWindow;
    // The ring holds the window and the chunk it only partly covers: windowed readings never reach
    // samples older than that, so its length follows the window, not the largest window reserved.
    ringChunks = (window + chunkLength - 1) / chunkLength + 1;
    // A window of 100 gives (100 + 63) / 64 + 1 = 3 chunks, 192 samples. reserve() rounds the same
    // way, so a window up to maxWindow fits the storage.
    ringLength = ringChunks * chunkLength;

    std::fill (samples.get(), samples.get() + ringLength, 0.0f);
    std::fill (chunks.begin(), chunks.begin() + ringChunks, Stretch());
    written = 0;
    writeSlot = writeOffset = 0;
    current = {};
    // A cleared ring counts as silent throughout, so isAtFloor() holds at once and leading silence
    // takes the short way in processSilence().
    quietChunks = ringChunks;

    rms.store (0.0f);
    mean.store (0.0f);
    peak.store (0.0f);
}

// The SSE loop starts one set of lanes from `into` and the other from zero, then merges them, so
// earlier contents are kept. Which lane a sample lands in has no meaning: publish() adds the four
// together.
void LevelMeter::measure (const float* x, int n, Stretch& into, float* copyTo) noexcept
{
    int i = 0;
   #if JUCE_USE_SSE_INTRINSICS
    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 sum0 = _mm_load_ps (into.sum), sum1 = _mm_setzero_ps();
    __m128 sq0 = _mm_load_ps (into.squares), sq1 = _mm_setzero_ps();
    __m128 peak0 = _mm_load_ps (into.peak), peak1 = _mm_setzero_ps();
    for (; i + 8 <= n; i += 8)
    {
        const __m128 a = _mm_loadu_ps (x + i);
        const __m128 b = _mm_loadu_ps (x + i + 4);
        if (copyTo != nullptr)
        {
            _mm_storeu_ps (copyTo + i, a);
            _mm_storeu_ps (copyTo + i + 4, b);
        }
        sum0 = _mm_add_ps (sum0, a);
        sum1 = _mm_add_ps (sum1, b);
        sq0 = _mm_add_ps (sq0, _mm_mul_ps (a, a));
        sq1 = _mm_add_ps (sq1, _mm_mul_ps (b, b));
        peak0 = _mm_max_ps (peak0, _mm_and_ps (a, magnitudeMask));
        peak1 = _mm_max_ps (peak1, _mm_and_ps (b, magnitudeMask));
    }
    _mm_store_ps (into.sum, _mm_add_ps (sum0, sum1));
    _mm_store_ps (into.squares, _mm_add_ps (sq0, sq1));
    _mm_store_ps (into.peak, _mm_max_ps (peak0, peak1));
   #endif
    // With SSE, i is a multiple of 8 here: of 13 samples, 0 to 7 went through the registers and 8
    // to 12 land in lanes 0, 1, 2, 3, 0.
    for (; i < n; ++i)
    {
        const float v = x[i];
        if (copyTo != nullptr)
            copyTo[i] = v;
        const int lane = i & 3;
        into.sum[lane] += v;
        into.squares[lane] += v * v;
        into.peak[lane] = juce::jmax (into.peak[lane], std::abs (v));
    }
}

void LevelMeter::add (const Stretch& s, Stretch& into) noexcept
{
    for (int k = 0; k < 4; ++k)
    {
        into.sum[k] += s.sum[k];
        into.squares[k] += s.squares[k];
        into.peak[k] = juce::jmax (into.peak[k], s.peak[k]);
    }
}

bool LevelMeter::isUsable (const Stretch& s) noexcept
{
    // Non-finite samples make the sums non-finite (a NaN may slip past the largest magnitude).
   #if JUCE_USE_SSE_INTRINSICS
    const __m128 sum = _mm_load_ps (s.sum), squares = _mm_load_ps (s.squares);
    // x - x is 0 for a finite x but NaN for an infinity or a NaN, so one unordered compare finds
    // either.
    const __m128 nanWhereNotFinite = _mm_add_ps (_mm_sub_ps (sum, sum), _mm_sub_ps (squares, squares));
    return _mm_movemask_ps (_mm_or_ps (_mm_cmpunord_ps (nanWhereNotFinite, nanWhereNotFinite),
                                       _mm_cmpgt_ps (_mm_load_ps (s.peak), _mm_set1_ps (largestMagnitude)))) == 0;
   #else
    bool usable = true;
    for (int k = 0; k < 4; ++k)
        usable = usable && std::isfinite (s.sum[k]) && std::isfinite (s.squares[k]) && s.peak[k] <= largestMagnitude;
    return usable;
   #endif
}

bool LevelMeter::isSilent (const Stretch& s) noexcept
{
    return (s.peak[0] == 0.0f) & (s.peak[1] == 0.0f) & (s.peak[2] == 0.0f) & (s.peak[3] == 0.0f);
}

// The pointer is good only up to the end of its chunk, as the next chunk may lie at the start of
// the ring. With 5 chunks, position 320 is chunk 5 and so slot 0.
float* LevelMeter::sampleAt (juce::int64 position) noexcept
{
    return samples.get() + (int) ((position / chunkLength) % ringChunks) * chunkLength + (int) (position % chunkLength);
}

void LevelMeter::append (const float* data, int numSamples) noexcept
{
    while (numSamples > 0)
    {
        const int take = juce::jmin (numSamples, chunkLength - writeOffset);
        float* const chunkStart = samples.get() + writeSlot * chunkLength;
        float* const dest = chunkStart + writeOffset;

        if (data != nullptr)
        {
            measure (data, take, current, dest);
            if (! isUsable (current))
            {
                // Only the chunk so far is measured again, from its sanitised copy.
                const int filled = writeOffset + take;
                for (int i = 0; i < filled; ++i)
                    chunkStart[i] = std::isfinite (chunkStart[i]) ? juce::jlimit (-largestMagnitude, largestMagnitude, chunkStart[i]) : 0.0f;
                // A NaN cannot be subtracted out again, so the totals are rebuilt from the chunk's
                // start, at most 64 samples. Capped at 1e15, their squares add up to no more than
                // 6.4e31, which a float holds.
                current = {};
                measure (chunkStart, filled, current, nullptr);
            }
            data += take;
        }
        else
        {
            // Zeros change neither sums nor peaks, so `current` stays as it is, but the old
            // samples must go because publish() may read this stretch raw.
            std::memset (dest, 0, sizeof (float) * (size_t) take);
        }

        written += take;
        numSamples -= take;
        writeOffset += take;
        if (writeOffset == chunkLength)
        {
            finishChunk (writeSlot);
            writeOffset = 0;
            writeSlot = writeSlot + 1 == ringChunks ? 0 : writeSlot + 1;
        }
    }
}

void LevelMeter::finishChunk (int slot) noexcept
{
    chunks[(size_t) slot] = current;
    quietChunks = isSilent (current) ? juce::jmin (quietChunks + 1, ringChunks) : 0;
    current = {};
}

void LevelMeter::publish() noexcept
{
    const juce::int64 end = written;
    const juce::int64 start = juce::jmax ((juce::int64) 0, end - window);   // before the start: silence
    const juce::int64 currentStart = end - end % chunkLength;

    Stretch total;
    // The window can lie inside the chunk being filled: with a window of 16 and 100 samples
    // written it covers 84 to 99, while the chunk began at 64. `current` would count too much, so
    // the samples are read again.
    if (start >= currentStart)
    {
        measure (sampleAt (start), (int) (end - start), total, nullptr);
    }
    else
    {
        // With a window of 200 and 500 samples written, the window starts at 300 and the open
        // chunk at 448: `current` gives 52 samples, the raw stretch from 300 to 319 gives 20 and
        // two whole chunks give 128.
        total = current;

        const juce::int64 firstWhole = (start + chunkLength - 1) / chunkLength * chunkLength;
        if (start < firstWhole)
            measure (sampleAt (start), (int) (firstWhole - start), total, nullptr);

        // Whole chunks: at most two runs of the chunk ring.
        int slot = (int) ((firstWhole / chunkLength) % ringChunks);
        int remaining = (int) ((currentStart - firstWhole) / chunkLength);
        while (remaining > 0)
        {
            const int run = juce::jmin (remaining, ringChunks - slot);
            const Stretch* c = chunks.data() + slot;
           #if JUCE_USE_SSE_INTRINSICS
            __m128 sum = _mm_load_ps (total.sum), squares = _mm_load_ps (total.squares), peaks = _mm_load_ps (total.peak);
            for (int k = 0; k < run; ++k)
            {
                sum = _mm_add_ps (sum, _mm_load_ps (c[k].sum));
                squares = _mm_add_ps (squares, _mm_load_ps (c[k].squares));
                peaks = _mm_max_ps (peaks, _mm_load_ps (c[k].peak));
            }
            _mm_store_ps (total.sum, sum);
            _mm_store_ps (total.squares, squares);
            _mm_store_ps (total.peak, peaks);
           #else
            for (int k = 0; k < run; ++k)
                add (c[k], total);
           #endif
            remaining -= run;
            slot = 0;
        }
    }

    const float sum = (total.sum[0] + total.sum[1]) + (total.sum[2] + total.sum[3]);
    const float squares = (total.squares[0] + total.squares[1]) + (total.squares[2] + total.squares[3]);
    const float largest = juce::jmax (juce::jmax (total.peak[0], total.peak[1]), juce::jmax (total.peak[2], total.peak[3]));

    // Dividing by the full window counts the time before the first sample as silence: 256 samples
    // of 1.0 in a window of 1024 give an RMS of 0.5 and a mean of 0.25.
    rms.store (std::sqrt (juce::jmax (0.0f, squares) / (float) window), std::memory_order_relaxed);
    mean.store (sum / (float) window, std::memory_order_relaxed);
    peak.store (largest, std::memory_order_relaxed);
}

void LevelMeter::process (const float* data, int numSamples) noexcept
{
    if (window <= 0 || numSamples <= 0 || data == nullptr)
        return;

    append (data, numSamples);
    publish();
}

void LevelMeter::processSilence (int numSamples) noexcept
{
    if (window <= 0 || numSamples <= 0)
        return;

    // A ring of zeros stays one: only the position moves, and the readings are already 0.
    if (isAtFloor())
    {
        // Slot and offset follow from `written` just as in sampleAt(), so later samples land where
        // publish() looks. With 17 chunks, going from 1000 to 1512 gives slot 23 % 17 = 6 and
        // offset 40.
        written += numSamples;
        writeSlot = (int) ((written / chunkLength) % ringChunks);
        writeOffset = (int) (written % chunkLength);
        return;
    }

    append (nullptr, numSamples);
    publish();
}
