// Two sources as the unity-name check (tools/check-unity-names.py) must see them: each keeps helpers to itself
// that the other keeps too, and the second reads X11's headers. Never compiled.
#define FIXTURE_TIMEOUT 100

namespace
{
bool runCommand (InternalPlugin& p, int command)
{
    p.startContentRescan (command);
    return pumpUntil ([&p] { return ! p.isBusy(); }, FIXTURE_TIMEOUT);
}

struct Rig { int mode = 0; };
} // namespace

static const juce::Identifier nameId ("name"), packId ("pack");

TEST (Rescan, RunsACommand) { Rig rig; EXPECT_TRUE (runCommand (rig.p, 3)); }
