#pragma once
#include <juce_core/juce_core.h>
#include <functional>

/** The one way the program opens a page in the user's web browser (sign-in, product pages, news
    links). Only http and https addresses are opened; the address reaches the system's opener as one
    argument of its own, never through a shell. */
namespace Browser
{
    /** True for an http or https address with a host and without blanks or control characters. */
    bool isWebAddress (const juce::String& address);

    /** Opens the address in the default browser; false, opening nothing, for an address that is not a
        web address or when the browser could not be started. */
    bool open (const juce::String& address);

    using Launcher = std::function<bool (const juce::String& address)>;

    /** Replaces what starts the browser (tests capture the address); an empty launcher puts the
        system's back. Only web addresses ever reach a launcher. Message thread. */
    void setLauncher (Launcher launcher);

    /** Set in the environment of the test run: the system's launcher then refuses to start a browser. */
    constexpr const char* noBrowserVariable = "VORNELLE_NO_BROWSER";
}
