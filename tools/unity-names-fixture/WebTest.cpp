// The other source of the fixture (see RescanTest.cpp); its own names that the first does not keep must pass.
#define FIXTURE_TIMEOUT 200
#include <X11/Xlib.h>

namespace vntest { namespace { template <typename T> int onlyHere (T t) { return t; } } }

namespace
{
constexpr int webOnly = 3;
using Rig = std::array<int, 2>;
bool runCommand (InternalPlugin& p, int command) { return p.run (command); }
} // namespace

const juce::Identifier webId { "web" }, packId { "pack" };   // const: internal linkage without static

void Rig::member() {}
