#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include <memory>

/** Turns a web API reply (JSON text) into a juce::ValueTree.

    Object members become properties (scalars, keeping their type) or child trees named after the
    member (objects and arrays); members are visited from the last to the first, so properties and
    member children come out in the reverse of the text's order. A name given twice in one object
    counts once, where it first stands, with the last value given. Array elements become children
    typed "object" or "array", or text properties named by their index ("0", "1", ...). The target
    tree's own type is the caller's and never changes.

    Replies come from outside the program, so the work one can cause is bounded: the text is read
    once by the reader's own parser, straight into a compact form from which the tree is built, and
    every look-up is by hash, except the one a tree's properties make on each property set (the
    tree offers no other way to add them). Hence the bounds: at most maxTextBytes of text, nesting
    at most maxDepth levels deep, valid UTF-8, no number with more than maxIntegerDigits digits
    before its point; at most maxPropertiesPerNode members of one object that are neither objects
    nor arrays, at most maxValues values in all and at most maxNames different member names. An
    array gives at most maxPropertiesPerNode scalar elements, the first ones; later scalars are left
    out, as the rest of any long list is (ServerLimits: no reader of a reply takes that many), while
    its objects and arrays are all kept. A reply that breaks a bound, is not JSON, or whose top is
    not an object or an array leaves the target tree exactly as it was and explains itself in
    getError. So does a conversion that is cancelled: by cancel, or by
    the calling thread being asked to exit (juce::Thread::threadShouldExit), which the conversion
    polls throughout.

    Made on the stack for one conversion; one thread at a time (cancel may come from any). */
class JsonToJuceReader : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    static constexpr int maxDepth = 64;
    static constexpr size_t maxTextBytes = 8 * 1024 * 1024;
    static constexpr size_t maxIntegerDigits = 18;       // always fits in 64 bits
    static constexpr int maxPropertiesPerNode = 500;     // the largest real record has a few dozen
    static constexpr int maxValues = 250000;             // a real reply holds a few thousand
    static constexpr int maxNames = 10000;               // real replies name a few dozen fields

    /** lockToHold, when given, is held by run while it converts. */
    explicit JsonToJuceReader (juce::CriticalSection* lockToHold = nullptr);
    ~JsonToJuceReader() override;

    /** Parses text and converts it into tree (which the reader then refers to). True on success;
        on failure the tree is unchanged and getError says why. */
    bool parseInto (const juce::String& text, juce::ValueTree tree);

    /** Converts an object or array value made in the program into tree; false (tree unchanged) for
        anything else. Nesting deeper than maxDepth is not followed. Replies go through parseInto. */
    bool convertObject (const juce::var& value, juce::ValueTree tree);

    /** Appends the elements of an array value to tree; always true. */
    bool convertArray (const juce::var& value, juce::ValueTree tree);

    /** Converts the last reply parseInto read into its tree again, holding the lock given at
        construction. */
    void run() override;

    /** Makes the conversion in progress, and any later one of this reader, give up as soon as it
        looks (within a few thousand values): it fails with "cancelled". Any thread. */
    void cancel() noexcept   { cancelled = true; }

    /** Why the last parseInto failed; empty after a success. */
    const juce::String& getError() const noexcept { return error; }

    /** Checks the bounds on the raw text that need no parsing (size, UTF-8, depth, digits); empty
        when the text is within them, else the reason. */
    static juce::String checkBounds (const char* utf8, size_t numBytes);

    struct Document;

private:
    bool convertObjectAt (const juce::var& value, juce::ValueTree& tree, int depth);
    bool convertArrayAt (const juce::var& value, juce::ValueTree& tree, int depth);
    bool shouldStop() noexcept;

    juce::CriticalSection* lock = nullptr;
    juce::ValueTree target;
    std::unique_ptr<Document> document;
    juce::String error;
    std::atomic<bool> cancelled { false };
    juce::Thread* caller = nullptr;

    JUCE_DECLARE_NON_COPYABLE (JsonToJuceReader)
};
