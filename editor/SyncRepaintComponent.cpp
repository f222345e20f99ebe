/*
 * Lets a component repaint no faster than a set rate and fades its rendered image out at the
 * edges. Each display refresh reaches onDisplayRefresh(), which asks for a repaint only after its
 * checks pass; the component and the proxy run nearly the same checks, the proxy on behalf of
 * another component. With the fade installed, applyEffect() multiplies a copy of the rendered
 * image by a mask that is kept until the size or the strength changes.
 */
#include "SyncRepaintComponent.h"
#include "core/MySharedData.h"

namespace
{
double nowInSeconds()
{
    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks());
}
} // namespace

//==============================================================================
EdgeFadeFilter::EdgeFadeFilter (float s) : strength (s), sharedData (getSharedData()) {}

EdgeFadeFilter::~EdgeFadeFilter() = default;

void EdgeFadeFilter::releaseResources()
{
    sharedData.reset();
    mask = {};
}

int EdgeFadeFilter::borderFor (int w, int h, float s) noexcept
{
    // The casts cut fractions off: a 500 x 250 image at 0.03 gets 7, since 250 x 0.03 is 7.5. The
    // cap of 40 stops large images from fading ever deeper.
    return juce::jmin ((int) ((float) w * s), (int) ((float) h * s), 40);
}

void EdgeFadeFilter::rebuildMask (int w, int h)
{
    maskWidth = w;
    maskHeight = h;
    maskStrength = strength;
    mask = juce::Image (juce::Image::SingleChannel, w, h, true);

    // releaseResources() drops the shared data, so a later rebuild has to fetch it again.
    if (sharedData == nullptr)
        sharedData = getSharedData();

    const auto& edge = sharedData->getEdgeMask();
    const int a = borderFor (w, h, strength);

    juce::Graphics g (mask);
    auto slice = [&] (int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh)
    {
        if (dw > 0 && dh > 0)
            g.drawImage (edge, dx, dy, dw, dh, sx, sy, sw, sh);
    };

    // The 128 x 128 source is cut in nine: 16-pixel corners scale to a x a, the sides stretch
    // along one axis only and the centre fills the rest. At 500 x 250 with a = 7 the centre covers
    // 486 x 236.
    slice (0, 0, 16, 16, 0, 0, a, a);
    slice (112, 0, 16, 16, w - a, 0, a, a);
    slice (0, 112, 16, 16, 0, h - a, a, a);
    slice (112, 112, 16, 16, w - a, h - a, a, a);
    slice (16, 0, 96, 16, a, 0, w - 2 * a, a);
    slice (16, 112, 96, 16, a, h - a, w - 2 * a, a);
    slice (0, 16, 16, 96, 0, a, a, h - 2 * a);
    slice (112, 16, 16, 96, w - a, a, a, h - 2 * a);
    slice (16, 16, 96, 96, a, a, w - 2 * a, h - 2 * a);
}

void EdgeFadeFilter::applyMask (juce::Image& image, const juce::Image& maskImage)
{
    const int w = juce::jmin (image.getWidth(), maskImage.getWidth());
    const int h = juce::jmin (image.getHeight(), maskImage.getHeight());

    juce::Image::BitmapData dst (image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData src (maskImage, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < h; ++y)
    {
        auto* d = dst.getLinePointer (y);
        auto* m = src.getLinePointer (y);

        for (int x = 0; x < w; ++x)
        {
            const int v = m[x * src.pixelStride];
            auto* p = d + x * dst.pixelStride;

            if (v == 255)
                continue;

            if (v == 0)
            {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }

            // All four bytes are scaled alike because the colours are premultiplied by alpha. With
            // v = 128 a byte of 200 becomes (200 * 129) >> 8 = 100; adding 1 lets 255 keep a byte
            // unchanged, so both shortcuts above agree with this formula.
            for (int b = 0; b < 4; ++b)
                p[b] = (juce::uint8) ((p[b] * (v + 1)) >> 8);
        }
    }
}

void EdgeFadeFilter::applyEffect (juce::Image& source, juce::Graphics& destination, float, float)
{
    const int w = source.getWidth(), h = source.getHeight();

    if (w != maskWidth || h != maskHeight || strength != maskStrength || ! mask.isValid())
        rebuildMask (w, h);

    auto copy = source.convertedToFormat (juce::Image::ARGB);
    // Conversion can hand back the same pixels when the source is already ARGB; without a real
    // copy the mask would be multiplied into the source itself.
    if (copy.getPixelData() == source.getPixelData())
        copy = copy.createCopy();

    applyMask (copy, mask);
    destination.drawImageAt (copy, 0, 0);
}

//==============================================================================
SyncRepaintComponent::SyncRepaintComponent() : sharedData (getSharedData())
{
    vblank = std::make_unique<ShowingFrameAttachment> (this, [this] { onDisplayRefresh (nowInSeconds()); });
}

SyncRepaintComponent::~SyncRepaintComponent()
{
    // The base component keeps a bare pointer to edgeFade, a member that is destroyed before the
    // base, so the effect has to be taken off first.
    setComponentEffect (nullptr);
    sharedData.reset();
    vblank.reset();
    edgeFade.releaseResources();
}

void SyncRepaintComponent::enableEdgeFade()
{
    setComponentEffect (&edgeFade);

    if (sharedData != nullptr)
        sharedData->getEdgeMask();
}

bool SyncRepaintComponent::onDisplayRefresh (double now)
{
    if (! isEnabled())
        return false;

    // At a rate of 40 the gap is 25 ms: on a 60 Hz display one refresh (16.7 ms) is too early and
    // the second (33.3 ms) passes, giving about 30 repaints a second.
    if (now - lastRepaintTime < 1.0 / (double) maxRepaintRate)
        return false;

    // Asked last, so an override runs only when a repaint is due. A refusal leaves lastRepaintTime
    // alone, and the very next refresh asks again.
    if (! hasNewFrame())
        return false;

    lastRepaintTime = now;
    repaint();
    return true;
}

//==============================================================================
SyncRepaintProxy::SyncRepaintProxy (juce::Component* t) : target (t), sharedData (getSharedData())
{
    // JUCE 7's attachment passes no timestamp: the refresh is stamped with the hi-res clock.
    if (target != nullptr)
        vblank = std::make_unique<ShowingFrameAttachment> (target, [this] { onDisplayRefresh (nowInSeconds()); });
}

SyncRepaintProxy::~SyncRepaintProxy()
{
    vblank.reset();
}

bool SyncRepaintProxy::onDisplayRefresh (double timestamp)
{
    // The switch is read at each refresh, so turning it off resumes the repaints without any new
    // setup.
    if (target == nullptr || (sharedData != nullptr && sharedData->noGraphPainting.load()))
        return false;

    if (! target->isEnabled() || timestamp - lastRepaintTime < 1.0 / (double) maxRepaintRate)
        return false;

    if (! hasNewFrame())
        return false;

    target->repaint();
    lastRepaintTime = timestamp;
    return true;
}
