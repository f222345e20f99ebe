#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "online/ApiStandIn.h"

namespace
{
/** A process as /proc shows it: its id and its start time (which tells it from a later process given the same id). */
struct ProcessSeen
{
    int pid = 0;
    int parent = 0;
    std::string start;

    bool operator== (const ProcessSeen& other) const { return pid == other.pid && start == other.start; }
};

std::string readWhole (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

/** The process of that id as /proc/<pid>/stat has it, a zombie included (pid 0 when there is none). */
ProcessSeen processOf (int pid)
{
    const auto stat = readWhole ("/proc/" + std::to_string (pid) + "/stat");
    const auto nameEnd = stat.rfind (')');
    if (nameEnd == std::string::npos)
        return {};

    // After the name: state, parent, then 17 more fields up to the start time (the 22nd field of the line).
    const auto fields = juce::StringArray::fromTokens (juce::String (stat.substr (nameEnd + 1)).trim(), " ", "");
    if (fields.size() < 20)
        return {};

    return { pid, fields[1].getIntValue(), fields[19].toStdString() };
}

/** The stand-in servers (server.py) this test process has started and not yet reaped. */
std::vector<ProcessSeen> standInServersOfThisProcess()
{
    std::vector<ProcessSeen> found;
    const auto script = vntest::ApiStandIn::script().getFullPathName().toStdString();

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0 || entry.getFileName() != juce::String (pid))
            continue;

        const auto seen = processOf (pid);
        if (seen.parent == (int) getpid() && readWhole ("/proc/" + std::to_string (pid) + "/cmdline").find (script) != std::string::npos)
            found.push_back (seen);
    }

    return found;
}
} // namespace

// Every test with a stand-in starts a server: one that outlived its stand-in stayed until the whole test process
// ended, and a process running many tests gathered dozens of them.
TEST (ApiStandInServer, IsGoneAndReapedOnceTheStandInIs)
{
    const auto before = standInServersOfThisProcess();
    ProcessSeen server;

    {
        vntest::ApiStandIn standIn;
        ASSERT_TRUE (standIn.isRunning());

        for (const auto& s : standInServersOfThisProcess())
            if (std::find (before.begin(), before.end(), s) == before.end())
                server = s;

        ASSERT_NE (server.pid, 0) << "the stand-in's server is not a child of this process";
    }

    // The stand-in waits for its server as it goes: no process of that id and start is left, not even a zombie.
    EXPECT_FALSE (processOf (server.pid) == server) << "the server (pid " << server.pid << ") outlived its stand-in";
}
