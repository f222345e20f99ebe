// A test-only VST3 module, built by the test suite into a .vst3 bundle. What its factory entry does
// is chosen when it is compiled (TINY_VST3_MODE): crash, end the process, hand out two minimal effect
// classes, hand them out after working for a long while, or never return: asleep, polling, spinning,
// or asleep after working a while. Only the interface headers of the VST3 SDK are used.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <time.h>
#include <unistd.h>

#define TINY_CRASH 1
#define TINY_HANG 2
#define TINY_EXIT 3
#define TINY_PAIR 4
#define TINY_SLOW 5
#define TINY_STALL 6
#define TINY_POLL 7
#define TINY_SPIN 8

using namespace Steinberg;

namespace
{
const TUID unknownIid   = INLINE_UID (0x00000000, 0x00000000, 0xC0000000, 0x00000046);
const TUID factoryIid   = INLINE_UID (0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
const TUID pluginBaseIid = INLINE_UID (0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
const TUID componentIid = INLINE_UID (0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
const TUID classIds[2]  = { INLINE_UID (0x5E1A7A01, 0x11112222, 0x33334444, 0x55556601),
                            INLINE_UID (0x5E1A7A02, 0x11112222, 0x33334444, 0x55556602) };
const char* const classNames[2] = { "Tiny One", "Tiny Two" };

#if TINY_VST3_MODE == TINY_SLOW || TINY_VST3_MODE == TINY_STALL
/** Processor time this thread has used, in microseconds. */
long long threadCpuUs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (long long) t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/** Work as a large plug-in does when it is made: stretches of 5 ms of this thread's processor time,
    each followed by 20 ms asleep (waiting for a disk, say). On an idle machine it takes 25 ms of wall
    time per stretch; beside a heavy load, the stretches take longer, as many times as the load is. */
void workStretches (int count)
{
    volatile unsigned sum = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto until = threadCpuUs() + 5000;
        while (threadCpuUs() < until)
            sum = sum + 1;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
#endif

bool same (const void* a, const void* b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

void copyText (char8* target, const char* text, size_t size)
{
    std::strncpy (target, text, size - 1);
    target[size - 1] = 0;
}

/** An effect with one stereo input and one stereo output bus that does nothing. */
class TinyComponent : public Vst::IComponent
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (same (iid, unknownIid) || same (iid, pluginBaseIid) || same (iid, componentIid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override  { return ++refCount; }
    uint32 PLUGIN_API release() override
    {
        const auto left = --refCount;
        if (left == 0)
            delete this;
        return left;
    }

    tresult PLUGIN_API initialize (FUnknown*) override  { return kResultOk; }
    tresult PLUGIN_API terminate() override             { return kResultOk; }

    tresult PLUGIN_API getControllerClassId (TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode (Vst::IoMode) override     { return kResultOk; }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override { return type == Vst::kAudio ? 1 : 0; }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        if (type != Vst::kAudio || index != 0)
            return kInvalidArgument;
        bus = {};
        bus.mediaType = Vst::kAudio;
        bus.direction = dir;
        bus.channelCount = 2;
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus (Vst::MediaType, Vst::BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive (TBool) override    { return kResultOk; }
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }

private:
    std::atomic<uint32> refCount { 1 };
};

class TinyFactory : public IPluginFactory
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (same (iid, unknownIid) || same (iid, factoryIid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override  { return 1; }   // lives as long as the module
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        *info = {};
        copyText (info->vendor, "Tiny Test Plugs", sizeof (info->vendor));
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 2; }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (index < 0 || index > 1)
            return kInvalidArgument;
        *info = {};
        std::memcpy (info->cid, classIds[index], sizeof (TUID));
        info->cardinality = PClassInfo::kManyInstances;
        copyText (info->category, kVstAudioEffectClass, sizeof (info->category));
        copyText (info->name, classNames[index], sizeof (info->name));
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        if ((! same (cid, classIds[0]) && ! same (cid, classIds[1])) || ! same (iid, componentIid))
            return kNoInterface;
        *obj = static_cast<Vst::IComponent*> (new TinyComponent());
        return kResultOk;
    }
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) IPluginFactory* PLUGIN_API GetPluginFactory()
{
#if TINY_VST3_MODE == TINY_CRASH
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return nullptr;
#elif TINY_VST3_MODE == TINY_HANG
    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
#elif TINY_VST3_MODE == TINY_EXIT
    _exit (7);
#elif TINY_VST3_MODE == TINY_POLL
    // Looks every millisecond for something that never comes.
    static std::atomic<bool> ready { false };
    while (! ready.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return nullptr;
#elif TINY_VST3_MODE == TINY_SPIN
    // Computes forever.
    static std::atomic<bool> ready { false };
    volatile unsigned sum = 0;
    while (! ready.load())
        sum = sum + 1;
    return nullptr;
#elif TINY_VST3_MODE == TINY_SLOW
    // 200 stretches: 1 s of processor time and 4 s asleep, then the pair.
    workStretches (200);
    static TinyFactory factory;
    return &factory;
#elif TINY_VST3_MODE == TINY_STALL
    // Works a while, then sleeps forever.
    workStretches (40);
    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
#else
    static TinyFactory factory;
    return &factory;
#endif
}
