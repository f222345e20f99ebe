#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

/** Turns a web API reply (JSON text) into a juce::ValueTree.

    Object members become properties (scalars, keeping their type) or child trees named after the
    member (objects and arrays); members are visited from the last to the first, so properties and
    member children come out in the reverse of the text's order. Array elements become children
    typed "object" or "array", or text properties named by their index ("0", "1", ...). The target
    tree's own type is the caller's and never changes.

    Replies come from outside the program, so the text is bounded: at most maxTextBytes, nesting at
    most maxDepth levels deep (checked before the text is parsed, so that a hostile reply cannot
    exhaust the stack), valid UTF-8. A reply that breaks a bound, is not JSON, or whose top is not an
    object or an array leaves the target tree exactly as it was and explains itself in getError.

    Made on the stack for one conversion; one thread at a time. */
class JsonToJuceReader : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    static constexpr int maxDepth = 64;
    static constexpr size_t maxTextBytes = 8 * 1024 * 1024;

    /** lockToHold, when given, is held by run while it converts. */
    explicit JsonToJuceReader (juce::CriticalSection* lockToHold = nullptr);
    ~JsonToJuceReader() override;

    /** Parses text and converts it into tree (which the reader then refers to). True on success;
        on failure the tree is unchanged and getError says why. */
    bool parseInto (const juce::String& text, juce::ValueTree tree);

    /** Converts an object or array value into tree; false (tree unchanged) for anything else. Nesting
        deeper than maxDepth is not followed. */
    bool convertObject (const juce::var& value, juce::ValueTree tree);

    /** Appends the elements of an array value to tree; always true. */
    bool convertArray (const juce::var& value, juce::ValueTree tree);

    /** Converts the held value into the held tree, holding the lock given at construction. */
    void run() override;

    /** Why the last parseInto failed; empty after a success. */
    const juce::String& getError() const noexcept { return error; }

    /** Checks the bounds above on raw reply text without parsing it; empty when the text is within
        them, else the reason. */
    static juce::String checkBounds (const char* utf8, size_t numBytes);

private:
    bool convertObjectAt (const juce::var& value, juce::ValueTree& tree, int depth);
    bool convertArrayAt (const juce::var& value, juce::ValueTree& tree, int depth);

    juce::CriticalSection* lock = nullptr;
    juce::ValueTree target;
    juce::var parsed;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (JsonToJuceReader)
};
